// JSON of the baseline index and the journal, the fingerprint and the per-stack overrides.

#include "GraphicsActivation/GraphicsActivationJSON.hpp"
#include "GraphicsActivation/GraphicsActivationSupport.hpp"

#include <algorithm>

namespace fs = std::filesystem;
using nlohmann::json;

namespace kw::GraphicsStackActivator {

namespace gj = graphics_json;

namespace {

void putOptional(json& j, const char* key, const std::optional<std::string>& value) {
    if (value) j[key] = *value;
}

} // namespace

void to_json(json& j, const BaselineEntry& v) {
    j = json{{"destinationRelativePath", v.destinationRelativePath}};
    if (v.originalByteCount) j["originalByteCount"] = *v.originalByteCount;
    putOptional(j, "originalSHA256", v.originalSHA256);
    putOptional(j, "backupRelativePath", v.backupRelativePath);
}

void from_json(const json& j, BaselineEntry& v) {
    v.destinationRelativePath = gj::string(j, "destinationRelativePath");
    v.originalByteCount = gj::optionalInteger(j, "originalByteCount");
    v.originalSHA256 = gj::optionalString(j, "originalSHA256");
    v.backupRelativePath = gj::optionalString(j, "backupRelativePath");
}

void to_json(json& j, const BaselineIndex& v) {
    json entries = json::array();
    for (const auto& entry : v.entries) entries.push_back(entry);
    j = json{{"schemaVersion", v.schemaVersion}, {"entries", entries}};
}

void from_json(const json& j, BaselineIndex& v) {
    v.schemaVersion = static_cast<int>(gj::integer(j, "schemaVersion"));
    v.entries.clear();
    for (const auto& item : gj::array(j, "entries")) v.entries.push_back(item.get<BaselineEntry>());
}

void to_json(json& j, const TransactionTarget& v) {
    j = json{{"destinationRelativePath", v.destinationRelativePath}, {"previouslyExisted", v.previouslyExisted}};
    putOptional(j, "previousSHA256", v.previousSHA256);
    putOptional(j, "rollbackRelativePath", v.rollbackRelativePath);
    putOptional(j, "publishedSHA256", v.publishedSHA256);
}

void from_json(const json& j, TransactionTarget& v) {
    v.destinationRelativePath = gj::string(j, "destinationRelativePath");
    v.previouslyExisted = gj::boolean(j, "previouslyExisted");
    v.previousSHA256 = gj::optionalString(j, "previousSHA256");
    v.rollbackRelativePath = gj::optionalString(j, "rollbackRelativePath");
    v.publishedSHA256 = gj::optionalString(j, "publishedSHA256");
}

void to_json(json& j, const TransactionJournal& v) {
    json targets = json::array();
    for (const auto& target : v.targets) targets.push_back(target);
    j = json{{"schemaVersion", v.schemaVersion},
             {"transactionID", v.transactionID},
             {"targetFingerprint", v.targetFingerprint},
             {"previousReceiptExisted", v.previousReceiptExisted},
             {"previousBaselineExisted", v.previousBaselineExisted},
             {"targetBaselineSHA256", v.targetBaselineSHA256},
             {"targets", targets}};
    putOptional(j, "previousReceiptRollbackRelativePath", v.previousReceiptRollbackRelativePath);
    putOptional(j, "previousBaselineSHA256", v.previousBaselineSHA256);
    putOptional(j, "previousBaselineRollbackRelativePath", v.previousBaselineRollbackRelativePath);
}

void from_json(const json& j, TransactionJournal& v) {
    v.schemaVersion = static_cast<int>(gj::integer(j, "schemaVersion"));
    v.transactionID = gj::string(j, "transactionID");
    v.targetFingerprint = gj::string(j, "targetFingerprint");
    v.previousReceiptExisted = gj::boolean(j, "previousReceiptExisted");
    v.previousReceiptRollbackRelativePath = gj::optionalString(j, "previousReceiptRollbackRelativePath");
    v.previousBaselineExisted = gj::boolean(j, "previousBaselineExisted");
    v.previousBaselineSHA256 = gj::optionalString(j, "previousBaselineSHA256");
    v.previousBaselineRollbackRelativePath = gj::optionalString(j, "previousBaselineRollbackRelativePath");
    v.targetBaselineSHA256 = gj::string(j, "targetBaselineSHA256");
    v.targets.clear();
    for (const auto& item : gj::array(j, "targets")) v.targets.push_back(item.get<TransactionTarget>());
}

fs::path receiptURL(const Bottle& bottle) { return graphicsFolder(bottle) / "activation.json"; }

std::map<std::string, DLLOverrideMode> requiredDLLOverrides(GraphicsStack stack) {
    auto all = [](std::initializer_list<const char*> modules, DLLOverrideMode mode) {
        std::map<std::string, DLLOverrideMode> result;
        for (const char* module : modules) result[module] = mode;
        return result;
    };
    switch (stack) {
    case GraphicsStack::dxmt:
        return all({"d3d8", "d3d9", "d3d10core", "d3d11", "d3d12", "d3d12core", "dxgi"}, DLLOverrideMode::builtin);
    case GraphicsStack::dxvk:
        return all({"d3d8", "d3d9", "d3d10core", "d3d11", "dxgi"}, DLLOverrideMode::nativeThenBuiltin);
    case GraphicsStack::dxvkMacOS: {
        auto result = all({"d3d10core", "d3d11"}, DLLOverrideMode::nativeThenBuiltin);
        result["dxgi"] = DLLOverrideMode::builtin;
        return result;
    }
    case GraphicsStack::vkd3d:
        return all({"d3d12", "d3d12core", "dxgi"}, DLLOverrideMode::nativeThenBuiltin);
    default:
        throw GraphicsStackActivatorError::unsupportedStack(toString(stack));
    }
}

std::string requiredWINEDLLOVERRIDES(GraphicsStack stack) {
    return GraphicsStackActivationReceipt::encodeDLLOverrides(requiredDLLOverrides(stack));
}

std::string fingerprint(GraphicsStack stack, const std::vector<GraphicsStackActivationFile>& filesIn,
                        const std::map<std::string, DLLOverrideMode>& overrides,
                        const std::vector<GraphicsStackImplicitAbsentBaselineEvidence>& evidenceIn,
                        int schemaVersion) {
    auto files = filesIn;
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.destinationRelativePath < b.destinationRelativePath; });
    auto evidence = evidenceIn;
    std::stable_sort(evidence.begin(), evidence.end(),
                     [](const auto& a, const auto& b) { return a.destinationRelativePath < b.destinationRelativePath; });
    std::string text = "schema=" + std::to_string(schemaVersion) + "\nstack=" + toString(stack);
    for (const auto& f : files)
        text += "\nfile=" + f.destinationRelativePath + "|" + toString(f.componentID) + "|" + f.componentVersion + "|" +
                f.sourceRelativePath + "|" + std::to_string(f.byteCount) + "|" + f.sha256;
    for (const auto& e : evidence)
        text += "\nimplicit-absent=" + e.destinationRelativePath + "|" + toString(e.componentID) + "|" +
                e.componentVersion + "|" + e.sha256;
    text += "\noverrides=" + GraphicsStackActivationReceipt::encodeDLLOverrides(overrides);
    return dataSHA256(text);
}

} // namespace kw::GraphicsStackActivator
