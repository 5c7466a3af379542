// JSON of the baseline index and the journal, the fingerprint and the per-stack overrides.

#include "GraphicsActivation/GraphicsActivationSupport.hpp"

#include "Foundation/JSONCoding.hpp"

#include <algorithm>

namespace fs = std::filesystem;
using nlohmann::json;

namespace kw::GraphicsStackActivator {

using namespace jsoncoding;

namespace {

// An empty optional leaves the key out instead of writing null. Call it after the object has been
// assigned to j, because that assignment replaces everything j held before.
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

// Destination is required, the other three fields are optional. The object check comes first
// because the lookups below work by key.
void from_json(const json& j, BaselineEntry& v) {
    expectObject(j, "");
    v.destinationRelativePath = requiredString(j, "destinationRelativePath");
    // Clears a count left in a reused entry; without this, a record lacking the key would keep the
    // old number. The optional strings need no reset, as they are assigned either way.
    v.originalByteCount.reset();
    if (const auto* count = optionalValue(j, "originalByteCount")) v.originalByteCount = asInt64(*count, "originalByteCount");
    v.originalSHA256 = optionalString(j, "originalSHA256");
    v.backupRelativePath = optionalString(j, "backupRelativePath");
}

// Entries are written in the order the index holds them; nothing is sorted here.
void to_json(json& j, const BaselineIndex& v) {
    json entries = json::array();
    for (const auto& entry : v.entries) entries.push_back(entry);
    j = json{{"schemaVersion", v.schemaVersion}, {"entries", entries}};
}

void from_json(const json& j, BaselineIndex& v) {
    expectObject(j, "");
    // The version is only read as a 32-bit integer here. Whether that version is supported is not
    // decided in this function.
    v.schemaVersion = asInt32(requiredValue(j, "schemaVersion"), "schemaVersion");
    v.entries = asRecordList<BaselineEntry>(requiredValue(j, "entries"), "entries");
}

// previouslyExisted is written explicitly, so a reader need not infer it from a missing
// previousSHA256.
void to_json(json& j, const TransactionTarget& v) {
    j = json{{"destinationRelativePath", v.destinationRelativePath}, {"previouslyExisted", v.previouslyExisted}};
    putOptional(j, "previousSHA256", v.previousSHA256);
    putOptional(j, "rollbackRelativePath", v.rollbackRelativePath);
    putOptional(j, "publishedSHA256", v.publishedSHA256);
}

// Does not cross-check the fields: a target with previouslyExisted true and no previousSHA256
// still parses, so code using the record has to handle that combination.
void from_json(const json& j, TransactionTarget& v) {
    expectObject(j, "");
    v.destinationRelativePath = requiredString(j, "destinationRelativePath");
    v.previouslyExisted = requiredBool(j, "previouslyExisted");
    v.previousSHA256 = optionalString(j, "previousSHA256");
    v.rollbackRelativePath = optionalString(j, "rollbackRelativePath");
    v.publishedSHA256 = optionalString(j, "publishedSHA256");
}

// The required fields go in as one object first, then the optional ones are added to it. The
// previous receipt and baseline each have an existence flag beside their optional rollback path.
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

// Required and optional keys must mirror to_json above. Making an optional key required would
// reject journals written while that value was unset.
void from_json(const json& j, TransactionJournal& v) {
    expectObject(j, "");
    v.schemaVersion = asInt32(requiredValue(j, "schemaVersion"), "schemaVersion");
    v.transactionID = requiredString(j, "transactionID");
    v.targetFingerprint = requiredString(j, "targetFingerprint");
    v.previousReceiptExisted = requiredBool(j, "previousReceiptExisted");
    v.previousReceiptRollbackRelativePath = optionalString(j, "previousReceiptRollbackRelativePath");
    v.previousBaselineExisted = requiredBool(j, "previousBaselineExisted");
    v.previousBaselineSHA256 = optionalString(j, "previousBaselineSHA256");
    v.previousBaselineRollbackRelativePath = optionalString(j, "previousBaselineRollbackRelativePath");
    v.targetBaselineSHA256 = requiredString(j, "targetBaselineSHA256");
    v.targets = asRecordList<TransactionTarget>(requiredValue(j, "targets"), "targets");
}

// The legacy receipt archiving reads its bytes from this same place, so both must change together.
fs::path receiptURL(const Bottle& bottle) { return graphicsFolder(bottle) / "activation.json"; }

// Modules not named for a stack are simply absent from the map, so nothing is said about them. For
// example, dxvk yields five entries and none for d3d12.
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
        // dxgi is added apart from the other two because it needs a different mode: the result has
        // d3d10core and d3d11 as native first, and dxgi as builtin.
        auto result = all({"d3d10core", "d3d11"}, DLLOverrideMode::nativeThenBuiltin);
        result["dxgi"] = DLLOverrideMode::builtin;
        return result;
    }
    case GraphicsStack::vkd3d:
        return all({"d3d12", "d3d12core", "dxgi"}, DLLOverrideMode::nativeThenBuiltin);
    // A stack without a case above has no activator, so it fails here rather than getting an empty
    // override map.
    default:
        throw GraphicsStackActivatorError::unsupportedStack(toString(stack));
    }
}

// Throws for unsupported stacks too, since it encodes whatever requiredDLLOverrides returns.
std::string requiredWINEDLLOVERRIDES(GraphicsStack stack) {
    return GraphicsStackActivationReceipt::encodeDLLOverrides(requiredDLLOverrides(stack));
}

// Hashes a canonical text of the whole activation. The layout is a stored format: hasShape
// recomputes it for old receipts, so changing a separator, a field or the line order would make
// their recorded fingerprints stop matching.
std::string fingerprint(GraphicsStack stack, const std::vector<GraphicsStackActivationFile>& filesIn,
                        const std::map<std::string, DLLOverrideMode>& overrides,
                        const std::vector<GraphicsStackImplicitAbsentBaselineEvidence>& evidenceIn,
                        int schemaVersion) {
    // Sorted copies make the result independent of the order in which the caller lists files with
    // distinct destinations, and leave the caller's vectors untouched.
    auto files = filesIn;
    std::stable_sort(files.begin(), files.end(),
                     [](const auto& a, const auto& b) { return a.destinationRelativePath < b.destinationRelativePath; });
    auto evidence = evidenceIn;
    std::stable_sort(evidence.begin(), evidence.end(),
                     [](const auto& a, const auto& b) { return a.destinationRelativePath < b.destinationRelativePath; });
    // Lines are joined by a newline placed in front of each one, so the text has none at the end.
    // With schemaVersion 1 it begins "schema=1", followed by the stack line.
    std::string text = "schema=" + std::to_string(schemaVersion) + "\nstack=" + toString(stack);
    for (const auto& f : files)
        text += "\nfile=" + f.destinationRelativePath + "|" + toString(f.componentID) + "|" + f.componentVersion + "|" +
                f.sourceRelativePath + "|" + std::to_string(f.byteCount) + "|" + f.sha256;
    // Empty evidence adds no line at all, so such an activation hashes only schema, stack, files
    // and overrides.
    for (const auto& e : evidence)
        text += "\nimplicit-absent=" + e.destinationRelativePath + "|" + toString(e.componentID) + "|" +
                e.componentVersion + "|" + e.sha256;
    text += "\noverrides=" + GraphicsStackActivationReceipt::encodeDLLOverrides(overrides);
    return dataSHA256(text);
}

} // namespace kw::GraphicsStackActivator
