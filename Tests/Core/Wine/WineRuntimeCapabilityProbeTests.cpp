/*
 * Checks which capabilities are read off a Wine runtime by searching its ntdll and wineserver for
 * marker text. Each test writes chosen text into the files of a fake runtime, calls inspect() and
 * compares the whole result with a value built by caps(). The synchronization modes count only
 * when both files carry their markers, while the loader markers need ntdll alone. The last test
 * covers the digest pins, which come into play only when the full eSync markers are missing.
 */
#include "Wine/WineRuntimeCapabilityProbe.hpp"
#include "Foundation/SHA256.hpp"
#include "Wine/WineRuntime.hpp"

#include "Support/FakeWineRuntime.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using kw::WineRuntimeCapabilities;
using kw::WineRuntimeCapabilityProbe;
using Kind = kw::WineRuntime::Kind;

namespace {

// All three names must occur in ntdll: the case that leaves out esync_wait expects no eSync even
// with a complete server.
const std::string eSyncClient = "WINEESYNC..esync_init..esync_wait";
const std::string eSyncServer = "WINEESYNC esync: up and running.";
// A loader counts only with both of its names, so ntdll text with HALVORN_DXMT_DLL_PATH but no
// HALVORN_DXMT_EXES gives dxmt = 0.
const std::string loaders = "HALVORN_D3DMETAL_DLL_PATH HALVORN_D3DMETAL_EXES HALVORN_DXMT_DLL_PATH HALVORN_DXMT_EXES";

// d3dmetal, dxmt, wineKindMSync, msync, esync, legacy
WineRuntimeCapabilities caps(bool d3d, bool dxmt, bool kindMSync, bool msync, bool esync, bool legacy = false) {
    // The braces fill the struct by position, so the parameters must stay in the order of its
    // fields; two swapped bools would still compile.
    return {d3d, dxmt, kindMSync, msync, esync, legacy};
}

} // namespace

// The kind decides what a marker is worth: WINEMSYNC in both files sets wineKindMSync and msync on
// Kind::wine, but msync alone on crossover. The search is a case-sensitive substring match, so
// xxWINEMSYNCyy counts and winemsync does not.
TEST(WineRuntimeCapabilityProbe, MarkersOfNtdllAndWineserver) {
    struct Case {
        const char* name;
        Kind kind;
        // The first case splits its literal after \x7f because a hex escape takes in every hex
        // digit that follows, and would swallow the E of ELF.
        std::string ntdll;
        std::optional<std::string> server; // none: no wineserver
        WineRuntimeCapabilities expected;
    } cases[] = {
        {"nothing", Kind::wine, "\x7f" "ELF plain", "", caps(0, 0, 0, 0, 0)},
        {"all on wine", Kind::wine, loaders + " WINEMSYNC " + eSyncClient, "WINEMSYNC " + eSyncServer,
         caps(1, 1, 1, 1, 1)},
        {"loaders ignored on crossover", Kind::crossover, loaders + " WINEMSYNC", "WINEMSYNC", caps(0, 0, 0, 1, 0)},
        {"loaders ignored on gptk", Kind::gptk, loaders, "", caps(0, 0, 0, 0, 0)},
        {"half a DXMT route", Kind::wine, "HALVORN_DXMT_DLL_PATH HALVORN_D3DMETAL_EXES HALVORN_D3DMETAL_DLL_PATH", "",
         caps(1, 0, 0, 0, 0)},
        {"msync without a wineserver", Kind::wine, "WINEMSYNC", std::nullopt, caps(0, 0, 0, 0, 0)},
        {"msync only in the client", Kind::wine, "WINEMSYNC", "WINEESYNC", caps(0, 0, 0, 0, 0)},
        {"msync only in the server", Kind::wine, "ntdll", "WINEMSYNC", caps(0, 0, 0, 0, 0)},
        {"marker inside a longer run", Kind::wine, "xxWINEMSYNCyy", "__WINEMSYNC__", caps(0, 0, 1, 1, 0)},
        {"esync client incomplete", Kind::wine, "WINEESYNC esync_init", eSyncServer, caps(0, 0, 0, 0, 0)},
        {"esync server incomplete", Kind::wine, eSyncClient, "WINEESYNC", caps(0, 0, 0, 0, 0)},
        {"esync", Kind::crossover, eSyncClient, eSyncServer, caps(0, 0, 0, 0, 1)},
        {"esync without a wineserver", Kind::wine, eSyncClient, std::nullopt, caps(0, 0, 0, 0, 0)},
        {"case matters", Kind::wine, "winemsync", "winemsync", caps(0, 0, 0, 0, 0)},
    };
    for (const auto& c : cases) {
        kw::test::FakeWineRuntime fake(c.kind, c.server.has_value());
        fake.setNtdll(c.ntdll);
        // An empty string still leaves a wineserver in place, just without markers; nullopt stands
        // for a runtime that has none.
        if (c.server) fake.addWineserverMarkers(*c.server);
        EXPECT_EQ(WineRuntimeCapabilityProbe::inspect(fake.runtime()), c.expected) << c.name;
    }
}

TEST(WineRuntimeCapabilityProbe, UnreadableNtdllMeansNothingWhateverTheServerHas) {
    kw::test::FakeWineRuntime fake;
    // The server carries full markers for both modes, so an empty result can only come from the
    // state of ntdll.
    fake.addWineserverMarkers("WINEMSYNC " + eSyncServer);
    const auto none = WineRuntimeCapabilities{};

    fake.removeNtdll();
    EXPECT_EQ(WineRuntimeCapabilityProbe::inspect(fake.runtime()), none) << "missing";
    fake.setNtdll("");
    EXPECT_EQ(WineRuntimeCapabilityProbe::inspect(fake.runtime()), none) << "empty";
    // The empty file has to go first, since create_directories fails where a regular file already
    // holds the name.
    fake.removeNtdll();
    fs::create_directories(fake.ntdllPath());
    EXPECT_EQ(WineRuntimeCapabilityProbe::inspect(fake.runtime()), none) << "folder";
}

TEST(WineRuntimeCapabilityProbe, FollowsLinksAndNeedsAnExecutableWineserver) {
    kw::test::FakeWineRuntime fake;
    kw::test::TempDir elsewhere;
    auto real = elsewhere.write("real-ntdll.so", "WINEMSYNC " + eSyncClient);
    fs::create_directories(fake.ntdllPath().parent_path());
    fs::create_symlink(real, fake.ntdllPath());
    fake.addWineserverMarkers("WINEMSYNC " + eSyncServer);

    // A bin folder written with a trailing slash names the same runtime root.
    auto runtime = fake.runtime();
    runtime.binDirectory = fs::path(runtime.binDirectory.string() + "/");
    EXPECT_EQ(WineRuntimeCapabilityProbe::inspect(runtime), caps(0, 0, 1, 1, 1));

    // Without execute permission the wineserver counts as absent, so its markers no longer matter
    // and both modes drop out.
    fake.makeWineserverNonExecutable();
    EXPECT_EQ(WineRuntimeCapabilityProbe::inspect(fake.runtime()), caps(0, 0, 0, 0, 0));
}

TEST(WineRuntimeCapabilityProbe, LegacyBuildsAreRecognisedByTheirDigestPair) {
    kw::test::FakeWineRuntime fake;
    fake.setNtdll("legacy WINEESYNC esync_init esync_wait");
    fake.addWineserverMarkers("WINEESYNC only");
    const std::string client = kw::sha256::hex(kw::test::slurp(fake.ntdllPath()));
    const std::string server = kw::sha256::hex(kw::test::slurp(fake.wineserverPath()));

    // A pin maps one ntdll digest to a list of wineserver digests, and a match anywhere in the
    // list is enough; here it is the second entry.
    EXPECT_EQ(WineRuntimeCapabilityProbe::inspect(fake.runtime(), {{client, {"other", server}}}),
              caps(0, 0, 0, 0, 0, true));
    EXPECT_EQ(WineRuntimeCapabilityProbe::inspect(fake.runtime(), {{client, {"other"}}}), caps(0, 0, 0, 0, 0));
    // The same two digests with their roles swapped must not match.
    EXPECT_EQ(WineRuntimeCapabilityProbe::inspect(fake.runtime(), {{server, {client}}}), caps(0, 0, 0, 0, 0));

    // Full eSync markers settle it: a pinned pair is then never legacy.
    fake.addWineserverMarkers("esync: up and running.");
    // The added marker changed the file, so its digest is taken again; with the old one the pin
    // would miss and the check would prove nothing.
    const std::string fullServer = kw::sha256::hex(kw::test::slurp(fake.wineserverPath()));
    EXPECT_EQ(WineRuntimeCapabilityProbe::inspect(fake.runtime(), {{client, {fullServer}}}), caps(0, 0, 0, 0, 1));

    // The shipped table pins nothing, and its comparison is exact.
    EXPECT_FALSE(WineRuntimeCapabilityProbe::preservesLegacyESyncAsStandard(client, server));
    for (const auto& [pinnedClient, servers] : WineRuntimeCapabilityProbe::legacyESyncPins())
        for (const auto& pinnedServer : servers) {
            EXPECT_TRUE(WineRuntimeCapabilityProbe::preservesLegacyESyncAsStandard(pinnedClient, pinnedServer));
            EXPECT_FALSE(WineRuntimeCapabilityProbe::preservesLegacyESyncAsStandard("sha256:" + pinnedClient, pinnedServer));
        }
}
