#pragma once

#include "Values/LaunchVocabulary.hpp"
#include "GraphicsComponents/GraphicsComponentID.hpp"
#include "GraphicsComponents/GraphicsComponentReceipt.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kw {

// One DLL placed into a bottle's system folders by an activation.
struct GraphicsStackActivationFile {
    std::string destinationRelativePath; // relative to the prefix, e.g. drive_c/windows/system32/d3d11.dll
    GraphicsComponentID componentID = GraphicsComponentID::dxmt;
    std::string componentVersion;
    std::string sourceRelativePath; // inside the component's payload folder
    int64_t byteCount = 0;
    std::string sha256;

    bool operator==(const GraphicsStackActivationFile&) const = default;
};

// A winemetal.dll destination whose original was absent and which now holds a known DXMT file.
struct GraphicsStackImplicitAbsentBaselineEvidence {
    std::string destinationRelativePath;
    GraphicsComponentID componentID = GraphicsComponentID::dxmt;
    std::string componentVersion;
    std::string sha256;

    bool operator==(const GraphicsStackImplicitAbsentBaselineEvidence&) const = default;
};

// activation.json: the stack in force in a bottle and every file it placed.
struct GraphicsStackActivationReceipt {
    static constexpr int currentSchemaVersion = 2;
    static constexpr int legacyCurrentSchemaVersion = 1;

    int schemaVersion = currentSchemaVersion;
    GraphicsStack stack = GraphicsStack::dxvk;
    std::string activatedAt; // ISO 8601 UTC, whole seconds, "Z"; neither validated nor fingerprinted
    std::string fingerprint;
    std::vector<GraphicsStackActivationFile> files;
    std::map<std::string, DLLOverrideMode> requiredDLLOverrides;
    std::vector<GraphicsStackImplicitAbsentBaselineEvidence> implicitAbsentBaselineEvidence;

    // requiredDLLOverrides as a WINEDLLOVERRIDES value.
    std::string requiredWINEDLLOVERRIDES() const;

    // Module names in ordinal order, "name=code" joined by ";": n, b, "n,b", "b,n", d.
    static std::string encodeDLLOverrides(const std::map<std::string, DLLOverrideMode>& overrides);

    bool operator==(const GraphicsStackActivationReceipt&) const = default;
};

// An installed component whose receipt the component store verified (in memory only).
struct VerifiedGraphicsComponentPayload {
    GraphicsComponentReceipt receipt;
    std::filesystem::path payloadRoot;
};

// JSON: keys are the field names; every key is required except implicitAbsentBaselineEvidence,
// which reads as empty when missing. Decoding throws DecodingError.
void to_json(nlohmann::json& j, const GraphicsStackActivationFile& value);
void from_json(const nlohmann::json& j, GraphicsStackActivationFile& value);
void to_json(nlohmann::json& j, const GraphicsStackImplicitAbsentBaselineEvidence& value);
void from_json(const nlohmann::json& j, GraphicsStackImplicitAbsentBaselineEvidence& value);
void to_json(nlohmann::json& j, const GraphicsStackActivationReceipt& value);
void from_json(const nlohmann::json& j, GraphicsStackActivationReceipt& value);

} // namespace kw
