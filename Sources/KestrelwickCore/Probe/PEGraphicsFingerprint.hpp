#pragma once

#include "Foundation/GraphicsAPIFingerprint.hpp"
#include "Foundation/PEImportScanner.hpp"

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace kw {

// The probe's copy of an executable's graphics-API hints: the core fingerprint's hints, carried
// hint by hint into a record of its own with a JSON form. A fingerprint only orders what a launch
// should try; it never proves a backend. Plain value; any thread.
struct PEGraphicsFingerprint {
    // Same cases and ids as the core's ("d3d8" … "opengl32"; "low", "medium").
    using API = GraphicsAPIFingerprint::API;
    using Confidence = GraphicsAPIFingerprint::Confidence;
    using Hint = GraphicsAPIFingerprint::Hint;

    static constexpr std::string_view disclaimer =
        "PE imports are non-conclusive compatibility hints; runtime evidence is required.";

    // In order: when two hints map to one planning API, the earlier one is cited.
    std::vector<Hint> hints;

    PEGraphicsFingerprint() = default;
    // The hints, unchanged.
    explicit PEGraphicsFingerprint(std::vector<Hint> hints) : hints(std::move(hints)) {}
    // The core fingerprint, hint by hint.
    explicit PEGraphicsFingerprint(const GraphicsAPIFingerprint& fingerprint);
    // The core fingerprint of these imports, converted. Never fails.
    explicit PEGraphicsFingerprint(const std::vector<std::string>& importedDLLs);

    bool isConclusive() const { return false; }

    bool operator==(const PEGraphicsFingerprint&) const = default;
};

// The fingerprint of a scan's imported DLLs.
PEGraphicsFingerprint peGraphicsFingerprint(const PEImportScanResult& scan);

// {"hints": [{"api", "importedDLL", "confidence"}, …]}; every key required, ids exact. The
// disclaimer and the conclusiveness are never written.
void to_json(nlohmann::json& json, const GraphicsAPIFingerprint::Hint& hint);
void from_json(const nlohmann::json& json, GraphicsAPIFingerprint::Hint& hint);
void to_json(nlohmann::json& json, const PEGraphicsFingerprint& fingerprint);
void from_json(const nlohmann::json& json, PEGraphicsFingerprint& fingerprint);

} // namespace kw
