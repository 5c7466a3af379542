#include "GraphicsActivation/GraphicsStackActivationReceipt.hpp"

#include "GraphicsActivation/GraphicsActivationJSON.hpp"

namespace kw {

namespace gj = graphics_json;
using nlohmann::json;

namespace {

const char* overrideCode(DLLOverrideMode mode) {
    switch (mode) {
    case DLLOverrideMode::native: return "n";
    case DLLOverrideMode::builtin: return "b";
    case DLLOverrideMode::nativeThenBuiltin: return "n,b";
    case DLLOverrideMode::builtinThenNative: return "b,n";
    case DLLOverrideMode::disabled: return "d";
    }
    return "";
}

GraphicsComponentID componentFrom(const json& j, const char* key) {
    return parseGraphicsComponentID(gj::string(j, key));
}

} // namespace

std::string GraphicsStackActivationReceipt::encodeDLLOverrides(const std::map<std::string, DLLOverrideMode>& overrides) {
    // std::map orders by std::string's byte comparison, which is the ordinal order wanted.
    std::string text;
    for (const auto& [module, mode] : overrides) {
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
    v.destinationRelativePath = gj::string(j, "destinationRelativePath");
    v.componentID = componentFrom(j, "componentID");
    v.componentVersion = gj::string(j, "componentVersion");
    v.sourceRelativePath = gj::string(j, "sourceRelativePath");
    v.byteCount = gj::integer(j, "byteCount");
    v.sha256 = gj::string(j, "sha256");
}

void to_json(json& j, const GraphicsStackImplicitAbsentBaselineEvidence& v) {
    j = json{{"destinationRelativePath", v.destinationRelativePath},
             {"componentID", toString(v.componentID)},
             {"componentVersion", v.componentVersion},
             {"sha256", v.sha256}};
}

void from_json(const json& j, GraphicsStackImplicitAbsentBaselineEvidence& v) {
    v.destinationRelativePath = gj::string(j, "destinationRelativePath");
    v.componentID = componentFrom(j, "componentID");
    v.componentVersion = gj::string(j, "componentVersion");
    v.sha256 = gj::string(j, "sha256");
}

void to_json(json& j, const GraphicsStackActivationReceipt& v) {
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
    v.schemaVersion = static_cast<int>(gj::integer(j, "schemaVersion"));
    v.stack = parse<GraphicsStack>(gj::string(j, "stack"));
    v.activatedAt = gj::string(j, "activatedAt");
    v.fingerprint = gj::string(j, "fingerprint");
    v.files.clear();
    for (const auto& item : gj::array(j, "files")) v.files.push_back(item.get<GraphicsStackActivationFile>());
    const auto& overrides = gj::required(j, "requiredDLLOverrides");
    if (!overrides.is_object()) throw std::invalid_argument("the key \"requiredDLLOverrides\" is not an object");
    v.requiredDLLOverrides.clear();
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        if (!it->is_string()) throw std::invalid_argument("a DLL override mode is not a string");
        v.requiredDLLOverrides[it.key()] = parse<DLLOverrideMode>(it->get<std::string>());
    }
    v.implicitAbsentBaselineEvidence.clear();
    auto evidence = j.find("implicitAbsentBaselineEvidence");
    if (evidence != j.end() && !evidence->is_null()) {
        if (!evidence->is_array()) throw std::invalid_argument("the key \"implicitAbsentBaselineEvidence\" is not an array");
        for (const auto& item : *evidence)
            v.implicitAbsentBaselineEvidence.push_back(item.get<GraphicsStackImplicitAbsentBaselineEvidence>());
    }
}

} // namespace kw
