#include "GraphicsComponents/GraphicsComponentArchive.hpp"

#include "Foundation/ArchiveEntryChecker.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/KWResources.hpp"
#include "Foundation/UUID.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Platform/AtomicSwap.hpp"

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <mutex>

extern char** environ;

namespace kw::GraphicsComponentStore {

namespace fs = std::filesystem;

namespace {

// tar has no time-out of its own in this flow; a generous one keeps a wedged decoder from
// holding the install lock for ever.
constexpr double tarTimeoutSeconds = 1800;

std::mutex& lookupMutex() {
    static std::mutex mutex;
    return mutex;
}

DecoderLookup& decoderLookup() {
    static DecoderLookup lookup;
    return lookup;
}

std::optional<fs::path> zstandardDecoder() {
    DecoderLookup lookup;
    {
        std::lock_guard guard(lookupMutex());
        lookup = decoderLookup();
    }
    if (lookup) return lookup();
    return KWResources::url("zstd");
}

ShellRunOptions::Environment processEnvironment() {
    ShellRunOptions::Environment environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        const std::string text(*entry);
        const size_t equals = text.find('=');
        if (equals == std::string::npos || equals == 0) continue;
        environment.emplace(text.substr(0, equals), text.substr(equals + 1));
    }
    return environment;
}

std::string lastCharacters(const std::string& text, size_t count) {
    return text.size() <= count ? text : text.substr(text.size() - count);
}

} // namespace

fs::path tarExecutable() { return "/usr/bin/tar"; }

void replaceZstandardDecoderLookup(DecoderLookup lookup) {
    std::lock_guard guard(lookupMutex());
    decoderLookup() = std::move(lookup);
}

ShellResult runTar(const std::vector<std::string>& arguments, GraphicsComponentArchiveFormat format,
                   const std::function<void(const std::string&)>& onLine) {
    ShellRunOptions options{.onLine = onLine, .timeoutSeconds = tarTimeoutSeconds};
    if (format == GraphicsComponentArchiveFormat::tarZstandard) {
        const auto decoder = zstandardDecoder();
        std::error_code unreadable; // a decoder that cannot be examined is as missing as an absent one
        if (!decoder || ::access(decoder->c_str(), X_OK) != 0 || !fs::is_regular_file(*decoder, unreadable)) {
            throw GraphicsComponentStoreError::bundledZstandardDecoderMissing();
        }
        auto environment = processEnvironment();
        environment["PATH"] = decoder->parent_path().string() + ":/usr/bin:/bin";
        options.environment = std::move(environment);
    }
    return ShellRunner::run(tarExecutable(), arguments, options);
}

void inspectArchive(const fs::path& archive, GraphicsComponentArchiveFormat format) {
    // The verbose listing is judged line by line as tar prints it: the collected output is only
    // a bounded tail, and a name alone does not tell where a link leads or whether a later entry
    // writes through it.
    ArchiveEntryChecker checker;
    std::vector<std::string> arguments = ArchiveEntryChecker::listingArguments();
    arguments.insert(arguments.end(), {"-f", archive.string()});
    const ShellResult result = runTar(arguments, format, [&](const std::string& line) { checker.addListingLine(line); });
    const std::string name = archive.filename().string();
    if (result.exitCode != 0) {
        throw GraphicsComponentStoreError::archiveListingFailed(name, result.exitCode, lastCharacters(result.output, 800));
    }
    if (checker.entryCount() == 0) throw GraphicsComponentStoreError::emptyArchive(name);
    if (const auto unsafe = checker.finish()) throw GraphicsComponentStoreError::unsafeArchiveEntry(*unsafe);
}

void validateArchiveEntries(const std::vector<std::string>& entries) {
    if (entries.empty()) throw GraphicsComponentStoreError::emptyArchive("archive");
    for (const auto& entry : entries) {
        if (!isSafeArchiveEntry(entry)) throw GraphicsComponentStoreError::unsafeArchiveEntry(entry);
    }
}

std::string encodeReceipt(const nlohmann::json& receipt) {
    // nlohmann's objects keep their keys sorted and never escape "/".
    return receipt.dump(2) + "\n";
}

std::optional<fs::path> publish(const fs::path& staging, const fs::path& versionFolder) {
    const fs::path previous = versionFolder.parent_path() / (".previous-" + newUUIDString());
    std::error_code error;
    const bool replacing = fs::exists(versionFolder, error);
    try {
        if (replacing) {
            AtomicSwap::exchange(staging, versionFolder);
        } else {
            AtomicSwap::renameExclusive(staging, versionFolder);
        }
    } catch (const FileError&) {
        throw GraphicsComponentStoreError::publishFailed("Your previous component files were left unchanged. Retry the installation.");
    }
    if (!replacing) return std::nullopt;
    // The staging name now holds the replaced copy; a failed move leaves it under that name.
    fs::rename(staging, previous, error);
    return error ? staging : previous;
}

} // namespace kw::GraphicsComponentStore
