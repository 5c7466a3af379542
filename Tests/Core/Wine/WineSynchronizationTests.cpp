/*
 * Checks how a requested SyncMode and a runtime's capabilities together settle the mode in use,
 * whether it is supported, and the WINEFSYNC, WINEMSYNC and WINEESYNC variables a session gets.
 * Most checks hand in hand-built capability sets, so the policy is tested without files. The last
 * test goes through a fake runtime on disk and WineProcess, which ties the same policy to what is
 * probed from ntdll and the wineserver. Environments are compared through `read`, which reduces a
 * map to those three variables.
 */
#include "Wine/WineProcess.hpp"
#include "Wine/WineSynchronization.hpp"

#include "Support/FakeWineRuntime.hpp"

#include <gtest/gtest.h>

using kw::SyncMode;
using kw::WineRuntimeCapabilities;
using kw::WineSynchronization;
using Kind = kw::WineRuntime::Kind;

namespace {

// The six flags are positional, so reordering the fields of WineRuntimeCapabilities would silently
// change what these helpers describe. `mSyncWine` and `mSyncOther` differ in the third flag alone,
// and both resolve automatic to mSync.
WineRuntimeCapabilities mSyncWine() { return {false, false, true, true, false, false}; }
WineRuntimeCapabilities mSyncOther() { return {false, false, false, true, false, false}; }
WineRuntimeCapabilities eSyncOnly() { return {false, false, false, false, true, false}; }
WineRuntimeCapabilities legacy() { return {false, false, false, false, false, true}; }
WineRuntimeCapabilities none() { return {}; }

// "-" marks an absent variable.
struct Variables {
    std::string fsync, msync, esync;
    bool operator==(const Variables&) const = default;
};

// Lets a failed EXPECT_EQ print the three values, for example "F=0 M=- E=1", instead of raw bytes.
std::ostream& operator<<(std::ostream& out, const Variables& v) {
    return out << "F=" << v.fsync << " M=" << v.msync << " E=" << v.esync;
}

// Absent must differ from "0" here: the policy removes WINEMSYNC when mSync is not used, but
// writes WINEFSYNC and WINEESYNC either way.
Variables read(const std::map<std::string, std::string>& env) {
    auto get = [&](const char* name) { return env.count(name) ? env.at(name) : std::string("-"); };
    return {get("WINEFSYNC"), get("WINEMSYNC"), get("WINEESYNC")};
}

} // namespace

TEST(WineSynchronization, PolicyTable) {
    // `used`, `canResolve` and `offered` are separate answers. An unsupported mSync request stays
    // mSync with both flags false, while eSync on a legacy build resolves to disabled, so it can
    // resolve and yet is not offered. With mSync in use, WINEESYNC follows `crossover` and not the
    // capabilities: `mSyncOther` gives "1" with it and "0" without.
    struct Row {
        const char* name;
        SyncMode requested;
        WineRuntimeCapabilities caps;
        bool crossover;
        SyncMode used;
        bool canResolve;
        bool offered;
        Variables vars;
    } rows[] = {
        {"auto, msync, wine", SyncMode::automatic, mSyncWine(), false, SyncMode::mSync, true, true, {"0", "1", "0"}},
        {"auto, msync, crossover", SyncMode::automatic, mSyncOther(), true, SyncMode::mSync, true, true, {"0", "1", "1"}},
        {"auto, esync", SyncMode::automatic, eSyncOnly(), false, SyncMode::eSync, true, true, {"0", "-", "1"}},
        {"auto, neither", SyncMode::automatic, none(), false, SyncMode::disabled, true, true, {"0", "-", "0"}},
        {"auto, legacy", SyncMode::automatic, legacy(), false, SyncMode::disabled, true, true, {"0", "-", "0"}},
        {"msync, supported", SyncMode::mSync, mSyncOther(), false, SyncMode::mSync, true, true, {"0", "1", "0"}},
        {"msync, unsupported", SyncMode::mSync, eSyncOnly(), false, SyncMode::mSync, false, false, {"0", "1", "0"}},
        {"msync, crossover w/o", SyncMode::mSync, none(), true, SyncMode::mSync, false, false, {"0", "1", "1"}},
        {"esync, legacy", SyncMode::eSync, legacy(), false, SyncMode::disabled, true, false, {"0", "-", "0"}},
        {"esync, supported", SyncMode::eSync, eSyncOnly(), false, SyncMode::eSync, true, true, {"0", "-", "1"}},
        {"esync, unsupported", SyncMode::eSync, mSyncWine(), false, SyncMode::eSync, false, false, {"0", "-", "1"}},
        {"fsync", SyncMode::fSync, mSyncWine(), false, SyncMode::fSync, false, false, {"1", "-", "0"}},
        {"disabled", SyncMode::disabled, mSyncWine(), true, SyncMode::disabled, true, true, {"0", "-", "0"}},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(WineSynchronization::effectiveMode(r.requested, r.caps), r.used) << r.name;
        EXPECT_EQ(WineSynchronization::canResolve(r.requested, r.caps), r.canResolve) << r.name;
        EXPECT_EQ(WineSynchronization::isSupported(r.requested, r.caps), r.offered) << r.name;
        // Values earlier layers held are always replaced or removed.
        std::map<std::string, std::string> env{{"WINEMSYNC", "stale"}, {"WINEESYNC", "x"}, {"WINEFSYNC", "y"}};
        // The map starts with a value under each of the three names, so a "-" in the expected row
        // proves an erase and not merely a variable left unset.
        WineSynchronization::applySynchronizationVariables(r.requested, r.caps, r.crossover, env);
        EXPECT_EQ(read(env), r.vars) << r.name;
    }
}

TEST(WineSynchronization, MigrationNoticeOnlyForESyncOnLegacyBuilds) {
    const std::string notice =
        "The previous ESync setting used Standard on this engine. Its behavior is preserved; your saved profile has "
        "not changed.";
    EXPECT_EQ(WineSynchronization::migrationNotice(SyncMode::eSync, legacy()), notice);
    EXPECT_EQ(WineSynchronization::migrationNotice(SyncMode::eSync, eSyncOnly()), std::nullopt);
    // The legacy build stays the same while the mode varies, so the notice is shown to depend on
    // the eSync request as well as on the build.
    for (SyncMode mode : {SyncMode::automatic, SyncMode::mSync, SyncMode::fSync, SyncMode::disabled})
        EXPECT_EQ(WineSynchronization::migrationNotice(mode, legacy()), std::nullopt);

    // Without an eSync request the runtime is not even looked at.
    kw::WineRuntime nowhere{Kind::wine, "/nonexistent/bin", "/nonexistent/bin/wine"};
    EXPECT_EQ(WineSynchronization::migrationNotice(SyncMode::automatic, nowhere), std::nullopt);
    // An eSync request against paths that do not exist yields no notice and no exception.
    EXPECT_EQ(WineSynchronization::migrationNotice(SyncMode::eSync, nowhere), std::nullopt);
}

TEST(WineSynchronization, ProbesTheRuntimeFilesOnEveryCall) {
    kw::test::FakeWineRuntime fake(Kind::crossover);
    fake.setNtdll("WINEMSYNC");
    fake.addWineserverMarkers("WINEMSYNC");
    // Taken once and reused after the files change, so a different answer later can only come from
    // reading them again.
    const auto runtime = fake.runtime();
    EXPECT_EQ(WineSynchronization::effectiveMode(SyncMode::automatic, runtime), SyncMode::mSync);
    EXPECT_TRUE(WineSynchronization::isSupported(SyncMode::mSync, runtime));
    std::map<std::string, std::string> env;
    kw::WineProcess::applySessionSynchronization(runtime, SyncMode::automatic, env);
    EXPECT_EQ(read(env), (Variables{"0", "1", "1"}));

    // Only ntdll loses its marker; the wineserver keeps its own. That alone is enough to turn
    // mSync off.
    fake.setNtdll("no markers any more");
    EXPECT_EQ(WineSynchronization::effectiveMode(SyncMode::automatic, runtime), SyncMode::disabled);
    EXPECT_FALSE(WineSynchronization::isSupported(SyncMode::mSync, runtime));
    // `env` still holds the first session's "0", "1", "1", so this also checks that switching to
    // disabled erases WINEMSYNC and resets WINEESYNC to "0", even on a crossover runtime.
    kw::WineProcess::applySessionSynchronization(runtime, SyncMode::automatic, env);
    EXPECT_EQ(read(env), (Variables{"0", "-", "0"}));
}
