/*
 * Imitates a registry with a map from lower-cased key paths to their first spelling and string
 * values. Each overridden operation first passes through enter(), which counts it and runs the
 * test's hook, and then takes the mutex for its own work. Exports write .reg text and imports
 * parse it back, and applyRoutes goes through that same parser. The methods put(), values() and
 * count() skip enter(), so seeding and inspecting leave the counts alone.
 */
#include "Support/InMemoryRegistryBackend.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/AtomicFile.hpp"
#include "GraphicsRouting/GraphicsExecutableRouterError.hpp"
#include "GraphicsRouting/RegistryExportText.hpp"
#include "GraphicsRouting/WineGraphicsExecutableRegistryBackend.hpp"

#include <unistd.h>

#include <fstream>

namespace kw::test {

// The hook runs after the mutex is released, so it may itself call put(), values() or count(); the
// mutex is not recursive. The count has already risen when the hook throws, so failed attempts are
// included. Callers must not hold the mutex here.
void InMemoryRegistryBackend::enter(const std::string& operation) {
    {
        std::lock_guard guard(mutex_);
        ++counts_[operation];
    }
    if (beforeOperation) beforeOperation(operation);
}

std::size_t InMemoryRegistryBackend::count(const std::string& operation) const {
    std::lock_guard guard(mutex_);
    auto found = counts_.find(operation);
    return found == counts_.end() ? 0 : found->second;
}

bool InMemoryRegistryBackend::keyExists(const std::string& key) {
    enter("keyExists");
    std::lock_guard guard(mutex_);
    return keys_.count(asciiLowercased(key));
}

void InMemoryRegistryBackend::exportKey(const std::string& key, const std::filesystem::path& file) {
    enter("exportKey");
    std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
    std::lock_guard guard(mutex_);
    const std::string lower = asciiLowercased(key);
    // Thrown before the file is opened, so exporting a missing key leaves the target untouched.
    if (!keys_.count(lower)) throw GraphicsExecutableRouterError::registryCommandFailed("export " + key, "exit 1: ");
    for (const auto& [name, entry] : keys_) {
        // The added backslash limits the match to real subkeys: exporting a\b takes a\b\c but not
        // a\bc.
        if (name != lower && !name.starts_with(lower + "\\")) continue;
        text += "[" + entry.first + "]\r\n";
        for (const auto& [value, data] : entry.second) text += "\"" + value + "\"=\"" + data + "\"\r\n";
        text += "\r\n";
    }
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text; // a scratch file: no need to sync it
}

// Merges the file into the present keys line by line. Lines that fit none of the three forms, such
// as the header, are skipped.
void InMemoryRegistryBackend::importRegistry(const std::filesystem::path& file) {
    enter("importRegistry");
    const std::string text = RegistryExportText::decode(readFile(file));
    std::lock_guard guard(mutex_);
    std::string current;
    std::string line;
    // Runs one step past the end so that a last line without a line break is handled too. The
    // empty line between \r and \n matches no branch.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] != '\r' && text[i] != '\n') {
            line.push_back(text[i]);
            continue;
        }
        // Tested before the plain key form, which also begins with a bracket. For [-a\b] the 6
        // characters less 3 leave a\b. Clearing the current key makes values that follow a
        // deletion be ignored until the next key line.
        if (line.size() > 3 && line.starts_with("[-")) {
            const std::string key = asciiLowercased(line.substr(2, line.size() - 3));
            for (auto it = keys_.begin(); it != keys_.end();)
                it = (it->first == key || it->first.starts_with(key + "\\")) ? keys_.erase(it) : std::next(it);
            current.clear();
        } else if (line.size() > 2 && line.front() == '[') {
            current = line.substr(1, line.size() - 2);
            // Leaves an existing key with its first spelling and its values.
            keys_.try_emplace(asciiLowercased(current), current, RegistryStringValues{});
        } else if (!current.empty() && line.size() > 2 && line.front() == '"') {
            // For "abc"="xy" the closing quote is at 4, so the name is abc and the rest starts at
            // 6 with "xy", whose quotes are then cut off. A rest of a bare minus sign deletes the
            // value.
            const auto close = line.find('"', 1);
            const std::string name = line.substr(1, close - 1);
            const std::string rest = line.substr(close + 2);
            auto& values = keys_[asciiLowercased(current)].second;
            if (rest == "-")
                values.erase(name);
            else
                values[name] = rest.substr(1, rest.size() - 2);
        }
        line.clear();
    }
}

// Takes the subkeys along; a key that does not exist is no error.
void InMemoryRegistryBackend::deleteKey(const std::string& key) {
    enter("deleteKey");
    std::lock_guard guard(mutex_);
    const std::string lower = asciiLowercased(key);
    for (auto it = keys_.begin(); it != keys_.end();)
        it = (it->first == lower || it->first.starts_with(lower + "\\")) ? keys_.erase(it) : std::next(it);
}

// A missing key is silently accepted, but a missing value in an existing key throws.
void InMemoryRegistryBackend::removeString(const std::string& name, const std::string& key) {
    enter("removeString");
    std::lock_guard guard(mutex_);
    auto found = keys_.find(asciiLowercased(key));
    if (found == keys_.end()) return;
    if (!found->second.second.erase(name))
        throw GraphicsExecutableRouterError::registryCommandFailed("delete " + key + "\\" + name, "exit 1: ");
}

void InMemoryRegistryBackend::setString(const std::string& data, const std::string& name, const std::string& key) {
    enter("setString");
    std::lock_guard guard(mutex_);
    keys_.try_emplace(asciiLowercased(key), key, RegistryStringValues{}).first->second.second[name] = data;
}

RegistryStringValues InMemoryRegistryBackend::stringValues(const std::string& key) {
    enter("stringValues");
    std::lock_guard guard(mutex_);
    auto found = keys_.find(asciiLowercased(key));
    if (found == keys_.end()) throw GraphicsExecutableRouterError::registryCommandFailed("query " + key, "exit 1: ");
    return found->second.second;
}

// Sends the routes through the production text and the parser above. One call therefore counts,
// and runs the hook, for both applyRoutes and importRegistry. The mutex stays free here because
// importRegistry takes it. The process id keeps test programs running side by side off each
// other's file.
void InMemoryRegistryBackend::applyRoutes(const std::vector<GraphicsExecutableRoute>& routes) {
    enter("applyRoutes");
    const auto file = std::filesystem::temp_directory_path() / ("kw-memory-routes-" + std::to_string(::getpid()) + ".reg");
    writeFileAtomically(file, WineGraphicsExecutableRegistryBackend::bulkImportText(routes));
    importRegistry(file);
    std::filesystem::remove(file);
}

// Adds to the values already there, overwriting those of the same name.
void InMemoryRegistryBackend::put(const std::string& key, const RegistryStringValues& values) {
    std::lock_guard guard(mutex_);
    auto& entry = keys_.try_emplace(asciiLowercased(key), key, RegistryStringValues{}).first->second;
    for (const auto& [name, data] : values) entry.second[name] = data;
}

std::optional<RegistryStringValues> InMemoryRegistryBackend::values(const std::string& key) const {
    std::lock_guard guard(mutex_);
    auto found = keys_.find(asciiLowercased(key));
    if (found == keys_.end()) return std::nullopt;
    return found->second.second;
}

} // namespace kw::test
