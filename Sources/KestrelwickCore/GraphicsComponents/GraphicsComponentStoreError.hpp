/*
 * Declares one exception class for every failure of the store, told apart by a Kind tag and not by
 * subclasses. Each kind has a static factory of the same name, and the private constructor makes
 * those factories the way to create an error. All kinds share one flat set of fields, so a handler
 * reads kind() first and then the accessors that kind fills. A new kind needs an enumerator, a
 * factory and an updated note on the accessors it uses.
 */
#pragma once

#include "Foundation/Error.hpp"

#include <cstdint>
#include <string>

namespace kw {

// Errors of the graphics-component store, its installation and the digest helpers.
// description() is the sentence shown to the user.
class GraphicsComponentStoreError : public Error {
public:
    // The enumeration is scoped, which lets an enumerator and its factory share a name:
    // Kind::emptyPayload is the tag and emptyPayload() builds the error.
    enum class Kind {
        invalidManifest,
        invalidExpectedSHA256,
        checksumMismatch,
        archiveListingFailed,
        emptyArchive,
        unsafeArchiveEntry,
        extractionFailed,
        unsafeExtractedItem,
        missingExpectedFile,
        emptyPayload,
        invalidReceipt,
        publishFailed,
        sourceBuildArtifactMissing,
        bundledZstandardDecoderMissing,
    };

    // The factories return the error by value and throw nothing themselves; the caller writes the
    // throw.
    static GraphicsComponentStoreError invalidManifest(const std::string& component);
    static GraphicsComponentStoreError invalidExpectedSHA256(const std::string& value);
    static GraphicsComponentStoreError checksumMismatch(const std::string& file, const std::string& expected,
                                                        const std::string& actual);
    // `code` is shown as the exit status of tar, and `tail` is the output text placed at the end
    // of the description.
    static GraphicsComponentStoreError archiveListingFailed(const std::string& file, int32_t code,
                                                            const std::string& tail);
    static GraphicsComponentStoreError emptyArchive(const std::string& name);
    static GraphicsComponentStoreError unsafeArchiveEntry(const std::string& entry);
    static GraphicsComponentStoreError extractionFailed(const std::string& file, int32_t code,
                                                        const std::string& tail);
    static GraphicsComponentStoreError unsafeExtractedItem(const std::string& path);
    static GraphicsComponentStoreError missingExpectedFile(const std::string& component,
                                                           const std::string& relativePath);
    static GraphicsComponentStoreError emptyPayload(const std::string& name);
    static GraphicsComponentStoreError invalidReceipt(const std::string& reason);
    // Unlike invalidReceipt, takes a reason with or without a closing full stop.
    static GraphicsComponentStoreError publishFailed(const std::string& reason);
    static GraphicsComponentStoreError sourceBuildArtifactMissing(const std::string& component,
                                                                  const std::string& cachePath);
    static GraphicsComponentStoreError bundledZstandardDecoderMissing();

    Kind kind() const { return kind_; }

    // The case's values; empty (or 0) for the cases that do not carry them.
    // component: invalidManifest (id), missingExpectedFile and sourceBuildArtifactMissing (display name).
    const std::string& component() const { return component_; }
    // file: the file, name, entry, path or value of every other case that names one.
    const std::string& file() const { return file_; }
    const std::string& reason() const { return reason_; }             // invalidReceipt, publishFailed
    const std::string& expected() const { return expected_; }         // checksumMismatch
    const std::string& actual() const { return actual_; }             // checksumMismatch
    const std::string& relativePath() const { return relativePath_; } // missingExpectedFile
    const std::string& cachePath() const { return cachePath_; }       // sourceBuildArtifactMissing
    const std::string& tail() const { return tail_; }                 // archiveListingFailed, extractionFailed
    // Zero also means that the kind carries no code, so the value says something only after kind()
    // has been checked.
    int32_t code() const { return code_; }                            // archiveListingFailed, extractionFailed

private:
    GraphicsComponentStoreError(Kind kind, const std::string& description);

    // Has no default value, so the constructor must set it. The fields below start empty and may
    // stay so.
    Kind kind_;
    // The strings are owned copies, so the error stays valid after the factory's arguments are
    // gone, as it must when it travels up the stack.
    std::string component_;
    std::string file_;
    std::string reason_;
    std::string expected_;
    std::string actual_;
    std::string relativePath_;
    std::string cachePath_;
    std::string tail_;
    int32_t code_ = 0;
};

} // namespace kw
