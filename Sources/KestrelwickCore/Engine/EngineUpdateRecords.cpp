/*
 * Converts the updater's records to and from JSON text. Each decode parses the whole text, insists
 * on an object at the top and pulls the fields out through the typed helpers, so a failure throws
 * before any record is returned. Each encode fixes its key order by the JSON type it picks:
 * insertion order for the manifest and the journals, sorted keys for the state file.
 */
#include "Engine/EngineUpdateRecords.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace kw {

using nlohmann::json;
using nlohmann::ordered_json;
namespace jc = jsoncoding;

namespace {

// Valid JSON is not enough: a text such as [] parses and is then stopped by expectObject.
json parsedObject(const std::string& bytes) {
    json value = json::parse(bytes);
    jc::expectObject(value, "");
    return value;
}

std::string requiredString(const json& object, const std::string& key) {
    return jc::asString(jc::requiredValue(object, key), key);
}

int64_t requiredInt(const json& object, const std::string& key) {
    return jc::asInt64(jc::requiredValue(object, key), key);
}

// The braces fill EngineUpdateSlot by position, so their order must follow its fields; version and
// revision are both strings, and swapping them would still compile.
EngineUpdateSlot slotFrom(const json& object, const std::string& key) {
    jc::expectObject(object, key);
    return {requiredInt(object, "build"), requiredString(object, "version"), requiredString(object, "revision"),
            requiredInt(object, "minimumAppBuild")};
}

// The order written here has no effect: plain json sorts, giving build, minimumAppBuild, revision,
// version.
json slotJSON(const EngineUpdateSlot& slot) {
    return json{{"build", slot.build},
                {"version", slot.version},
                {"revision", slot.revision},
                {"minimumAppBuild", slot.minimumAppBuild}};
}

} // namespace

// Checks presence and JSON type only. A negative build or an unknown channel decodes without
// complaint, so judging the values is left to the caller.
EngineUpdateManifest EngineUpdateManifest::decode(const std::string& bytes) {
    const json object = parsedObject(bytes);
    EngineUpdateManifest manifest;
    manifest.schemaVersion = requiredInt(object, "schemaVersion");
    manifest.channel = requiredString(object, "channel");
    manifest.build = requiredInt(object, "build");
    manifest.version = requiredString(object, "version");
    manifest.revision = requiredString(object, "revision");
    manifest.url = requiredString(object, "url");
    manifest.sha256 = requiredString(object, "sha256");
    manifest.compressedSize = requiredInt(object, "compressedSize");
    manifest.minimumAppBuild = requiredInt(object, "minimumAppBuild");
    manifest.releasedAt = requiredString(object, "releasedAt");
    return manifest;
}

// The order of these assignments is the order of the bytes. A signature covers exact bytes, so
// moving a line would give text that an earlier signature no longer matches.
std::string EngineUpdateManifest::encode() const {
    ordered_json object;
    object["schemaVersion"] = schemaVersion;
    object["channel"] = channel;
    object["build"] = build;
    object["version"] = version;
    object["revision"] = revision;
    object["url"] = url;
    object["sha256"] = sha256;
    object["compressedSize"] = compressedSize;
    object["minimumAppBuild"] = minimumAppBuild;
    object["releasedAt"] = releasedAt;
    return object.dump();
}

EngineUpdateState EngineUpdateState::decode(const std::string& bytes) {
    const json object = parsedObject(bytes);
    EngineUpdateState state;
    state.active = slotFrom(jc::requiredValue(object, "active"), "active");
    // Absent is fine, malformed is not: a "previous" that lacks a field fails the whole decode
    // instead of being dropped.
    if (const json* previous = jc::optionalValue(object, "previous")) state.previous = slotFrom(*previous, "previous");
    state.appliedAt = requiredString(object, "appliedAt");
    return state;
}

std::string EngineUpdateState::encode() const {
    json object; // nlohmann's default object keeps its keys sorted
    object["active"] = slotJSON(active);
    if (previous) object["previous"] = slotJSON(*previous);
    object["appliedAt"] = appliedAt;
    return object.dump(2) + "\n";
}

EnginePendingTransaction EnginePendingTransaction::decode(const std::string& bytes) {
    const json object = parsedObject(bytes);
    // Filled by position; both are strings, so a swap would silently reverse the direction of the
    // transaction.
    return {requiredString(object, "fromRevision"), requiredString(object, "toRevision")};
}

std::string EnginePendingTransaction::encode() const {
    ordered_json object;
    object["fromRevision"] = fromRevision;
    object["toRevision"] = toRevision;
    return object.dump();
}

EnginePendingRollback EnginePendingRollback::decode(const std::string& bytes) {
    const json object = parsedObject(bytes);
    return {requiredString(object, "fromRevision"), requiredString(object, "toRevision"),
            requiredString(object, "swapName")};
}

std::string EnginePendingRollback::encode() const {
    ordered_json object;
    object["fromRevision"] = fromRevision;
    object["toRevision"] = toRevision;
    object["swapName"] = swapName;
    return object.dump();
}

} // namespace kw
