/*
 * Builds the failures that explain why a runtime's provenance was not accepted. Each factory pairs
 * a kind with a finished sentence and, where there is one, the value that caused the failure, so
 * callers can branch on the kind and still show the text. Nothing is checked here; the caller has
 * already decided that the failure applies.
 */
#include "Bottles/WineRuntimeProvenanceFailure.hpp"

namespace kw {

// The factories return braced lists, which works only while this constructor is not explicit. The
// strings taken by value are moved into the fields.
WineRuntimeProvenanceFailure::WineRuntimeProvenanceFailure(Kind kind, const std::string& description,
                                                           std::string detail, std::string expected, std::string actual)
    : Error(description), kind_(kind), detail_(std::move(detail)), expected_(std::move(expected)),
      actual_(std::move(actual)) {}

WineRuntimeProvenanceFailure WineRuntimeProvenanceFailure::legacyRuntimeMarker(const std::string& marker) {
    return {Kind::legacyRuntimeMarker,
            "The runtime carries the legacy marker '" + marker + "' and cannot be relabelled as upstream WineHQ.",
            marker};
}

// The reason is a fragment without a final full stop, since one is added here: "no files listed"
// ends the sentence as "is invalid: no files listed."
WineRuntimeProvenanceFailure WineRuntimeProvenanceFailure::invalidReceipt(const std::string& reason) {
    return {Kind::invalidReceipt, "The runtime provenance receipt is invalid: " + reason + ".", reason};
}

WineRuntimeProvenanceFailure WineRuntimeProvenanceFailure::unsupportedWineVersion(const std::string& version) {
    return {Kind::unsupportedWineVersion,
            "The runtime reports '" + version + "'; this runtime path requires an exact Wine 11.x build.", version};
}

// The two versions go into their own fields and detail is left empty, so a caller must read
// expected and actual for this kind.
WineRuntimeProvenanceFailure WineRuntimeProvenanceFailure::reportedVersionMismatch(const std::string& expected,
                                                                                   const std::string& actual) {
    return {Kind::reportedVersionMismatch,
            "The runtime receipt expects '" + expected + "', but the executable reports '" + actual + "'.",
            {},
            expected,
            actual};
}

// The path is used twice, in the sentence and as the detail.
WineRuntimeProvenanceFailure WineRuntimeProvenanceFailure::missingRuntimeFile(const std::string& path) {
    return {Kind::missingRuntimeFile, "The runtime receipt does not cover required file " + path + ".", path};
}

WineRuntimeProvenanceFailure WineRuntimeProvenanceFailure::runtimeFileMismatch(const std::string& path) {
    return {Kind::runtimeFileMismatch, "The installed runtime file no longer matches its receipt: " + path + ".", path};
}

// This factory and the ones below have no value to report, so they pass only kind and text and
// leave the other strings to the constructor's defaults.
WineRuntimeProvenanceFailure WineRuntimeProvenanceFailure::appleGPTKRuntime() {
    return {Kind::appleGPTKRuntime, "Apple's legacy GPTK Wine runtime is not an upstream WineHQ 11 runtime."};
}

WineRuntimeProvenanceFailure WineRuntimeProvenanceFailure::receiptMissing() {
    return {Kind::receiptMissing, "The runtime has no auditable Halvorn provenance receipt."};
}

WineRuntimeProvenanceFailure WineRuntimeProvenanceFailure::receiptUnreadable() {
    return {Kind::receiptUnreadable, "The runtime provenance receipt cannot be decoded."};
}

WineRuntimeProvenanceFailure WineRuntimeProvenanceFailure::versionCommandFailed() {
    return {Kind::versionCommandFailed, "The runtime did not return a successful wine --version result."};
}

} // namespace kw
