/*
 * Builds, stores and reads back the JSON receipt of one game launch. make turns the profile, the
 * plan, the runtime and the replaceable Sources into plain strings; write passes that receipt
 * through encoded and puts the text at fileURL's path. decode is the counterpart of encoded: both
 * spell out the same keys by hand, so a key changed in one has to change in the other, and the
 * same holds for roleJSON and decodeRole.
 */
#include "LauncherDiagnostics/LaunchSupportReceipt.hpp"

#include "Compatibility/CompatProfile.hpp"
#include "Compatibility/LaunchPlan.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/SHA256.hpp"
#include "Wine/WineRuntime.hpp"

namespace kw {

namespace fs = std::filesystem;
using jsoncoding::json;

namespace {

// A role without an executable gets no "executable" key at all, not a null; decodeRole reads the
// missing key back as an empty optional.
json roleJSON(const LaunchSupportReceipt::Role& role) {
    json out = json::object();
    out["role"] = role.role;
    if (role.executable) out["executable"] = *role.executable;
    out["graphicsAPI"] = role.graphicsAPI;
    out["graphicsStack"] = role.graphicsStack;
    out["runtime"] = role.runtime;
    out["syncMode"] = role.syncMode;
    out["windowsVersion"] = role.windowsVersion;
    return out;
}

// The ids stay plain strings and are not matched against the launch vocabulary, so a receipt
// naming a stack or sync mode that this build does not know still decodes.
LaunchSupportReceipt::Role decodeRole(const json& value) {
    jsoncoding::expectObject(value, "roles");
    LaunchSupportReceipt::Role role;
    role.role = jsoncoding::requiredString(value, "role");
    role.executable = jsoncoding::optionalString(value, "executable");
    role.graphicsAPI = jsoncoding::requiredString(value, "graphicsAPI");
    role.graphicsStack = jsoncoding::requiredString(value, "graphicsStack");
    role.runtime = jsoncoding::requiredString(value, "runtime");
    role.syncMode = jsoncoding::requiredString(value, "syncMode");
    role.windowsVersion = jsoncoding::requiredString(value, "windowsVersion");
    return role;
}

} // namespace

// The digest covers the whole encoding, so a change in how profiles are encoded alters it just as
// a changed value does.
std::string LaunchSupportReceipt::profileDigest(const CompatProfile& profile) {
    // nlohmann's object is a sorted map, so dump() is the compact form with sorted keys.
    const json encoded = profile;
    return sha256::hex(encoded.dump());
}

LaunchSupportReceipt LaunchSupportReceipt::make(const CompatProfile& profile, const LaunchPlan& plan,
                                                const WineRuntime& runtime,
                                                const std::vector<LauncherHelperState>& launcherHelpers,
                                                const Sources& sources) {
    LaunchSupportReceipt receipt;
    receipt.profileSHA256 = profileDigest(profile);

    // An empty bundledProfile function falls back to the real catalog, while one that is set is
    // believed even when it answers none.
    const auto bundled = sources.bundledProfile ? sources.bundledProfile(profile.steamAppID)
                                                : CompatProfile::findBundled(profile.steamAppID);
    // The whole profile is compared, not just its app id: a catalog game with a single edited
    // field is reported as "generated-or-legacy", the same as a game the catalog does not list.
    receipt.profileSource = bundled && *bundled == profile ? "bundled-catalog" : "generated-or-legacy";

    receipt.createdAt = sources.now ? sources.now() : Clock::now();
    // Sources may carry an empty info function, and calling that would throw
    // std::bad_function_call. Here it counts as every key missing, which leads to the
    // "development" and "unknown" fallbacks below.
    const auto lookup = [&](const char* key) {
        return sources.info ? sources.info(key) : std::nullopt;
    };
    receipt.appVersion = lookup(shortVersionInfoKey).value_or("development");
    receipt.appBuild = lookup(buildVersionInfoKey).value_or("unknown");

    receipt.engineKind = toString(runtime.kind);
    receipt.engineVersion = runtime.version();
    receipt.strategy = toString(plan.strategy);
    receipt.sessionSyncMode = toString(plan.sessionSyncMode());
    // Role is filled by position, so the values must follow the order of its members. Nearly all
    // of them are strings, and two swapped ones would still compile and end up under each other's
    // key.
    for (const auto& rolePlan : plan.roles)
        receipt.roles.push_back({toString(rolePlan.role), rolePlan.executable, toString(rolePlan.graphicsAPI),
                                 toString(rolePlan.graphicsStack), toString(rolePlan.runtime),
                                 toString(rolePlan.syncMode), toString(rolePlan.windowsVersion)});
    receipt.launcherHelpers = launcherHelpers;
    receipt.steamAppID = profile.steamAppID;
    receipt.title = profile.title;
    return receipt;
}

fs::path LaunchSupportReceipt::fileURL(std::int64_t steamAppID) {
    return KWPaths::appSupport() / "Logs" / ("latest-launch-receipt-app" + std::to_string(steamAppID) + ".json");
}

fs::path LaunchSupportReceipt::write(const CompatProfile& profile, const LaunchPlan& plan, const WineRuntime& runtime,
                                     const std::vector<LauncherHelperState>& launcherHelpers,
                                     const Sources& sources) {
    // The receipt is complete before the folders and the file are touched, so a throw from make
    // comes ahead of any change this method makes to them.
    const LaunchSupportReceipt receipt = make(profile, plan, runtime, launcherHelpers, sources);
    KWPaths::ensureAll();
    const fs::path file = fileURL(receipt.steamAppID);
    writeFileAtomically(file, receipt.encoded());
    return file;
}

// Writes the object's own schemaVersion, not the current constant, so a decoded receipt keeps its
// number when encoded again. The order of the assignments does not matter, as the keys are sorted
// on output.
std::string LaunchSupportReceipt::encoded() const {
    json out = json::object();
    out["schemaVersion"] = schemaVersion;
    out["createdAt"] = iso8601::format(createdAt);
    out["steamAppID"] = steamAppID;
    out["title"] = title;
    out["appVersion"] = appVersion;
    out["appBuild"] = appBuild;
    out["engineKind"] = engineKind;
    out["engineVersion"] = engineVersion;
    out["profileSource"] = profileSource;
    out["profileSHA256"] = profileSHA256;
    out["strategy"] = strategy;
    out["sessionSyncMode"] = sessionSyncMode;
    // Created ahead of the loop so that a launch without roles still writes an empty list;
    // push_back alone would leave the key out, and decode requires it.
    out["roles"] = json::array();
    for (const auto& role : roles) out["roles"].push_back(roleJSON(role));
    out["launcherHelpers"] = json::array();
    for (const auto& helper : launcherHelpers) out["launcherHelpers"].push_back(helper);
    return jsoncoding::encodePrettySorted(out);
}

LaunchSupportReceipt LaunchSupportReceipt::decode(std::string_view text) {
    const json document = jsoncoding::parseDocument(text);
    jsoncoding::expectObject(document, "");
    LaunchSupportReceipt receipt;
    receipt.schemaVersion = jsoncoding::asInt32(jsoncoding::requiredValue(document, "schemaVersion"), "schemaVersion");
    const std::string created = jsoncoding::requiredString(document, "createdAt");
    const auto date = iso8601::parse(created);
    // By now the key is present and holds a string, so text that is no date is reported as
    // corrupted data and not as a type mismatch.
    if (!date) throw DecodingError(DecodingError::Case::dataCorrupted, "createdAt", "an ISO 8601 date");
    receipt.createdAt = *date;
    receipt.steamAppID = jsoncoding::requiredInt64(document, "steamAppID");
    receipt.title = jsoncoding::requiredString(document, "title");
    receipt.appVersion = jsoncoding::requiredString(document, "appVersion");
    receipt.appBuild = jsoncoding::requiredString(document, "appBuild");
    receipt.engineKind = jsoncoding::requiredString(document, "engineKind");
    receipt.engineVersion = jsoncoding::requiredString(document, "engineVersion");
    receipt.profileSource = jsoncoding::requiredString(document, "profileSource");
    receipt.profileSHA256 = jsoncoding::requiredString(document, "profileSHA256");
    receipt.strategy = jsoncoding::requiredString(document, "strategy");
    receipt.sessionSyncMode = jsoncoding::requiredString(document, "sessionSyncMode");
    const json& roles = jsoncoding::requiredValue(document, "roles");
    // The check has to come before the loop: nlohmann iterates a null as if it were empty and an
    // object by its values, so a null would otherwise pass as a launch with no roles.
    if (!roles.is_array()) throw DecodingError(DecodingError::Case::typeMismatch, "roles", "an array");
    for (const auto& role : roles) receipt.roles.push_back(decodeRole(role));
    receipt.launcherHelpers =
        jsoncoding::asRecordList<LauncherHelperState>(jsoncoding::requiredValue(document, "launcherHelpers"),
                                                      "launcherHelpers");
    return receipt;
}

} // namespace kw
