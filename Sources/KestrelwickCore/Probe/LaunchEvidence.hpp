#pragma once

// What one observed launch showed: the backend in use, the modules loaded, whether the game was
// reached and a frame rendered, how the process ended, and who collected it, when and about which
// executable. Plain values with a JSON form; judged only by LaunchReceipt. Any thread.

#include "Foundation/UUID.hpp"
#include "Probe/HostCapabilityInventory.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kw {

enum class ProbeObservation { unknown, no, yes };
KW_VOCABULARY_TRAITS(ProbeObservation, "ProbeObservation", "unknown", "no", "yes")
KW_VOCABULARY_JSON(ProbeObservation)

// One module seen loaded in the observed process.
struct LoadedComponentEvidence {
    std::optional<std::string> componentIdentifier; // a CompatibilityComponentIdentity identifier
    std::string module;
    std::optional<std::string> sha256; // hexadecimal text, as the collector wrote it

    bool operator==(const LoadedComponentEvidence&) const = default;
};

struct CrashEvidence {
    std::optional<std::string> code;
    std::optional<std::string> reason;

    bool operator==(const CrashEvidence&) const = default;
};

// How the observed process ended. Equal only in the same case with equal payloads.
class LaunchTermination {
public:
    enum class Case { unknown, running, exited, crashed };

    LaunchTermination() = default; // unknown: the end was not observed
    static LaunchTermination unknown() { return {}; }
    static LaunchTermination running();
    static LaunchTermination exited(std::int32_t code);
    static LaunchTermination crashed(CrashEvidence evidence);

    Case kind() const { return kind_; }
    std::int32_t exitCode() const { return exitCode_; }        // exited only
    const CrashEvidence& crash() const { return crash_; }       // crashed only

    bool operator==(const LaunchTermination&) const = default;

private:
    Case kind_ = Case::unknown;
    std::int32_t exitCode_ = 0;
    CrashEvidence crash_;
};

// Who collected the evidence and over which interval.
struct LaunchEvidenceProvenance {
    using Clock = std::chrono::system_clock;

    std::string collectorIdentifier;
    std::int64_t collectorVersion = 0;
    UUID sessionIdentifier;
    std::int32_t processIdentifier = 0;
    std::string executablePath;
    std::string executableSHA256;
    Clock::time_point observationStartedAt;
    Clock::time_point observationEndedAt;
    std::vector<Clock::time_point> renderedFrameSampleTimestamps; // order matters to equality

    bool operator==(const LaunchEvidenceProvenance&) const = default;
};

struct ObservedLaunchEvidence {
    std::optional<LaunchBackendIdentity> backendIdentity; // absent: not established
    std::vector<LoadedComponentEvidence> loadedComponents;
    ProbeObservation reachedGame = ProbeObservation::unknown;
    ProbeObservation renderedFrame = ProbeObservation::unknown;
    LaunchTermination termination;
    std::optional<LaunchEvidenceProvenance> provenance; // absent: the collector did not identify itself

    bool operator==(const ObservedLaunchEvidence&) const = default;
};

// JSON: objects keyed by field names; optional fields left out when absent and read as absent when
// missing or null. A termination is one key, its case name: {"unknown": {}}, {"running": {}},
// {"exited": {"code": n}}, {"crashed": {"_0": {…}}}. Dates are UTC ISO 8601 with nine fractional
// digits, so that every instant reads back exactly; any ISO 8601 date-time is read. The session
// identifier is read in either letter case and written in upper case. Every failure throws
// DecodingError.
void to_json(nlohmann::json& json, const LoadedComponentEvidence& value);
void from_json(const nlohmann::json& json, LoadedComponentEvidence& value);
void to_json(nlohmann::json& json, const CrashEvidence& value);
void from_json(const nlohmann::json& json, CrashEvidence& value);
void to_json(nlohmann::json& json, const LaunchTermination& value);
void from_json(const nlohmann::json& json, LaunchTermination& value);
void to_json(nlohmann::json& json, const LaunchEvidenceProvenance& value);
void from_json(const nlohmann::json& json, LaunchEvidenceProvenance& value);
void to_json(nlohmann::json& json, const ObservedLaunchEvidence& value);
void from_json(const nlohmann::json& json, ObservedLaunchEvidence& value);

} // namespace kw
