#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include "Foundation/ArchiveEntryChecker.hpp"
#include "Foundation/SHA256.hpp"


namespace kw::GraphicsComponentStore {


std::string sha256(const std::filesystem::path& file) { return sha256::hexOfFile(file); }

std::optional<std::string> normalizeSHA256(std::string_view text) { return sha256::normalized(text); }

std::string verifySHA256(const std::filesystem::path& file, const std::string& expected) {
    const auto normalized = normalizeSHA256(expected);
    if (!normalized) throw GraphicsComponentStoreError::invalidExpectedSHA256(expected);
    std::string actual = sha256(file);
    if (actual != *normalized) {
        throw GraphicsComponentStoreError::checksumMismatch(file.filename().string(), *normalized, actual);
    }
    return actual;
}

// One rule for every name taken from an archive, a receipt or a journal, shared with the
// archive-entry checker.
bool isSafeArchiveEntry(std::string_view path) { return ArchiveEntryChecker::isSafeRelativePath(path); }

} // namespace kw::GraphicsComponentStore
