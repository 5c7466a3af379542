/*
 * Fixes the text forms of the update records and the sentences of the update errors. The manifest
 * and the journals are written in field order, while the state is sorted and spread over lines.
 * Records are encoded and decoded again to show that nothing is lost. A set of compile-time checks
 * keeps a plain manifest from passing as a verified one.
 */
#include "Engine/EngineUpdateError.hpp"
#include "Engine/EngineUpdateManager.hpp"
#include "Engine/EngineUpdateRecords.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <type_traits>

using namespace kw;

namespace {

// The size 5000000000 is above 4294967295, the largest unsigned 32-bit value, so a narrower field
// would corrupt it. The two-letter digest and the unknown key "extra" are accepted, because
// decoding looks at whether fields are present and at their types, not at whether the values make
// sense.
const char* manifestJSON = R"({"schemaVersion":1,"channel":"stable","build":7,"version":"11.2","revision":"r7",
"url":"https://u.example/e.tar.xz","sha256":"ab","compressedSize":5000000000,"minimumAppBuild":3,
"releasedAt":"2026-12-01","extra":true})";

} // namespace

TEST(EngineUpdateRecords, ManifestDecodesWideSizesIgnoresExtrasAndRequiresEveryField) {
    const EngineUpdateManifest manifest = EngineUpdateManifest::decode(manifestJSON);
    EXPECT_EQ(manifest.compressedSize, 5000000000);
    EXPECT_EQ(manifest.build, 7);
    EXPECT_EQ(EngineUpdateManifest::decode(manifest.encode()), manifest);
    // Parsed with ordered_json because plain nlohmann::json sorts its keys and would hide the
    // order in which they were written.
    EXPECT_EQ(nlohmann::ordered_json::parse(manifest.encode()).begin().key(), "schemaVersion");

    auto without = [](const std::string& key) {
        auto value = nlohmann::json::parse(manifestJSON);
        value.erase(key);
        return value.dump();
    };
    auto with = [](const std::string& key, nlohmann::json replacement) {
        auto value = nlohmann::json::parse(manifestJSON);
        value[key] = std::move(replacement);
        return value.dump();
    };
    // Numbers are not converted from other types: the string "7" is no build, and 1.5 is refused
    // rather than cut to 1. An array and text that is not JSON fail as well.
    for (const std::string& bad : {without("releasedAt"), without("build"), with("build", "7"), with("url", 3),
                                   with("compressedSize", 1.5), std::string("[]"), std::string("not json")}) {
        EXPECT_ANY_THROW(EngineUpdateManifest::decode(bad)) << bad;
    }
}

TEST(EngineUpdateRecords, StateIsSortedPrettyAndLeavesOutAMissingPrevious) {
    EngineUpdateState state{{2, "Engine 2", "r2", 1}, std::nullopt, "2026-03-01T09:15:00Z"};
    const std::string text = state.encode();
    // A missing previous engine leaves the key out altogether instead of writing null.
    EXPECT_EQ(text.find("previous"), std::string::npos);
    EXPECT_NE(text.find('\n'), std::string::npos);
    EXPECT_LT(text.find("\"active\""), text.find("\"appliedAt\""));
    EXPECT_LT(text.find("\"build\""), text.find("\"minimumAppBuild\""));
    EXPECT_LT(text.find("\"revision\""), text.find("\"version\""));
    EXPECT_EQ(EngineUpdateState::decode(text), state);

    state.previous = EngineUpdateSlot::bundled("wine11-msync-cp28");
    EXPECT_EQ(EngineUpdateState::decode(state.encode()), state);
    EXPECT_LT(state.encode().find("\"appliedAt\""), state.encode().find("\"previous\""));

    // Reading is more lenient than writing: an explicit null is taken as no previous engine.
    const auto nullPrevious = EngineUpdateState::decode(
        R"({"active":{"build":1,"version":"v","revision":"r","minimumAppBuild":0},"previous":null,"appliedAt":"x"})");
    EXPECT_FALSE(nullPrevious.previous);
}

TEST(EngineUpdateRecords, JournalsAreCompactInFieldOrder) {
    EXPECT_EQ((EnginePendingTransaction{"a", "b"}.encode()), R"({"fromRevision":"a","toRevision":"b"})");
    const EnginePendingRollback rollback{"a", "b", ".engine-rollback-swap-X"};
    // Sorted keys would put swapName before toRevision, so this exact text proves that field order
    // is used.
    EXPECT_EQ(rollback.encode(), R"({"fromRevision":"a","toRevision":"b","swapName":".engine-rollback-swap-X"})");
    EXPECT_EQ(EnginePendingRollback::decode(rollback.encode()), rollback);
}

// An install takes only a manifest whose signature was verified: nothing else can make one.
static_assert(!std::is_constructible_v<VerifiedEngineManifest, EngineUpdateManifest>);
// The traits are evaluated from outside the class, so a private constructor counts as none. A
// verified manifest therefore cannot be made empty here, nor from a plain one, and opening such a
// way would stop the build.
static_assert(!std::is_default_constructible_v<VerifiedEngineManifest>);
static_assert(!std::is_convertible_v<EngineUpdateManifest, VerifiedEngineManifest>);

TEST(EngineUpdateRecords, ErrorTexts) {
    // The order of arguments matters: incompatibleApp takes the required build and then the
    // installed one, notNewer the offered build and then the installed one. Large builds print
    // without digit grouping, as in 1234567. Bottle names are joined by a comma and a space in the
    // order given, and a single name has no separator.
    const std::vector<std::pair<EngineUpdateError, std::string>> cases{
        {EngineUpdateError::invalidConfiguration("x"), "Engine updates are not configured: x"},
        {EngineUpdateError::invalidManifest("y"), "The engine update manifest is invalid: y"},
        {EngineUpdateError::incompatibleApp(40, 12), "This engine needs app build 40 or newer (installed: 12)."},
        {EngineUpdateError::notNewer(3, 1234567), "Engine build 3 is not newer than installed build 1234567."},
        {EngineUpdateError::bottlesRunning({"main", "epic"}),
         "Quit running games and launchers before installing the engine update (main, epic)."},
        {EngineUpdateError::bottlesRunning({"main"}),
         "Quit running games and launchers before installing the engine update (main)."},
        {EngineUpdateError::archiveInvalid("d"), "The downloaded engine archive is invalid: d"},
        {EngineUpdateError::healthCheckFailed("h"), "The new engine failed its health check and was rolled back: h"},
        {EngineUpdateError::transactionFailed("t"), "The engine update could not be completed: t"},
        {EngineUpdateError::invalidSignature(), "The engine update signature is invalid. Nothing was installed."},
        {EngineUpdateError::updateInProgress(), "Another engine update is already in progress."},
        {EngineUpdateError::noRollbackAvailable(), "There is no previous engine available to restore."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.description(), text);
}
