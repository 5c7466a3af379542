/*
 * Converts the records of a routing transaction to and from JSON: the receipt of an applied plan,
 * and the checkpoint manifest with its registry snapshots. Encoders write required fields
 * unconditionally and optional ones only when set; decoders read the same keys and throw on a
 * missing or mistyped required value. Receipt and manifest share one schema reader, while nested
 * routes and snapshots go through their own converters. Decoding proves types only, not that the
 * contents agree with each other or with the registry.
 */
#include "GraphicsRouting/GraphicsExecutableRoutingReceipt.hpp"

#include "Foundation/JSONCoding.hpp"

namespace kw {

using namespace jsoncoding;
namespace {

// A schema number this build cannot know stays unknown instead of wrapping onto a known one.
int schemaNumber(const nlohmann::json& in) {
    const std::int64_t schema = asInt64(requiredValue(in, "schemaVersion"), "schemaVersion");
    // Accepts 0 to 1,000,000 unchanged, so 1 stays 1, while 1,000,001 and negative numbers come
    // back as -1. Decoding itself does not fail on an unknown schema; the caller has to compare
    // the number.
    return schema >= 0 && schema <= 1'000'000 ? static_cast<int>(schema) : -1;
}

} // namespace

void to_json(nlohmann::json& out, const GraphicsExecutableRoutingReceipt& receipt) {
    out = nlohmann::json::object();
    out["schemaVersion"] = receipt.schemaVersion;
    out["appliedAt"] = receipt.appliedAt;
    // The app ID, stack, client and routes that feed the fingerprint are stored beside it, so it
    // can be recomputed from the receipt alone. The plan's title is not kept.
    out["planFingerprint"] = receipt.planFingerprint;
    out["steamAppID"] = receipt.steamAppID;
    out["selectedGameStack"] = toString(receipt.selectedGameStack);
    if (receipt.clientExecutable) out["clientExecutable"] = *receipt.clientExecutable;
    out["checkpointID"] = receipt.checkpointID;
    auto routes = nlohmann::json::array();
    // Each route is encoded by its own to_json, so receipts and plans share one route format; a
    // change there alters both.
    for (const auto& route : receipt.routes) routes.push_back(route);
    out["routes"] = routes;
}

// Fields are assigned one by one, so a throw midway leaves the receipt partly filled and not fit
// for use.
void from_json(const nlohmann::json& in, GraphicsExecutableRoutingReceipt& receipt) {
    expectObject(in, "");
    receipt.schemaVersion = schemaNumber(in);
    receipt.appliedAt = asString(requiredValue(in, "appliedAt"), "appliedAt");
    receipt.planFingerprint = asString(requiredValue(in, "planFingerprint"), "planFingerprint");
    receipt.steamAppID = asInt64(requiredValue(in, "steamAppID"), "steamAppID");
    receipt.selectedGameStack = asId<GraphicsStack>(requiredValue(in, "selectedGameStack"), "selectedGameStack");
    // An absent client yields an empty optional, which also overwrites a value left in a reused
    // object.
    receipt.clientExecutable = optionalString(in, "clientExecutable");
    receipt.checkpointID = asString(requiredValue(in, "checkpointID"), "checkpointID");
    receipt.routes = asRecordList<GraphicsExecutableRoute>(requiredValue(in, "routes"), "routes");
}

namespace GraphicsExecutableRouter {

// These converters sit in the same namespace as their types because nlohmann::json finds them by
// argument-dependent lookup.
void to_json(nlohmann::json& out, const RegistrySnapshot& snapshot) {
    out = nlohmann::json::object();
    out["executable"] = snapshot.executable;
    out["registryKey"] = snapshot.registryKey;
    out["existed"] = snapshot.existed;
    // A key that did not exist has no export, so the file name and hash are left out instead of
    // being written as empty strings.
    if (snapshot.exportFile) out["exportFile"] = *snapshot.exportFile;
    if (snapshot.exportSHA256) out["exportSHA256"] = *snapshot.exportSHA256;
}

void from_json(const nlohmann::json& in, RegistrySnapshot& snapshot) {
    expectObject(in, "");
    snapshot.executable = asString(requiredValue(in, "executable"), "executable");
    snapshot.registryKey = asString(requiredValue(in, "registryKey"), "registryKey");
    // Required even when false, so a missing flag is a decoding error and is not mistaken for a
    // key that was absent. Its agreement with the two export fields is not checked here.
    snapshot.existed = asBool(requiredValue(in, "existed"), "existed");
    snapshot.exportFile = optionalString(in, "exportFile");
    snapshot.exportSHA256 = optionalString(in, "exportSHA256");
}

void to_json(nlohmann::json& out, const RoutingCheckpointManifest& manifest) {
    out = nlohmann::json::object();
    out["schemaVersion"] = manifest.schemaVersion;
    out["checkpointID"] = manifest.checkpointID;
    out["createdAt"] = manifest.createdAt;
    out["planFingerprint"] = manifest.planFingerprint;
    auto snapshots = nlohmann::json::array();
    // The array keeps the vector's order, with the bottle-wide key ahead of the routes.
    for (const auto& snapshot : manifest.snapshots) snapshots.push_back(snapshot);
    out["snapshots"] = snapshots;
}

void from_json(const nlohmann::json& in, RoutingCheckpointManifest& manifest) {
    expectObject(in, "");
    manifest.schemaVersion = schemaNumber(in);
    manifest.checkpointID = asString(requiredValue(in, "checkpointID"), "checkpointID");
    manifest.createdAt = asString(requiredValue(in, "createdAt"), "createdAt");
    manifest.planFingerprint = asString(requiredValue(in, "planFingerprint"), "planFingerprint");
    manifest.snapshots = asRecordList<RegistrySnapshot>(requiredValue(in, "snapshots"), "snapshots");
}

} // namespace GraphicsExecutableRouter

} // namespace kw
