/*
 * Pins how a requested synchronization mode and an engine's capabilities become the mode used, two
 * yes/no answers and three WINE*SYNC variables. A table feeds hand-made capabilities straight into
 * the policy, so no runtime files are involved there. The last test takes the longer path, from
 * marker files in a fake runtime through the session-level call, and expects the same variables.
 * Both reduce the environment to a small comparable struct first.
 */
#include "Foundation/WineProcess.hpp"
#include "Foundation/WineSynchronization.hpp"

#include "Support/FakeWineRuntime.hpp"

#include <gtest/gtest.h>

using kw::SyncMode;
using kw::WineRuntimeCapabilities;
using kw::WineSynchronization;
using Kind = kw::WineRuntime::Kind;

namespace {

// The six flags are positional, so reordering the members of WineRuntimeCapabilities would
// silently change what these helpers describe. This one differs from the next only in the third
// flag; automatic mode resolves to msync with either.
WineRuntimeCapabilities mSyncWine() { return {false, false, true, true, false, false}; }
WineRuntimeCapabilities mSyncOther() { return {false, false, false, true, false, false}; }
WineRuntimeCapabilities eSyncOnly() { return {false, false, false, false, true, false}; }
WineRuntimeCapabilities legacy() { return {false, false, false, false, false, true}; }
WineRuntimeCapabilities none() { return {}; }

// "-" marks an absent variable.
struct Variables {
    // The order matters: the table's rows and read fill these by position as fsync, msync, esync.
    std::string fsync, msync, esync;
    bool operator==(const Variables&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints a mismatch as, for instance, F=0
// M=1 E=0 instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Variables& v) {
    return out << "F=" << v.fsync << " M=" << v.msync << " E=" << v.esync;
}

// A variable set to an empty string reads as "", not "-", so a test can tell clearing a variable
// from removing it.
Variables read(const std::map<std::string, std::string>& env) {
    auto get = [&](const char* name) { return env.count(name) ? env.at(name) : std::string("-"); };
    return {get("WINEFSYNC"), get("WINEMSYNC"), get("WINEESYNC")};
}

} // namespace

TEST(WineSynchronization, PolicyTable) {
    struct Row {
        const char* name;
        SyncMode requested;
        WineRuntimeCapabilities caps;
        bool crossover;
        SyncMode used;
        // Differs from offered in one row, esync on a legacy engine: the request still resolves,
        // to disabled, but the mode is not offered.
        bool canResolve;
        bool offered;
        Variables vars;
    } rows[] = {
        {"auto, msync, wine", SyncMode::auto_, mSyncWine(), false, SyncMode::msync, true, true, {"0", "1", "0"}},
        {"auto, msync, crossover", SyncMode::auto_, mSyncOther(), true, SyncMode::msync, true, true, {"0", "1", "1"}},
        {"auto, esync", SyncMode::auto_, eSyncOnly(), false, SyncMode::esync, true, true, {"0", "-", "1"}},
        {"auto, neither", SyncMode::auto_, none(), false, SyncMode::disabled, true, true, {"0", "-", "0"}},
        {"auto, legacy", SyncMode::auto_, legacy(), false, SyncMode::disabled, true, true, {"0", "-", "0"}},
        {"msync, supported", SyncMode::msync, mSyncOther(), false, SyncMode::msync, true, true, {"0", "1", "0"}},
        {"msync, unsupported", SyncMode::msync, eSyncOnly(), false, SyncMode::msync, false, false, {"0", "1", "0"}},
        {"msync, crossover w/o", SyncMode::msync, none(), true, SyncMode::msync, false, false, {"0", "1", "1"}},
        {"esync, legacy", SyncMode::esync, legacy(), false, SyncMode::disabled, true, false, {"0", "-", "0"}},
        {"esync, supported", SyncMode::esync, eSyncOnly(), false, SyncMode::esync, true, true, {"0", "-", "1"}},
        {"esync, unsupported", SyncMode::esync, mSyncWine(), false, SyncMode::esync, false, false, {"0", "-", "1"}},
        {"fsync", SyncMode::fsync, mSyncWine(), false, SyncMode::fsync, false, false, {"1", "-", "0"}},
        {"disabled", SyncMode::disabled, mSyncWine(), true, SyncMode::disabled, true, true, {"0", "-", "0"}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(WineSynchronization::effectiveMode(r.requested, r.caps), r.used) << r.name;
        EXPECT_EQ(WineSynchronization::canResolve(r.requested, r.caps), r.canResolve) << r.name;
        EXPECT_EQ(WineSynchronization::isSupported(r.requested, r.caps), r.offered) << r.name;
        // Values earlier layers held are always replaced or removed.
        std::map<std::string, std::string> env{{"WINEMSYNC", "stale"}, {"WINEESYNC", "x"}, {"WINEFSYNC", "y"}};
        // The crossover flag shows in the msync rows alone: WINEESYNC becomes 1 there and stays 0
        // otherwise. WINEMSYNC is removed, not zeroed, whenever the mode used is not msync.
        WineSynchronization::applySynchronizationVariables(r.requested, r.caps, r.crossover, env);
        EXPECT_EQ(read(env), r.vars) << r.name;
    }
}

TEST(WineSynchronization, MigrationNoticeOnlyForESyncOnLegacyBuilds) {
    const std::string notice =
        "The previous ESync setting used Standard on this engine. Its behavior is preserved; your saved profile has "
        "not changed.";
    EXPECT_EQ(WineSynchronization::migrationNotice(SyncMode::esync, legacy()), notice);
    EXPECT_EQ(WineSynchronization::migrationNotice(SyncMode::esync, eSyncOnly()), std::nullopt);
    for (SyncMode mode : {SyncMode::auto_, SyncMode::msync, SyncMode::fsync, SyncMode::disabled})
        EXPECT_EQ(WineSynchronization::migrationNotice(mode, legacy()), std::nullopt);

    // Without an eSync request the runtime is not even looked at.
    kw::WineRuntime nowhere{Kind::wine, "/nonexistent/bin", "/nonexistent/bin/wine"};
    EXPECT_EQ(WineSynchronization::migrationNotice(SyncMode::auto_, nowhere), std::nullopt);
    // An ESync request does depend on the runtime, and one whose files do not exist gives no
    // notice.
    EXPECT_EQ(WineSynchronization::migrationNotice(SyncMode::esync, nowhere), std::nullopt);
}

TEST(WineSynchronization, ProbesTheRuntimeFilesOnEveryCall) {
    kw::test::FakeWineRuntime fake(Kind::crossover);
    fake.setNtdll("WINEMSYNC");
    fake.addWineserverMarkers("WINEMSYNC");
    // Taken once and reused after the files change below, so a result cached for this runtime
    // would fail the second half.
    const auto runtime = fake.runtime();
    EXPECT_EQ(WineSynchronization::effectiveMode(SyncMode::auto_, runtime), SyncMode::msync);
    EXPECT_TRUE(WineSynchronization::isSupported(SyncMode::msync, runtime));
    std::map<std::string, std::string> env;
    kw::WineProcess::applySessionSynchronization(runtime, SyncMode::auto_, env);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(read(env), (Variables{"0", "1", "1"}));

    // Only ntdll changes; the wineserver markers stay, which shows that they alone do not make
    // msync available.
    fake.setNtdll("no markers any more");
    EXPECT_EQ(WineSynchronization::effectiveMode(SyncMode::auto_, runtime), SyncMode::disabled);
    EXPECT_FALSE(WineSynchronization::isSupported(SyncMode::msync, runtime));
    // env still holds the first call's values, so this call must remove WINEMSYNC and turn
    // WINEESYNC from 1 back to 0.
    kw::WineProcess::applySessionSynchronization(runtime, SyncMode::auto_, env);
    EXPECT_EQ(read(env), (Variables{"0", "-", "0"}));
}
