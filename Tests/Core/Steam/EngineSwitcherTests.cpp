/*
 * Exercises the decisions EngineSwitcher makes around a graphics session: fingerprinting the
 * environment, matching the session marker to a live wineserver, telling one bottle's processes
 * from another's, guarding the bottle's runtime binding and judging whether a backend can run.
 * Process listings are supplied as text through a ProcessFacts subclass, while runtimes, bottles
 * and DLLs are small files in temporary folders. Several tests change one fixture step by step, so
 * their later expectations depend on the files left by the earlier ones. Refusals are checked
 * through the backend label and detail of SwitchError, since that wording reaches the user.
 */
#include "Steam/EngineSwitcher.hpp"

#include "Bottles/BottleMetadata.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/SHA256.hpp"
#include "GraphicsComponents/GPTKDetector.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/ToolkitImage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace kw {
namespace {

namespace fs = std::filesystem;
using Switch = EngineSwitcher;

// Process facts as fixture text.
struct FixtureFacts : ProcessFacts {
    // An empty string is a scan that found nothing, while nullopt is a scan that gave no answer.
    // Tests overwrite these fields between calls to change what the next query sees.
    std::optional<std::string> environments = "";
    std::optional<std::string> names = "";
    std::optional<std::string> sessions = "";
    std::optional<std::string> openFiles = "";
    std::optional<std::string> environmentScan() override { return environments; }
    std::optional<std::string> nameScan() override { return names; }
    std::optional<std::string> sessionScan() override { return sessions; }
    std::optional<std::string> openFileScan(const std::vector<int32_t>&) override { return openFiles; }
    bool hasExited(int32_t) override { return false; }
};

TEST(EngineSwitcherTests, SessionFingerprints) {
    // With no variables and no session values the result is the plain word "none", not the hash of
    // an empty text.
    EXPECT_EQ(Switch::sessionEnvironmentFingerprint({}, std::nullopt, std::nullopt), "none");
    const auto withSync = Switch::sessionEnvironmentFingerprint({}, std::nullopt, std::string("msync"));
    EXPECT_EQ(withSync, sha256::hex("HALVORN_SYNC_SESSION=msync"));
    // The lines are sorted by key and joined without a final line feed.
    std::map<std::string, std::string> environment;
    // Inserted in reverse order on purpose: the map hands back DXVK_HUD before WINEESYNC, so
    // insertion order cannot affect the hash.
    environment["WINEESYNC"] = "1";
    environment["DXVK_HUD"] = "0";
    // The two session lines follow the environment's lines and are not sorted in among them;
    // otherwise HALVORN_ would stand before WINEESYNC. The graphics line comes before the
    // synchronization line.
    EXPECT_EQ(Switch::sessionEnvironmentFingerprint(environment, std::string("g:r"), std::string("esync")),
              sha256::hex("DXVK_HUD=0\nWINEESYNC=1\nHALVORN_GRAPHICS_SESSION=g:r\nHALVORN_SYNC_SESSION=esync"));
    auto changed = environment;
    changed["WINEESYNC"] = "0";
    EXPECT_NE(Switch::sessionEnvironmentFingerprint(changed, std::nullopt, std::nullopt),
              Switch::sessionEnvironmentFingerprint(environment, std::nullopt, std::nullopt));
}

TEST(EngineSwitcherTests, MarkersMatchByFingerprintAndLiveServer) {
    const auto marker = Switch::sessionMarkerString("f1", 4242, SyncMode::mSync);
    ASSERT_TRUE(marker);
    EXPECT_EQ(*marker, R"({"fingerprint":"f1","wineserverPID":4242,"synchronization":"msync"})");
    struct Case {
        std::optional<std::string> text;
        std::optional<int32_t> pid;
        bool matches;
    };
    // A match needs an equal fingerprint and a numeric PID equal to the live server's. The
    // synchronization key may be missing, but an unknown mode spoils the marker. The PID
    // 4294971538 is 2^32 + 4242, so cutting it to 32 bits would give 4242 and a false match; it
    // has to be refused as out of range.
    const Case cases[] = {
        {marker, 4242, true},
        {marker, 4243, false},
        {marker, std::nullopt, false},
        {std::nullopt, 4242, false},
        {R"({"wineserverPID":4242,"fingerprint":"f1"})", 4242, true}, // no mode, keys in another order
        {R"({"fingerprint":"f1","wineserverPID":4242,"synchronization":"turbo"})", 4242, false},
        {R"({"fingerprint":"f1","wineserverPID":"4242"})", 4242, false},
        {R"({"fingerprint":"f1","wineserverPID":4294971538})", 4242, false},
        {R"({"fingerprint":"f1"})", 4242, false},
        {"[1]", 4242, false},
        {"", 4242, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Switch::sessionMarkerMatches(c.text, "f1", c.pid), c.matches) << c.text.value_or("(none)");
    // The PID is the live one here, so the fingerprint alone decides.
    EXPECT_FALSE(Switch::sessionMarkerMatches(marker, "f2", 4242));
}

// Two bottles on one runtime, each with its own server: each gets its own, never the other's.
TEST(EngineSwitcherTests, TheWineserverIsTheBottlesOwn) {
    test::TempDir dir("switcher");
    test::FakeWineRuntime fake;
    const WineRuntime runtime = fake.runtime();
    const std::string server = fake.wineserverPath().string();
    const Bottle first{"first", dir / "first"};
    const Bottle second{"second", dir / "second"};
    fs::create_directories(first.prefix);
    fs::create_directories(second.prefix);

    FixtureFacts facts;
    // The second bottle's server is listed first, so taking the first wineserver found would give
    // the first bottle 300 instead of 100. Process 101 shares the first bottle's prefix but is not
    // the server, so the prefix alone is not enough either.
    facts.environments = "300 " + server + " WINEPREFIX=" + second.prefix.string() + "\n" +
                         "100 " + server + " WINEPREFIX=" + first.prefix.string() + "\n" +
                         "101 C:\\Steam\\steam.exe WINEPREFIX=" + first.prefix.string() + "\n";
    facts.sessions = "300 Sun Dec 13 20:00:00 2026 " + server + "\n100 Sun Dec 13 20:01:00 2026 " + server + "\n";
    EXPECT_EQ(Switch::activeWineserverPID(runtime, first, facts), 100);
    EXPECT_EQ(Switch::activeWineserverPID(runtime, second, facts), 300);
    // Two servers of this runtime are running, yet neither has the third bottle's prefix, so the
    // answer is none and not a fallback to one of them.
    EXPECT_EQ(Switch::activeWineserverPID(runtime, Bottle{"third", dir / "third"}, facts), std::nullopt);

    // The mode of a session is read from the marker only while its server is the live one.
    writeFileAtomically(first.prefix / Switch::sessionMarkerFileName, *Switch::sessionMarkerString("f", 100, SyncMode::eSync));
    // The second bottle's marker also names PID 100, but its live server is 300. The marker is
    // therefore stale for this bottle and its esync mode must not be reported.
    writeFileAtomically(second.prefix / Switch::sessionMarkerFileName, *Switch::sessionMarkerString("f", 100, SyncMode::eSync));
    EXPECT_EQ(Switch::activeSessionSynchronization(first, runtime, facts), SyncMode::eSync);
    EXPECT_EQ(Switch::activeSessionSynchronization(second, runtime, facts), std::nullopt);
    // This marker matches the live server but records no mode, so there is still nothing to
    // report.
    writeFileAtomically(first.prefix / Switch::sessionMarkerFileName, *Switch::sessionMarkerString("f", 100, std::nullopt));
    EXPECT_EQ(Switch::activeSessionSynchronization(first, runtime, facts), std::nullopt);

    // Without an environment scan no server can be tied to a prefix. The session text still lists
    // PID 100, but that is not enough for an answer.
    facts.environments = std::nullopt;
    EXPECT_EQ(Switch::activeWineserverPID(runtime, first, facts), std::nullopt);
}

TEST(EngineSwitcherTests, SteamIsInteractiveOnlyWithThisBottlesWebHelper) {
    const Bottle first{"first", "/support/Bottles/first"};
    const Bottle second{"second", "/support/Bottles/second"};
    FixtureFacts facts;
    facts.names = "500 C:\\Program Files (x86)\\Steam\\bin\\cef\\cef.win7x64\\steamwebhelper.exe\n600 C:\\x\\steam.exe\n";
    // The web helper, 500, runs in the second bottle, and the first has only steam.exe, 600. A
    // running client without its helper does not count as interactive.
    facts.environments = "500 C:\\...\\steamwebhelper.exe --type=gpu WINEPREFIX=/support/Bottles/second\n"
                         "600 C:\\x\\steam.exe WINEPREFIX=/support/Bottles/first\n";
    EXPECT_FALSE(Switch::isSteamInteractive(first, facts));
    EXPECT_TRUE(Switch::isSteamInteractive(second, facts));
    // Without an environment, a helper standing in the bottle's folder is the bottle's.
    facts.environments = "500 C:\\...\\steamwebhelper.exe\n";
    // The p line gives the process ID and the n line after it a path that process has open. The
    // path lies under the first bottle's folder, so the answers for the two bottles swap.
    facts.openFiles = "p500\nn/support/Bottles/first/drive_c/Program Files (x86)/Steam\n";
    EXPECT_TRUE(Switch::isSteamInteractive(first, facts));
    EXPECT_FALSE(Switch::isSteamInteractive(second, facts));
    // The name scan supplies the helper candidates. When it fails the answer is false, although
    // the open files still point to the first bottle.
    facts.names = std::nullopt;
    EXPECT_FALSE(Switch::isSteamInteractive(first, facts));
}

// Overwrites the bottle's metadata with the given wine path; calling it again rebinds the bottle,
// which is how the tests simulate a change during preparation.
void bind(const Bottle& bottle, const fs::path& wine, bool migrated = false) {
    BottleMetadata metadata{wine.string(), "2026-12-13T20:00:00Z", std::nullopt};
    if (migrated) metadata.runtimeMigratedAt = "2026-12-13T21:00:00Z";
    writeFileAtomically(bottle.metadataURL(), metadata.encode());
}

TEST(EngineSwitcherTests, BindingGuard) {
    test::TempDir dir("switcher");
    test::FakeWineRuntime fake;
    test::FakeWineRuntime other;
    const WineRuntime runtime = fake.runtime();
    const Bottle bottle{"main", dir / "main"};
    fs::create_directories(bottle.prefix);

    // The bottle names the runtime through a link: still the same binding once links are resolved.
    fs::create_directory_symlink(fake.binDirectory(), dir / "linked-bin");
    bind(bottle, dir / "linked-bin" / "wine");
    EXPECT_TRUE(Switch::selectedRuntimeIsBottleBinding(runtime, bottle));
    EXPECT_EQ(Switch::tag(runtime), "Wine@" + runtime.wineBinary.string());
    // Creating the guard checks the binding once, and calling it later reads the bottle's metadata
    // again. That second look is what catches a change made while graphics were being prepared.
    const auto guard = Switch::runtimeMutationCommitGuard(runtime, bottle, "Game", "DXVK");
    EXPECT_NO_THROW(guard(bottle));

    // Rebound meanwhile: the guard names what it found.
    bind(bottle, other.runtime().wineBinary);
    try {
        guard(bottle);
        ADD_FAILURE() << "a changed binding passed";
    } catch (const Switch::SwitchError& error) {
        // The message shows canonical paths, so the expected text is built from the canonical
        // bindings and not from the paths written into the metadata.
        const auto expected = Switch::canonicalRuntimeBinding(runtime);
        const auto found = Switch::canonicalRuntimeBinding(other.runtime());
        EXPECT_EQ(error.description(),
                  "Game requested DXVK, but Halvorn could not activate that exact graphics stack. The bottle's runtime "
                  "binding changed during graphics preparation (Wine: expected " + expected->wine + ", found " +
                      found->wine + "; wineserver: expected " + expected->wineserver + ", found " + found->wineserver +
                      "). Nothing was launched.");
    }
    // A guard cannot be obtained at all once the bottle is bound elsewhere; the factory itself
    // throws.
    EXPECT_THROW(Switch::runtimeMutationCommitGuard(runtime, bottle, "Game", "DXVK"), Switch::SwitchError);

    // A recorded wine that is not executable is no binding at all.
    bind(bottle, fake.binDirectory() / "wine");
    // All three execute bits are removed, because any one left could still make the file count as
    // executable. The path recorded in the metadata stays correct.
    fs::permissions(fake.binDirectory() / "wine", fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    EXPECT_EQ(Switch::recordedRuntimeBinding(bottle), std::nullopt);
    try {
        Switch::runtimeMutationCommitGuard(runtime, bottle, "Game", "DXVK");
        ADD_FAILURE();
    } catch (const Switch::SwitchError& error) {
        EXPECT_EQ(error.detail(), "The bottle's recorded Wine/wineserver binding changed before graphics preparation. "
                                  "Nothing was modified or launched.");
    }
    // Without a wineserver a runtime has no binding.
    test::FakeWineRuntime serverless(WineRuntime::Kind::wine, false);
    EXPECT_EQ(Switch::canonicalRuntimeBinding(serverless.runtime()), std::nullopt);
}

// The size matters to the availability checks: a file of zero bytes is treated like a missing one,
// so tests pass 0 to break a component without deleting it.
void writeSized(const fs::path& file, std::size_t size) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << std::string(size, 'x');
}

TEST(EngineSwitcherTests, BackendAvailability) {
    test::TempSupportRoot support("switcher");
    test::FakeWineRuntime fake;
    const WineRuntime runtime = fake.runtime();
    const fs::path root = fake.root();
    writeSized(root / "lib/wine/x86_64-windows/d3d10core.dll", 10);
    writeSized(root / "lib/wine/x86_64-windows/d3d11.dll", 10);
    writeSized(root / "lib/wine/x86_64-windows/dxgi.dll", 10);
    writeSized(root / "lib/wine/x86_64-windows/winevulkan.dll", 10);

    std::vector<GraphicsStack> resolvedStacks;
    // Stands in for the real session planning. It records which stack was asked for and returns no
    // trusted library folders, which is enough for DXVK but not for DXMT.
    const auto plan = [&](GraphicsStack stack, const WineRuntime&) {
        resolvedStacks.push_back(stack);
        return std::vector<fs::path>{};
    };
    const auto detailOf = [&](const std::string& backend) -> std::string {
        try {
            Switch::validateBackendAvailable(backend, "Game", runtime, plan);
            return "";
        } catch (const Switch::SwitchError& error) {
            return error.backend() + ": " + error.detail();
        }
    };
    EXPECT_EQ(detailOf("wined3d"), "");
    EXPECT_EQ(detailOf("dxvk"), "");
    // Only the dxvk check asked for a plan; the wined3d check before it was decided from the
    // runtime's own files.
    EXPECT_EQ(resolvedStacks, std::vector<GraphicsStack>{GraphicsStack::dxvk});
    // Backend names are case-sensitive: "dxvk" is known and "DXVK" is not, although the label in
    // the message looks the same.
    EXPECT_EQ(detailOf("DXVK"), "DXVK: The compatibility profile contains an unknown backend.");
    EXPECT_EQ(detailOf("moltenvk"), "MoltenVK: The managed runtime is missing Wine Vulkan, or neither its built-in nor "
                                    "the verified installed MoltenVK bridge is available.");
    // winevulkan.dll was there from the start, so the refusal above was about the missing bridge.
    // Adding the runtime's own libMoltenVK.dylib is enough to lift it.
    writeSized(root / "lib/libMoltenVK.dylib", 10);
    EXPECT_EQ(detailOf("moltenvk"), "");
    EXPECT_TRUE(Switch::bundledMoltenVKAvailable(runtime));
    // The DXMT plan must trust exactly the verified payload's Unix folder.
    EXPECT_EQ(detailOf("dxmt"), "DXMT: DXMT is installed but failed verification: the trusted Unix library path does "
                                "not match the verified installed payload Use Repair in this game's Graphics settings.");
    EXPECT_EQ(detailOf("software-cef"), "Software CEF: This internal Steam route requires a receipt-verified upstream "
                                        "WineHQ 11 wine/wineserver pair.");

    // The file still exists but is now empty, which is enough to fail the WineD3D check.
    writeSized(root / "lib/wine/x86_64-windows/d3d11.dll", 0);
    EXPECT_EQ(detailOf("wined3d"), "WineD3D: The selected managed Wine runtime is missing its built-in WineD3D components.");
    fs::remove(root / "lib/wine/x86_64-windows/winevulkan.dll");
    EXPECT_EQ(detailOf("vkd3d"), "VKD3D: The managed Wine runtime is missing its Vulkan bridge.");
    // The dxmt check failed on its library path earlier and now fails on the wineserver, so the
    // wineserver is examined before the plan's result.
    fake.makeWineserverNonExecutable();
    EXPECT_EQ(detailOf("dxmt"), "DXMT: The selected managed Wine runtime has no executable wineserver.");
    EXPECT_EQ(detailOf("d3dmetal-user"), "D3DMetal: The selected Wine 11 runtime has no executable wineserver.");

    // A plan failure becomes the detail: with the real session planning and no DXVK installed.
    test::FakeWineRuntime good;
    // The Vulkan bridge is supplied so that the failure comes from planning and not from an
    // incomplete runtime.
    writeSized(good.root() / "lib/wine/x86_64-windows/winevulkan.dll", 10);
    try {
        Switch::validateBackendAvailable("dxvk", "Game", good.runtime());
        ADD_FAILURE() << "DXVK passed without an installed component";
    } catch (const Switch::SwitchError& error) {
        EXPECT_EQ(error.backend(), "DXVK");
        EXPECT_NE(error.detail().find("DXVK"), std::string::npos) << error.detail();
    }
    try {
        Switch::validateBackendAvailable("dxvk-macos", "Game", good.runtime(),
                                         [](GraphicsStack, const WineRuntime&) -> std::vector<fs::path> {
                                             // The text of this error is expected unchanged as the
                                             // detail, placed after the standard sentence that
                                             // names the game and the backend.
                                             throw Error("DXVK macOS is not installed.");
                                         });
        ADD_FAILURE();
    } catch (const Switch::SwitchError& error) {
        EXPECT_EQ(error.description(), "Game requested DXVK-MACOS, but Halvorn could not activate that exact graphics "
                                       "stack. DXVK macOS is not installed.");
    }
}

TEST(EngineSwitcherTests, SplitRuntimes) {
    test::FakeWineRuntime a;
    test::FakeWineRuntime b; // other folders, byte-identical scripts
    test::FakeWineRuntime crossover(WineRuntime::Kind::crossover);
    EXPECT_NO_THROW(Switch::validateSplitRuntimeCompatibility(a.runtime(), a.runtime(), "Game"));
    // Gives both runtimes the same bytes under different paths. The pair is accepted, so
    // compatibility is judged by the content of wine and wineserver and not by their location.
    fs::copy_file(a.runtime().wineBinary, b.runtime().wineBinary, fs::copy_options::overwrite_existing);
    fs::copy_file(a.wineserverPath(), b.wineserverPath(), fs::copy_options::overwrite_existing);
    EXPECT_NO_THROW(Switch::validateSplitRuntimeCompatibility(a.runtime(), b.runtime(), "Game"));
    // An appended shell comment alters the bytes but not what the script does, and that alone
    // makes the pair incompatible.
    std::ofstream(b.runtime().wineBinary, std::ios::app) << "\n# another build\n";
    EXPECT_THROW(Switch::validateSplitRuntimeCompatibility(a.runtime(), b.runtime(), "Game"), Switch::SwitchError);
    try {
        Switch::validateSplitRuntimeCompatibility(a.runtime(), crossover.runtime(), "Game");
        ADD_FAILURE();
    } catch (const Switch::SwitchError& error) {
        EXPECT_EQ(error.backend(), "split runtime");
        EXPECT_EQ(error.detail(), "The game runtime does not match the live Wine/wineserver protocol and sync family.");
    }
}

TEST(EngineSwitcherTests, TheToolkitRuntimeIsTheDetectedToolkitsOwnWine) {
    test::TempSupportRoot root{"gptk-runtime"};
    test::TempDir system{"gptk-runtime-system"};
    GPTKDetector::replaceCandidateWineRoots(std::vector<GPTKDetector::Root>{{system / "toolkit", "toolkit"}});
    // The candidate roots are static state shared with other tests, so they are reset even when an
    // ASSERT leaves the test early. Being declared after the temporary folder, this object is
    // destroyed first, so the detector stops pointing there before the folder goes.
    struct Restore {
        ~Restore() { GPTKDetector::replaceCandidateWineRoots(std::nullopt); }
    } restore;

    // A toolkit without a wine of its own serves D3DMetal files but no runtime.
    test::writeToolkitLibrary(system / "toolkit/lib", "2.0");
    EXPECT_EQ(Switch::gptkRuntime(), std::nullopt);

    system.write("toolkit/bin/wine64", "#!/bin/sh\n");
    fs::permissions(system / "toolkit/bin/wine64", fs::perms::owner_all);
    const auto runtime = Switch::gptkRuntime();
    ASSERT_TRUE(runtime);
    EXPECT_EQ(runtime->kind, WineRuntime::Kind::gptk);
    EXPECT_EQ(runtime->binDirectory, system / "toolkit/bin");
    EXPECT_EQ(runtime->wineBinary, system / "toolkit/bin/wine64");
}

} // namespace
} // namespace kw
