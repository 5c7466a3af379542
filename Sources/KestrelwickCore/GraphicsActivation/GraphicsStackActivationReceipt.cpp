/*
 * Turns the activation receipt and its two record types into JSON and back, and builds the
 * override string handed to Wine. Each to_json is paired with a from_json that reads the same key
 * strings, so a key renamed in one must be renamed in the other. The receipt's encoder hands its
 * two lists to the json library, which calls the record encoders above it for each element.
 * Decoding checks shape and types only; it compares no version, digest or fingerprint.
 */
#include "GraphicsActivation/GraphicsStackActivationReceipt.hpp"

#include "Foundation/JSONCoding.hpp"

namespace kw {

using namespace jsoncoding;

namespace {

const char* overrideCode(DLLOverrideMode mode) {
    switch (mode) {
    case DLLOverrideMode::native: return "n";
    case DLLOverrideMode::builtin: return "b";
    case DLLOverrideMode::nativeThenBuiltin: return "n,b";
    case DLLOverrideMode::builtinThenNative: return "b,n";
    case DLLOverrideMode::disabled: return "d";
    }
    // Reached only by a value outside the enumerators, which would leave an entry such as "dxgi="
    // with no code.
    return "";
}

} // namespace

std::string GraphicsStackActivationReceipt::encodeDLLOverrides(const std::map<std::string, DLLOverrideMode>& overrides) {
    // std::map orders by std::string's byte comparison, which is the ordinal order wanted.
    std::string text;
    for (const auto& [module, mode] : overrides) {
        // An empty text marks the first entry, since every entry adds at least "=". With d3d11
        // native and dxgi nativeThenBuiltin the result is "d3d11=n;dxgi=n,b"; an empty map gives
        // an empty string.
        if (!text.empty()) text += ';';
        text += module;
        text += '=';
        text += overrideCode(mode);
    }
    return text;
}

std::string GraphicsStackActivationReceipt::requiredWINEDLLOVERRIDES() const {
    return encodeDLLOverrides(requiredDLLOverrides);
}

void to_json(json& j, const GraphicsStackActivationFile& v) {
    j = json{{"destinationRelativePath", v.destinationRelativePath},
             {"componentID", toString(v.componentID)},
             {"componentVersion", v.componentVersion},
             {"sourceRelativePath", v.sourceRelativePath},
             {"byteCount", v.byteCount},
             {"sha256", v.sha256}};
}

void from_json(const json& j, GraphicsStackActivationFile& v) {
    expectObject(j, "");
    v.destinationRelativePath = requiredString(j, "destinationRelativePath");
    v.componentID = requiredId<GraphicsComponentID>(j, "componentID");
    v.componentVersion = requiredString(j, "componentVersion");
    v.sourceRelativePath = requiredString(j, "sourceRelativePath");
    v.byteCount = requiredInt64(j, "byteCount");
    v.sha256 = requiredString(j, "sha256");
}

void to_json(json& j, const GraphicsStackImplicitAbsentBaselineEvidence& v) {
    j = json{{"destinationRelativePath", v.destinationRelativePath},
             {"componentID", toString(v.componentID)},
             {"componentVersion", v.componentVersion},
             {"sha256", v.sha256}};
}

void from_json(const json& j, GraphicsStackImplicitAbsentBaselineEvidence& v) {
    expectObject(j, "");
    v.destinationRelativePath = requiredString(j, "destinationRelativePath");
    v.componentID = requiredId<GraphicsComponentID>(j, "componentID");
    v.componentVersion = requiredString(j, "componentVersion");
    v.sha256 = requiredString(j, "sha256");
}

void to_json(json& j, const GraphicsStackActivationReceipt& v) {
    // Starting from an explicit object keeps an empty map as {}; a default json value would be
    // null, while from_json expects an object here.
    json overrides = json::object();
    for (const auto& [module, mode] : v.requiredDLLOverrides) overrides[module] = toString(mode);
    j = json{{"schemaVersion", v.schemaVersion},
             {"stack", toString(v.stack)},
             {"activatedAt", v.activatedAt},
             {"fingerprint", v.fingerprint},
             {"files", v.files},
             {"requiredDLLOverrides", overrides},
             {"implicitAbsentBaselineEvidence", v.implicitAbsentBaselineEvidence}};
}

void from_json(const json& j, GraphicsStackActivationReceipt& v) {
    expectObject(j, "");
    // Any version that fits is stored as read, so callers must tell the current schema from the
    // legacy one themselves.
    v.schemaVersion = asInt32(requiredValue(j, "schemaVersion"), "schemaVersion");
    v.stack = requiredId<GraphicsStack>(j, "stack");
    v.activatedAt = requiredString(j, "activatedAt");
    v.fingerprint = requiredString(j, "fingerprint");
    v.files = asRecordList<GraphicsStackActivationFile>(requiredValue(j, "files"), "files");
    const auto& overrides = requiredValue(j, "requiredDLLOverrides");
    expectObject(overrides, "requiredDLLOverrides");
    // The loop below only adds or replaces keys, so modules left in a reused receipt would
    // otherwise survive.
    v.requiredDLLOverrides.clear();
    for (const auto& [module, mode] : overrides.items())
        v.requiredDLLOverrides[module] = asId<DLLOverrideMode>(mode, "requiredDLLOverrides");
    // Cleared before the lookup so that a missing key yields an empty list even when v held
    // evidence before.
    v.implicitAbsentBaselineEvidence.clear();
    if (const auto* evidence = optionalValue(j, "implicitAbsentBaselineEvidence"))
        v.implicitAbsentBaselineEvidence = asRecordList<GraphicsStackImplicitAbsentBaselineEvidence>(
            *evidence, "implicitAbsentBaselineEvidence");
}

} // namespace kw
