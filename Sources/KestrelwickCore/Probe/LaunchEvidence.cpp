/*
 * Builds termination values and converts launch evidence to and from JSON. ObservedLaunchEvidence
 * is the outermost record and reaches its parts, the backend identity, loaded components,
 * termination and provenance, through their own overloads. A termination is stored under its case
 * name, which ties the table of names to the order of the enum. Readers assign fields as they go,
 * so a DecodingError part way through leaves the target partly updated.
 */
#include "Probe/LaunchEvidence.hpp"

#include "Foundation/ISO8601.hpp"
#include "Foundation/JSONCoding.hpp"

#include <array>
#include <string_view>

namespace kw {

using namespace jsoncoding;

KW_VOCABULARY_JSON_BODY(ProbeObservation)

LaunchTermination LaunchTermination::running() {
    // Starting from the default value keeps the payload members at 0 and empty. Equality compares
    // them in every case, so a stray payload would make two running values differ.
    LaunchTermination termination;
    termination.kind_ = Case::running;
    return termination;
}

LaunchTermination LaunchTermination::exited(std::int32_t code) {
    LaunchTermination termination;
    termination.kind_ = Case::exited;
    termination.exitCode_ = code;
    return termination;
}

LaunchTermination LaunchTermination::crashed(CrashEvidence evidence) {
    LaunchTermination termination;
    termination.kind_ = Case::crashed;
    termination.crash_ = std::move(evidence);
    return termination;
}

namespace {

std::string dateText(LaunchEvidenceProvenance::Clock::time_point time) { return iso8601::formatWithNanoseconds(time); }

// Fails in two ways: asString deals with a value that is not text, and an empty parse result
// becomes a dataCorrupted error. The key names the field in that error; for a list of dates it is
// the key of the list.
LaunchEvidenceProvenance::Clock::time_point asDate(const nlohmann::json& value, const std::string& key) {
    if (const auto date = iso8601::parse(asString(value, key))) return *date;
    throw DecodingError(DecodingError::Case::dataCorrupted, key, "the text is not an ISO 8601 date.");
}

// Indexed by the numeric value of LaunchTermination::Case when writing and cast back to it when
// reading, so the order must match the enum: index 2 is "exited" in both. Reordering only one of
// them would still compile but change what written terminations mean.
constexpr std::array<std::string_view, 4> terminationCases{"unknown", "running", "exited", "crashed"};

} // namespace

void to_json(nlohmann::json& json, const LoadedComponentEvidence& value) {
    json = nlohmann::json{{"module", value.module}};
    if (value.componentIdentifier) json["componentIdentifier"] = *value.componentIdentifier;
    if (value.sha256) json["sha256"] = *value.sha256;
}

void from_json(const nlohmann::json& json, LoadedComponentEvidence& value) {
    value.componentIdentifier = optionalString(json, "componentIdentifier");
    value.module = requiredString(json, "module");
    value.sha256 = optionalString(json, "sha256");
}

void to_json(nlohmann::json& json, const CrashEvidence& value) {
    // An explicit object, so that evidence with neither code nor reason is written as {} and not
    // as null.
    json = nlohmann::json::object();
    if (value.code) json["code"] = *value.code;
    if (value.reason) json["reason"] = *value.reason;
}

void from_json(const nlohmann::json& json, CrashEvidence& value) {
    value.code = optionalString(json, "code");
    value.reason = optionalString(json, "reason");
}

void to_json(nlohmann::json& json, const LaunchTermination& value) {
    using Case = LaunchTermination::Case;
    nlohmann::json payload = nlohmann::json::object();
    // The accessors do not check the case, so each payload is read only in its own one. An exit
    // with code 3 becomes {"exited": {"code": 3}}, while unknown and running keep the empty
    // object.
    if (value.kind() == Case::exited) payload["code"] = value.exitCode();
    if (value.kind() == Case::crashed) payload["_0"] = value.crash();
    json = oneKeyCase(terminationCases[static_cast<std::size_t>(value.kind())], std::move(payload));
}

void from_json(const nlohmann::json& json, LaunchTermination& value) {
    using Case = LaunchTermination::Case;
    const auto one = asOneKeyCase(json, "termination", terminationCases);
    // The index is a position in terminationCases, so the cast relies on that table following the
    // enum. Each branch assigns a whole new value, and no payload from the target's earlier case
    // remains.
    switch (static_cast<Case>(one.index)) {
    case Case::unknown: value = LaunchTermination::unknown(); return;
    case Case::running: value = LaunchTermination::running(); return;
    case Case::exited: value = LaunchTermination::exited(asInt32(requiredValue(one.payload, "code"), "code")); return;
    case Case::crashed: value = LaunchTermination::crashed(requiredRecord<CrashEvidence>(one.payload, "_0")); return;
    }
}

void to_json(nlohmann::json& json, const LaunchEvidenceProvenance& value) {
    nlohmann::json samples = nlohmann::json::array();
    // Samples keep their stored order, because equality compares the vectors element by element.
    for (const auto time : value.renderedFrameSampleTimestamps) samples.push_back(dateText(time));
    json = nlohmann::json{
        {"collectorIdentifier", value.collectorIdentifier},
        {"collectorVersion", value.collectorVersion},
        {"sessionIdentifier", value.sessionIdentifier.uuidString()},
        {"processIdentifier", value.processIdentifier},
        {"executablePath", value.executablePath},
        {"executableSHA256", value.executableSHA256},
        {"observationStartedAt", dateText(value.observationStartedAt)},
        {"observationEndedAt", dateText(value.observationEndedAt)},
        {"renderedFrameSampleTimestamps", std::move(samples)},
    };
}

void from_json(const nlohmann::json& json, LaunchEvidenceProvenance& value) {
    value.collectorIdentifier = requiredString(json, "collectorIdentifier");
    value.collectorVersion = requiredInt64(json, "collectorVersion");
    const auto session = UUID::parse(requiredString(json, "sessionIdentifier"));
    // An empty parse result becomes a DecodingError, so that bad text fails like every other
    // unreadable field.
    if (!session)
        throw DecodingError(DecodingError::Case::dataCorrupted, "sessionIdentifier", "the text is not a UUID.");
    value.sessionIdentifier = *session;
    value.processIdentifier = asInt32(requiredValue(json, "processIdentifier"), "processIdentifier");
    value.executablePath = requiredString(json, "executablePath");
    value.executableSHA256 = requiredString(json, "executableSHA256");
    value.observationStartedAt = asDate(requiredValue(json, "observationStartedAt"), "observationStartedAt");
    value.observationEndedAt = asDate(requiredValue(json, "observationEndedAt"), "observationEndedAt");
    const auto& samples = requiredValue(json, "renderedFrameSampleTimestamps");
    // A range-for over nlohmann::json also runs over objects and single values, so without this
    // check a lone date string would be read as a list of one sample.
    if (!samples.is_array())
        throw DecodingError(DecodingError::Case::typeMismatch, "renderedFrameSampleTimestamps", "an array");
    // The target may already hold samples, and push_back would add the new ones behind them.
    value.renderedFrameSampleTimestamps.clear();
    value.renderedFrameSampleTimestamps.reserve(samples.size());
    for (const auto& sample : samples)
        value.renderedFrameSampleTimestamps.push_back(asDate(sample, "renderedFrameSampleTimestamps"));
}

void to_json(nlohmann::json& json, const ObservedLaunchEvidence& value) {
    json = nlohmann::json{
        {"loadedComponents", value.loadedComponents},
        {"reachedGame", value.reachedGame},
        {"renderedFrame", value.renderedFrame},
        {"termination", value.termination},
    };
    // Absence carries meaning: the receipt gives a missing backend and missing provenance a
    // rejection reason each, so neither is replaced by a default record.
    if (value.backendIdentity) json["backendIdentity"] = *value.backendIdentity;
    if (value.provenance) json["provenance"] = *value.provenance;
}

void from_json(const nlohmann::json& json, ObservedLaunchEvidence& value) {
    value.backendIdentity = optionalRecord<LaunchBackendIdentity>(json, "backendIdentity");
    value.loadedComponents =
        asRecordList<LoadedComponentEvidence>(requiredValue(json, "loadedComponents"), "loadedComponents");
    // Both observations must be present. A collector that does not know writes "unknown"; leaving
    // the key out throws.
    value.reachedGame = requiredId<ProbeObservation>(json, "reachedGame");
    value.renderedFrame = requiredId<ProbeObservation>(json, "renderedFrame");
    value.termination = asRecord<LaunchTermination>(requiredValue(json, "termination"), "termination");
    value.provenance = optionalRecord<LaunchEvidenceProvenance>(json, "provenance");
}

} // namespace kw
