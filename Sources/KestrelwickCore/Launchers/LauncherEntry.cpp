/*
 * Creates launcher records with their defaults and turns them and their games into JSON and back.
 * Reading runs from decodeLauncherEntry through from_json, where each field is checked for its
 * shape as it is taken and the first bad one throws. Writing takes the opposite path through
 * to_json and leaves out optional values that are absent. Creation times count seconds from 2001
 * in memory and in the stored text alike, so they pass through unconverted.
 */
#include "Launchers/LauncherEntry.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Foundation/UUID.hpp"

#include <chrono>
#include <cmath>

namespace kw {

using namespace jsoncoding;

KW_VOCABULARY_JSON_BODY(LegacyLauncherEnvironment)

namespace {

// Seconds from 1970-01-01 to 2001-01-01, both UTC.
constexpr double referenceDateOffset = 978307200;

// Returns the canonical spelling and not the text as written, because ids are compared as plain
// strings, for example in isLegacyEpic.
std::string asUUID(const json& value, const std::string& key) {
    const std::string text = asString(value, key);
    if (auto canonical = canonicalUUIDString(text)) return *canonical;
    throw DecodingError(DecodingError::Case::dataCorrupted, key, "the text is not a UUID.");
}

double asDate(const json& value, const std::string& key) {
    // Whole and fractional JSON numbers both pass; a date written as text is a type mismatch.
    if (!value.is_number()) throw DecodingError(DecodingError::Case::typeMismatch, key, "a number");
    const double seconds = value.get<double>();
    // A number too large for a double reads as infinity, which no date is and no record can store.
    if (!std::isfinite(seconds)) throw DecodingError(DecodingError::Case::dataCorrupted, key, "the date is out of range.");
    return seconds;
}

} // namespace

// Epic starts with dxmt, the component requiredComponents asks for with that kind whatever
// `graphics` says.
LauncherEntry::LauncherEntry(std::string id, std::string name, LauncherKind kind)
    : id(std::move(id)), name(std::move(name)), kind(kind),
      graphics(kind == LauncherKind::epic ? GraphicsStack::dxmt : GraphicsStack::wineD3D), createdAt(now()) {}

// All three must agree: the fixed id without the marker, or the marker under another id, is an
// ordinary record.
bool LauncherEntry::isLegacyEpic() const {
    return id == legacyEpicLauncherID && kind == LauncherKind::epic && legacyEnvironment.has_value();
}

// The system clock counts from 1970, so the offset is taken off: 2001-01-02 00:00 UTC is 978393600
// there and 86400 here.
double LauncherEntry::now() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count() - referenceDateOffset;
}

// The two discovery fields are not written, so a game that had them set does not compare equal
// after a round trip.
void to_json(json& out, const LauncherGame& game) {
    out = json::object();
    out["id"] = game.id;
    out["name"] = game.name;
    out["executable"] = game.executable;
}

void from_json(const json& object, LauncherGame& game) {
    expectObject(object, "");
    // Resets the discovery fields too, so values from an earlier use of the object do not survive
    // the reading.
    game = LauncherGame{};
    game.id = asUUID(requiredValue(object, "id"), "id");
    game.name = requiredString(object, "name");
    game.executable = requiredString(object, "executable");
}

void to_json(json& out, const LauncherEntry& entry) {
    out = json::object();
    out["id"] = entry.id;
    out["name"] = entry.name;
    out["kind"] = entry.kind;
    if (entry.executable) out["executable"] = *entry.executable;
    out["arguments"] = entry.arguments;
    out["graphics"] = entry.graphics;
    if (entry.clientGraphicsOverride) out["clientGraphicsOverride"] = *entry.clientGraphicsOverride;
    out["createdAt"] = entry.createdAt;
    if (entry.installerSHA256) out["installerSHA256"] = *entry.installerSHA256;
    if (entry.installerExitCode) out["installerExitCode"] = *entry.installerExitCode;
    out["installationPending"] = entry.installationPending;
    if (entry.lastAction) out["lastAction"] = *entry.lastAction;
    if (entry.pendingInstallerStarted) out["pendingInstallerStarted"] = true;
    // An empty list is written as an empty array while an absent one writes no key, which keeps
    // the two apart in the stored text.
    if (entry.games) out["games"] = *entry.games;
    if (entry.legacyEnvironment) out["legacyEnvironment"] = *entry.legacyEnvironment;
    if (entry.legacyRuntimeBin) out["legacyRuntimeBin"] = *entry.legacyRuntimeBin;
}

void from_json(const json& object, LauncherEntry& entry) {
    expectObject(object, "");
    // Fields are gathered in a local record and moved over at the end, so a throw on the way
    // leaves the caller's entry as it was.
    LauncherEntry out;
    out.id = asUUID(requiredValue(object, "id"), "id");
    out.name = requiredString(object, "name");
    out.kind = requiredId<LauncherKind>(object, "kind");
    out.executable = optionalString(object, "executable");
    out.arguments = asStringList(requiredValue(object, "arguments"), "arguments");
    out.graphics = requiredId<GraphicsStack>(object, "graphics");
    out.clientGraphicsOverride = optionalId<GraphicsStack>(object, "clientGraphicsOverride");
    out.createdAt = asDate(requiredValue(object, "createdAt"), "createdAt");
    out.installerSHA256 = optionalString(object, "installerSHA256");
    // The code is signed: runInstaller stores a Windows code with the top bit set as a negative
    // number, 0xFFFFFFFF as -1.
    if (const auto* code = optionalValue(object, "installerExitCode")) out.installerExitCode = asInt32(*code, "installerExitCode");
    out.installationPending = requiredBool(object, "installationPending");
    out.lastAction = optionalString(object, "lastAction");
    // Without the key the field keeps its default, false.
    if (const auto* started = optionalValue(object, "pendingInstallerStarted"))
        out.pendingInstallerStarted = asBool(*started, "pendingInstallerStarted");
    if (const auto* games = optionalValue(object, "games")) out.games = asRecordList<LauncherGame>(*games, "games");
    out.legacyEnvironment = optionalId<LegacyLauncherEnvironment>(object, "legacyEnvironment");
    out.legacyRuntimeBin = optionalString(object, "legacyRuntimeBin");
    entry = std::move(out);
}

// Keys are sorted here, so the order of assignments in to_json does not affect the text.
std::string encodeLauncherEntry(const LauncherEntry& entry) { return encodePrettySorted(json(entry)); }

LauncherEntry decodeLauncherEntry(std::string_view text) { return decodeDocument<LauncherEntry>(text); }

} // namespace kw
