#include "Launchers/ManagedWindowsVersions.hpp"

#include "Compatibility/LaunchPlan.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Foundation/WindowsPathText.hpp"
#include "GraphicsRouting/GraphicsExecutableRegistryBackend.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include <optional>
#include <utility>
#include <vector>

namespace kw::ManagedWindowsVersions {

namespace {

constexpr std::size_t maximumNameCharacters = 260;

// Unicode control characters (Cc): C0, DEL and C1 (U+0080..U+009F, bytes C2 80..C2 9F).
bool containsControl(const std::string& text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        if (c == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return true;
        }
    }
    return false;
}

// The checks both the plan's names and the routes handed to prepareRegistry share. Text that is
// not UTF-8 cannot name a registry key faithfully and is refused too.
bool isCleanExecutableName(const std::string& name) {
    return asciiHasSuffixIgnoringCase(name, ".exe") && unicode::isValidUTF8(name) &&
           unicode::characterCount(name, maximumNameCharacters) <= maximumNameCharacters &&
           name.find(':') == std::string::npos && name.find('"') == std::string::npos && !containsControl(name);
}

std::optional<std::string> versionValue(const RegistryStringValues& values) {
    for (const auto& [name, data] : values)
        if (asciiLowercased(name) == "version") return data;
    return std::nullopt;
}

// Every route's key read in one batch (a backend that runs a program per operation answers
// it from one export); a key that is missing or cannot be read is a mismatch.
bool routesMatch(const Routes& routes, GraphicsExecutableRegistryBackend& backend) {
    if (routes.empty()) return true;
    std::vector<std::string> keys;
    for (const auto& route : routes) keys.push_back(appDefaultsKey + route.first);
    try {
        const auto states = backend.readKeys(keys);
        if (states.size() != keys.size()) return false;
        std::size_t i = 0;
        for (const auto& [exe, version] : routes) {
            const auto& state = states[i++];
            const auto current = state.exists ? versionValue(state.values) : std::nullopt;
            if (!current || *current != version) return false;
        }
        return true;
    } catch (...) {
        return false;
    }
}

// Keeps one Wine session for the reads and writes of one placement; released when it ends (a
// session the caller held ends with it).
struct HeldSession {
    explicit HeldSession(GraphicsExecutableRegistryBackend& backend) : backend(backend) { backend.holdSession(); }
    ~HeldSession() {
        try {
            backend.releaseSession();
        } catch (...) {
        }
    }
    GraphicsExecutableRegistryBackend& backend;
};

[[noreturn]] void fail(const std::string& text) { throw LauncherWorkspaceError::message(text); }

} // namespace

Routes windowsVersionRoutes(const LaunchPlan& plan) {
    Routes routes;
    for (const auto& role : plan.roles) {
        if (!role.executable) continue;
        const std::string name = windowspath::lastComponent(*role.executable);
        if (!isCleanExecutableName(name)) fail("The game settings contain an invalid executable name.");
        const std::string key = unicode::lowercased(name);
        const std::string version = toString(role.windowsVersion);
        const auto [at, inserted] = routes.emplace(key, version);
        if (!inserted && at->second != version)
            fail("Two settings rules select different Windows versions for " + name + ".");
    }
    return routes;
}

void prepareRegistry(const Routes& routes, GraphicsExecutableRegistryBackend& backend,
                     const std::function<void()>& validateBeforeMutation) {
    for (const auto& [exe, version] : routes) {
        const bool knownVersion = version == "win7" || version == "win10" || version == "win11";
        if (!knownVersion || !isCleanExecutableName(exe) || exe.find('\\') != std::string::npos ||
            exe.find('/') != std::string::npos)
            fail("The per-executable Windows version settings are invalid.");
    }

    struct Undo {
        std::string key;
        std::optional<std::string> previous;
    };
    std::vector<Undo> undo;
    if (routes.empty()) return;
    const HeldSession session(backend);
    std::exception_ptr cause;
    try {
        std::vector<std::string> keys;
        for (const auto& route : routes) keys.push_back(appDefaultsKey + route.first);
        const auto states = backend.readKeys(keys);
        if (states.size() != keys.size()) fail("Wine did not retain this game's Windows compatibility settings.");
        std::size_t i = 0;
        std::vector<GraphicsExecutableRegistryBackend::StringWrite> writes;
        std::vector<Undo> previous; // what each write replaces; taken on once the guard passed
        for (const auto& [exe, version] : routes) { // a std::map visits names in ascending order
            const std::string& key = keys[i];
            const auto& state = states[i++];
            const auto current = state.exists ? versionValue(state.values) : std::nullopt;
            if (current && *current == version) continue;
            writes.push_back({key, "Version", version});
            previous.push_back({key, current});
        }
        // Every changed value in one write (one Wine program for all routes), undone value by
        // value if it or the check after it fails.
        if (!writes.empty()) {
            if (validateBeforeMutation) validateBeforeMutation();
            undo = std::move(previous);
            StepBoundary::reach("windows-versions.write");
            backend.setStrings(writes);
        }
        if (!routesMatch(routes, backend)) fail("Wine did not retain this game's Windows compatibility settings.");
        return;
    } catch (...) {
        cause = std::current_exception();
    }

    bool complete = true;
    for (auto entry = undo.rbegin(); entry != undo.rend(); ++entry) {
        try {
            if (entry->previous)
                backend.setString(*entry->previous, "Version", entry->key);
            else
                backend.removeString("Version", entry->key);
        } catch (...) {
            complete = false;
        }
    }
    if (!complete)
        fail("The game's compatibility settings could not be restored completely. Check its environment before retrying.");
    std::rethrow_exception(cause);
}

bool registryMatches(const Routes& routes, GraphicsExecutableRegistryBackend& backend) {
    return routesMatch(routes, backend);
}

} // namespace kw::ManagedWindowsVersions
