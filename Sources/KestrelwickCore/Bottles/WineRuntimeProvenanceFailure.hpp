#pragma once

#include "Bottles/WineRuntimeReceipt.hpp"
#include "Foundation/Error.hpp"

#include <optional>
#include <string>

namespace kw {

// Why a runtime is not a verified upstream WineHQ 11 runtime. description() is the user-facing
// text; two failures are equal when kind and payload are equal.
class WineRuntimeProvenanceFailure : public Error {
public:
    enum class Kind {
        legacyRuntimeMarker,      // detail: the marker
        invalidReceipt,           // detail: the reason
        unsupportedWineVersion,   // detail: the version text
        reportedVersionMismatch,  // expected, actual
        missingRuntimeFile,       // detail: relative path or file name
        runtimeFileMismatch,      // detail: relative path
        appleGPTKRuntime,
        receiptMissing,
        receiptUnreadable,
        versionCommandFailed,
    };

    static WineRuntimeProvenanceFailure legacyRuntimeMarker(const std::string& marker);
    static WineRuntimeProvenanceFailure invalidReceipt(const std::string& reason);
    static WineRuntimeProvenanceFailure unsupportedWineVersion(const std::string& version);
    static WineRuntimeProvenanceFailure reportedVersionMismatch(const std::string& expected, const std::string& actual);
    static WineRuntimeProvenanceFailure missingRuntimeFile(const std::string& path);
    static WineRuntimeProvenanceFailure runtimeFileMismatch(const std::string& path);
    static WineRuntimeProvenanceFailure appleGPTKRuntime();
    static WineRuntimeProvenanceFailure receiptMissing();
    static WineRuntimeProvenanceFailure receiptUnreadable();
    static WineRuntimeProvenanceFailure versionCommandFailed();

    Kind kind() const { return kind_; }
    const std::string& detail() const { return detail_; }
    const std::string& expected() const { return expected_; }
    const std::string& actual() const { return actual_; }

    bool operator==(const WineRuntimeProvenanceFailure& other) const {
        return kind_ == other.kind_ && detail_ == other.detail_ && expected_ == other.expected_ &&
               actual_ == other.actual_;
    }

private:
    WineRuntimeProvenanceFailure(Kind kind, const std::string& description, std::string detail = {},
                                 std::string expected = {}, std::string actual = {});

    Kind kind_;
    std::string detail_;
    std::string expected_;
    std::string actual_;
};

// Eligible, or ineligible with the failure that says why.
struct WineRuntimePublicSelectionEligibility {
    std::optional<WineRuntimeProvenanceFailure> failure; // none: eligible

    static WineRuntimePublicSelectionEligibility eligible() { return {}; }
    static WineRuntimePublicSelectionEligibility ineligible(WineRuntimeProvenanceFailure why) { return {std::move(why)}; }
    bool isEligible() const { return !failure.has_value(); }
    bool operator==(const WineRuntimePublicSelectionEligibility&) const = default;
};

struct WineRuntimeProvenanceClassification {
    WineRuntimeLineage lineage = WineRuntimeLineage::unknown;
    std::optional<WineRuntimeReceipt> receipt; // only for a verified runtime
    WineRuntimePublicSelectionEligibility publicSelectionEligibility;

    bool isEligibleForPublicSelection() const { return publicSelectionEligibility.isEligible(); }
    bool operator==(const WineRuntimeProvenanceClassification&) const = default;
};

} // namespace kw
