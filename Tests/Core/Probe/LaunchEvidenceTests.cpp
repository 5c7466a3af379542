/*
 * Fixes how the evidence of an observed launch is stored as JSON: observation ids, the way a
 * process ended, loaded modules and the provenance of the observation. Most tests read a document,
 * write the value and read it again, then spoil one key or value and look at the error through
 * failure. Reading checks only form and range; whether the values add up to a good launch is left
 * to the decision made on a receipt. Tests of provenance start from the one inside
 * promotableReceipt and change copies of its JSON.
 */
#include "ProbeTestValues.hpp"

#include "Foundation/JSONCoding.hpp"
#include "Probe/LaunchEvidence.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

using namespace test::probe;
using json = nlohmann::json;

template <class T> T decodedEvidence(const std::string& text) { return jsoncoding::decodeDocument<T>(text); }

// The kind and sentence of the DecodingError that decoding `text` as T throws.
template <class T> std::pair<DecodingError::Case, std::string> failure(const std::string& text) {
    try {
        (void)decodedEvidence<T>(text);
    } catch (const DecodingError& error) {
        return {error.kind(), error.what()};
    }
    // Reached only when nothing was thrown; the value-initialised pair lets the caller's
    // comparison go on after the failure is recorded.
    ADD_FAILURE() << "decoded: " << text;
    return {};
}

TEST(LaunchEvidence, ObservationIdsAreExact) {
    EXPECT_EQ(allCases<ProbeObservation>(),
              (std::vector<ProbeObservation>{ProbeObservation::unknown, ProbeObservation::no, ProbeObservation::yes}));
    for (const char* id : {"unknown", "no", "yes"}) EXPECT_EQ(toString(*tryParse<ProbeObservation>(id)), id);
    // Both readers refuse the same texts: tryParse by an empty result, asId by throwing. Case is
    // not folded, and an empty string is not read as unknown.
    for (const char* id : {"Yes", "YES", "true", ""}) {
        EXPECT_FALSE(tryParse<ProbeObservation>(id));
        EXPECT_THROW((void)jsoncoding::asId<ProbeObservation>(json(id), "reachedGame"), DecodingError) << id;
    }
}

// A termination is an object whose single known key names the case, with the case's values in an
// object beneath it. Exactly one known key must be present.
TEST(LaunchEvidence, TerminationIsOneCaseKey) {
    struct Row {
        const char* text;
        LaunchTermination termination;
    };
    // The exit codes reach from a negative one to 2147483647, the largest 32-bit signed value. A
    // crash may carry neither code nor reason, and a null reason equals an absent one.
    const Row rows[] = {
        {R"({"running":{}})", LaunchTermination::running()},
        {R"({"unknown":{}})", LaunchTermination::unknown()},
        {R"({"exited":{"code":-1}})", LaunchTermination::exited(-1)},
        {R"({"exited":{"code":2147483647}})", LaunchTermination::exited(2147483647)},
        {R"({"crashed":{"_0":{}}})", LaunchTermination::crashed({})},
        {R"({"crashed":{"_0":{"code":"0xC0000005","reason":null}}})", LaunchTermination::crashed({"0xC0000005", {}})},
        {R"({"running":{},"finished":{}})", LaunchTermination::running()}, // unknown keys are ignored
    };
    for (const auto& row : rows) {
        EXPECT_EQ(decodedEvidence<LaunchTermination>(row.text), row.termination) << row.text;
        EXPECT_EQ(decodedEvidence<LaunchTermination>(json(row.termination).dump()), row.termination) << row.text;
    }
    EXPECT_EQ(json(LaunchTermination::exited(3)).dump(), R"({"exited":{"code":3}})");
    EXPECT_EQ(json(LaunchTermination::crashed({})).dump(), R"({"crashed":{"_0":{}}})");
    EXPECT_NE(LaunchTermination::exited(0), LaunchTermination::running());
    EXPECT_NE(LaunchTermination::exited(0), LaunchTermination::exited(1));

    const std::string oneKey = "Invalid number of keys found, expected one.";
    struct Bad {
        const char* text;
        DecodingError::Case kind;
    };
    // Unknown keys are not counted, so an object holding only "finished" has no case at all and
    // fails like an empty one. One above the 32-bit limit, 2147483648, is corrupt data, while the
    // string "1" is a wrong type.
    const Bad bad[] = {
        {R"({})", DecodingError::Case::typeMismatch},
        {R"({"finished":{}})", DecodingError::Case::typeMismatch},
        {R"({"running":{},"unknown":{}})", DecodingError::Case::typeMismatch},
        {R"({"exited":{}})", DecodingError::Case::keyNotFound},
        {R"({"crashed":{}})", DecodingError::Case::keyNotFound},
        {R"({"exited":{"code":2147483648}})", DecodingError::Case::dataCorrupted},
        {R"({"exited":{"code":"1"}})", DecodingError::Case::typeMismatch},
        {R"({"running":null})", DecodingError::Case::typeMismatch},
    };
    for (const auto& row : bad) EXPECT_EQ(failure<LaunchTermination>(row.text).first, row.kind) << row.text;
    for (const char* text : {R"({})", R"({"running":{},"unknown":{}})", R"({"exited":{"code":1},"crashed":{"_0":{}}})"})
        EXPECT_EQ(failure<LaunchTermination>(text).second, oneKey) << text;
}

TEST(LaunchEvidence, OptionalKeysAreLeftOutAndNullReadsAsAbsent) {
    const auto component = decodedEvidence<LoadedComponentEvidence>(R"({"componentIdentifier":null,"module":"d3d11.dll"})");
    EXPECT_EQ(component, (LoadedComponentEvidence{std::nullopt, "d3d11.dll", std::nullopt}));
    EXPECT_EQ(json(component).dump(), R"({"module":"d3d11.dll"})");
    EXPECT_EQ(failure<LoadedComponentEvidence>(R"({"sha256":"00"})").first, DecodingError::Case::keyNotFound);

    const auto evidence = decodedEvidence<ObservedLaunchEvidence>(
        R"({"loadedComponents":[],"reachedGame":"no","renderedFrame":"unknown","termination":{"unknown":{}},"provenance":null})");
    EXPECT_FALSE(evidence.backendIdentity);
    EXPECT_FALSE(evidence.provenance);
    const json written = evidence;
    // Absent optionals must leave no key behind. A null provenance would still read back equal, so
    // the round trip below would not notice it; these contains checks do.
    EXPECT_FALSE(written.contains("backendIdentity"));
    EXPECT_FALSE(written.contains("provenance"));
    EXPECT_EQ(decodedEvidence<ObservedLaunchEvidence>(written.dump()), evidence);
    for (const char* key : {"loadedComponents", "reachedGame", "renderedFrame", "termination"}) {
        auto missing = written;
        missing.erase(key);
        EXPECT_EQ(failure<ObservedLaunchEvidence>(missing.dump()).first, DecodingError::Case::keyNotFound) << key;
    }
    EXPECT_EQ(failure<ObservedLaunchEvidence>(
                  R"({"loadedComponents":[],"reachedGame":"Yes","renderedFrame":"no","termination":{"unknown":{}}})")
                  .first,
              DecodingError::Case::dataCorrupted);
}

TEST(LaunchEvidence, ProvenanceRequiresEveryKeyAndWritesExactDates) {
    const auto provenance = *promotableReceipt().observed.provenance;
    const json written = provenance;
    EXPECT_EQ(written.size(), 9u);
    EXPECT_EQ(written["sessionIdentifier"], "1B4E28BA-2FA1-41D2-883F-0016D3CCA427");
    EXPECT_EQ(written["observationStartedAt"], "2026-03-01T12:00:00.000000000Z");
    EXPECT_EQ(decodedEvidence<LaunchEvidenceProvenance>(written.dump()), provenance);
    for (const auto& [key, value] : written.items()) {
        // A fresh copy for each key, so exactly one of the nine is missing at a time.
        auto missing = written;
        missing.erase(key);
        EXPECT_EQ(failure<LaunchEvidenceProvenance>(missing.dump()).first, DecodingError::Case::keyNotFound) << key;
    }

    auto withEmptySamples = written;
    // An empty list is readable where a missing one is not; having too few samples is a matter for
    // the decision.
    withEmptySamples["renderedFrameSampleTimestamps"] = json::array();
    EXPECT_TRUE(decodedEvidence<LaunchEvidenceProvenance>(withEmptySamples.dump()).renderedFrameSampleTimestamps.empty());

    // Either letter case reads as the same identifier.
    auto lower = written;
    lower["sessionIdentifier"] = "1b4e28ba-2fa1-41d2-883f-0016d3cca427";
    EXPECT_EQ(decodedEvidence<LaunchEvidenceProvenance>(lower.dump()), provenance);

    // Dates keep every nanosecond, before 1970 too; an offset or fewer digits read as the same instant.
    struct DateRow {
        const char* text;
        const char* written;
    };
    // 14:00:00.5 at +02:00 is 12:00:00.5 in UTC and is written with all nine fraction digits and a
    // Z. The rows for 1678 and 2261 lie near the ends of what signed 64-bit nanoseconds around
    // 1970 can hold.
    const DateRow dates[] = {
        {"2026-03-01T12:00:00.123456789Z", "2026-03-01T12:00:00.123456789Z"},
        {"1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59.999999999Z"},
        {"1678-01-01T00:00:00.000000001Z", "1678-01-01T00:00:00.000000001Z"},
        {"2261-12-31T23:59:59.999999999Z", "2261-12-31T23:59:59.999999999Z"},
        {"2026-03-01T14:00:00.5+02:00", "2026-03-01T12:00:00.500000000Z"},
        {"2026-03-01T12:00:00Z", "2026-03-01T12:00:00.000000000Z"},
    };
    for (const auto& row : dates) {
        auto changed = written;
        changed["observationEndedAt"] = row.text;
        const auto read = decodedEvidence<LaunchEvidenceProvenance>(changed.dump());
        EXPECT_EQ(json(read)["observationEndedAt"], row.written) << row.text;
        EXPECT_EQ(decodedEvidence<LaunchEvidenceProvenance>(json(read).dump()), read) << row.text;
    }

    struct Bad {
        const char* key;
        json value;
        DecodingError::Case kind;
    };
    // A wrong JSON type gives typeMismatch, whereas a value of the right type that cannot be
    // converted gives dataCorrupted. So 1.5 is a mismatch for a process identifier but 2147483648
    // is out of range, and the number 1700000000 is not taken as a date.
    const Bad bad[] = {
        {"sessionIdentifier", "1B4E28BA2FA141D2883F0016D3CCA427", DecodingError::Case::dataCorrupted},
        {"sessionIdentifier", "1B4E28BA-2FA1-41D2-883F-0016D3CCA42G", DecodingError::Case::dataCorrupted},
        {"processIdentifier", 2147483648LL, DecodingError::Case::dataCorrupted},
        {"processIdentifier", 1.5, DecodingError::Case::typeMismatch},
        {"collectorVersion", "1", DecodingError::Case::typeMismatch},
        {"observationStartedAt", "2026-03-01 12:00:00", DecodingError::Case::dataCorrupted},
        {"observationStartedAt", 1700000000, DecodingError::Case::typeMismatch},
        {"renderedFrameSampleTimestamps", "2026-03-01T12:00:00Z", DecodingError::Case::typeMismatch},
        {"renderedFrameSampleTimestamps", json::array({"yesterday"}), DecodingError::Case::dataCorrupted},
    };
    for (const auto& row : bad) {
        auto changed = written;
        changed[row.key] = row.value;
        EXPECT_EQ(failure<LaunchEvidenceProvenance>(changed.dump()).first, row.kind) << row.key << " " << row.value;
    }

    // Values outside any rule are read as they stand; only the decision judges them.
    auto odd = written;
    // A negative process, an empty path and an end long before the start all decode, so a stored
    // receipt can still be opened and be given its rejection.
    odd["processIdentifier"] = -5;
    odd["executablePath"] = "";
    odd["observationEndedAt"] = "2000-01-01T00:00:00Z";
    EXPECT_EQ(decodedEvidence<LaunchEvidenceProvenance>(odd.dump()).processIdentifier, -5);
}

TEST(LaunchEvidence, SampleOrderMattersToEquality) {
    auto a = *promotableReceipt().observed.provenance;
    auto b = a;
    // Equality compares the samples as a sequence, and a round trip must not sort them.
    std::reverse(b.renderedFrameSampleTimestamps.begin(), b.renderedFrameSampleTimestamps.end());
    EXPECT_NE(a, b);
    EXPECT_EQ(decodedEvidence<LaunchEvidenceProvenance>(json(b).dump()), b);
}

} // namespace
} // namespace kw
