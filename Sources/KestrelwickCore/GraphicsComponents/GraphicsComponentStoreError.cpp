/*
 * Builds each store error in a factory of its own. A factory composes the finished sentence,
 * passes it with the kind to the private constructor, then fills the fields that kind carries. The
 * sentence is fixed at construction, so fields set afterwards never change it. Code that handles
 * an error can therefore read kind() and the fields without parsing text.
 */
#include "GraphicsComponents/GraphicsComponentStoreError.hpp"

namespace kw {

using StoreError = GraphicsComponentStoreError;

StoreError::GraphicsComponentStoreError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}

// validateManifest passes the id's text here, whereas missingExpectedFile receives a display name
// in the same field.
StoreError StoreError::invalidManifest(const std::string& component) {
    StoreError error(Kind::invalidManifest, "The pinned graphics-component manifest is invalid: " + component + ".");
    error.component_ = component;
    return error;
}

StoreError StoreError::invalidExpectedSHA256(const std::string& value) {
    StoreError error(Kind::invalidExpectedSHA256, "Invalid expected SHA-256 value: " + value + ".");
    // The rejected digest text has no field of its own and is read back through file().
    error.file_ = value;
    return error;
}

StoreError StoreError::checksumMismatch(const std::string& file, const std::string& expected, const std::string& actual) {
    StoreError error(Kind::checksumMismatch, "SHA-256 verification failed for " + file + " (expected " + expected +
                                                 ", got " + actual + "). The cached archive was discarded.");
    error.file_ = file;
    error.expected_ = expected;
    error.actual_ = actual;
    return error;
}

StoreError StoreError::archiveListingFailed(const std::string& file, int32_t code, const std::string& tail) {
    // The tail comes last, on its own line and with no full stop added, so several lines of tool
    // output keep their shape. With code 2 the sentence reads "(tar exit 2)".
    StoreError error(Kind::archiveListingFailed, "Could not inspect " + file + " before extraction (tar exit " +
                                                     std::to_string(code) + "). Output:\n" + tail);
    error.file_ = file;
    error.code_ = code;
    error.tail_ = tail;
    return error;
}

StoreError StoreError::emptyArchive(const std::string& name) {
    StoreError error(Kind::emptyArchive, "The archive " + name + " contains no entries.");
    error.file_ = name;
    return error;
}

StoreError StoreError::unsafeArchiveEntry(const std::string& entry) {
    StoreError error(Kind::unsafeArchiveEntry, "The archive contains an unsafe absolute or traversal path: " + entry + ".");
    error.file_ = entry;
    return error;
}

StoreError StoreError::extractionFailed(const std::string& file, int32_t code, const std::string& tail) {
    StoreError error(Kind::extractionFailed,
                     "Could not extract " + file + " (tar exit " + std::to_string(code) + "). Output:\n" + tail);
    error.file_ = file;
    error.code_ = code;
    error.tail_ = tail;
    return error;
}

// fileRecords passes the full path when an entry lies outside the payload folder and the relative
// path otherwise, so file() can hold either form.
StoreError StoreError::unsafeExtractedItem(const std::string& path) {
    StoreError error(Kind::unsafeExtractedItem, "The extracted component contains an unsafe item: " + path + ".");
    error.file_ = path;
    return error;
}

// Both arguments are strings, so swapping them would compile. The component's name comes first
// because it opens the sentence.
StoreError StoreError::missingExpectedFile(const std::string& component, const std::string& relativePath) {
    StoreError error(Kind::missingExpectedFile, component + " is missing the expected file " + relativePath + ".");
    error.component_ = component;
    error.relativePath_ = relativePath;
    return error;
}

StoreError StoreError::emptyPayload(const std::string& name) {
    StoreError error(Kind::emptyPayload, name + " extracted without any regular files.");
    error.file_ = name;
    return error;
}

// Adds the closing full stop itself, so a reason is passed without one: "file list is empty" ends
// the sentence as "file list is empty."
StoreError StoreError::invalidReceipt(const std::string& reason) {
    StoreError error(Kind::invalidReceipt, "The graphics-component receipt is invalid: " + reason + ".");
    error.reason_ = reason;
    return error;
}

StoreError StoreError::publishFailed(const std::string& reason) {
    // A reason may already end its own sentence: "disk full." is kept and "disk full" gains a
    // stop. The empty test must come first, because back() on an empty string is undefined.
    const bool endsWithStop = !reason.empty() && reason.back() == '.';
    StoreError error(Kind::publishFailed,
                     "Could not publish the verified graphics component: " + reason + (endsWithStop ? "" : "."));
    error.reason_ = reason;
    return error;
}

// The cache path stays out of the sentence and is reachable only through cachePath().
StoreError StoreError::sourceBuildArtifactMissing(const std::string& component, const std::string& cachePath) {
    StoreError error(Kind::sourceBuildArtifactMissing,
                     component + " is not available yet. Check for an Halvorn update, then retry.");
    error.component_ = component;
    error.cachePath_ = cachePath;
    return error;
}

StoreError StoreError::bundledZstandardDecoderMissing() {
    // This case carries no values, so the constructor's result is returned as it is, with the
    // other fields empty.
    return StoreError(Kind::bundledZstandardDecoderMissing,
                      "The signed Halvorn Zstandard decoder is missing or is not executable. Reinstall the latest "
                      "Halvorn update, then retry.");
}

} // namespace kw
