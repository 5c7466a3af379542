/*
 * Checks how the engine gets from a shipped archive into the active slot, and what is left behind
 * when that is refused. Every test works in an EngineSandbox, which points the resource folder at
 * a temporary one without an archive. ship() then puts an archive and its digest there, and
 * provisionError() turns the outcome into text to compare. The sandbox has to be built before
 * ship() or a provisioning call, because its constructor redirects a setting that
 * EngineProvisioner holds for the whole process.
 */
#include "EngineTestSupport.hpp"

#include "Setup/SetupPipeline.hpp"
#include "Foundation/KWPaths.hpp"
#include "Support/LockHolder.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::test;

namespace {

// Failures inside the install step arrive wrapped in this text. The held lock and the linked
// Runtime folder are reported without it, so those tests compare the bare message.
const std::string stepPrefix = "Setup step 'Installing HalvornRuntime-2.0' failed: ";

// A shipped archive of a fake engine in the sandbox's resource folder, with its sidecar.
void ship(const EngineSandbox& sandbox, const FakeEngine& engine, const std::string& topFolder = "HalvornRuntime-2.0",
          std::optional<std::string> sidecar = std::string()) {
    const fs::path archive = sandbox.noResources / "HalvornRuntime-2.0.tar.xz";
    engine.pack(archive, topFolder);
    // The sidecar argument has three forms: nullopt writes no file, an empty string writes the
    // archive's true digest, and other text is written as given. A blank sidecar therefore has to
    // be asked for with whitespace such as " \n".
    if (!sidecar) return;
    const std::string text = sidecar->empty() ? sha256::hexOfFile(archive) + "  HalvornRuntime-2.0.tar.xz\n" : *sidecar;
    writeFileAtomically(sandbox.noResources / "HalvornRuntime-2.0.tar.xz.sha256", text);
}

// Gives the message of whatever provisioning threw. A run that succeeds gives "no error", so an
// unexpected success shows up as a text mismatch in the caller.
std::string provisionError(const EngineBootstrapStore& bootstrap = EngineBootstrapStore::standard()) {
    try {
        EngineProvisioner::provision(bootstrap, quietLog);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

// The revision is blanked so that a marker found after the install was put there by provisioning
// and not carried in by the archive.
FakeEngine shippedEngine(const std::string& payload = "shipped") {
    FakeEngine engine;
    engine.revision = "";
    engine.payload = payload;
    return engine;
}

} // namespace

TEST(EngineProvisioner, InstallsTheShippedArchiveAndAnswersAfterwards) {
    EngineSandbox sandbox;
    EXPECT_FALSE(EngineProvisioner::engineInstalled());
    EXPECT_FALSE(EngineProvisioner::provisionedRuntime());
    ship(sandbox, shippedEngine());
    std::vector<std::string> lines;
    EngineProvisioner::provision([&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(EngineProvisioner::engineInstalled());
    ASSERT_TRUE(EngineProvisioner::provisionedRuntime());
    EXPECT_EQ(slurp(sandbox.active() / ".halvorn-engine-revision"), "wine11-msync-cp28\n");
    EXPECT_EQ(lines.front(), "==> Extracting HalvornRuntime-2.0.tar.xz (this takes a minute)");
    EXPECT_EQ(lines.back(), "==> Engine installed at " + sandbox.active().string());
    // The working folders used while unpacking must be gone once the install is done.
    EXPECT_TRUE(EngineSnapshot::take().transient.empty());

    // Installed: nothing is looked up or changed.
    fs::remove(sandbox.noResources / "HalvornRuntime-2.0.tar.xz");
    lines.clear();
    EngineProvisioner::provision([&](const std::string& line) { lines.push_back(line); });
    // Comparing the whole list proves that the second run logs this line alone. With the archive
    // deleted, a run that tried to install again would fail instead.
    EXPECT_EQ(lines, std::vector<std::string>{"Engine already installed at " + sandbox.active().string()});
}

// Packs differently shaped folders and checks which ones provisioning can find the engine in. The
// "two folders" case fails although "a" holds a complete engine: neither folder has the expected
// name, so the choice would be ambiguous.
TEST(EngineProvisioner, ArchiveLayoutsTable) {
    struct Case {
        std::string label;
        std::function<void(const fs::path& work)> build;
        bool installs;
    };
    const std::vector<Case> cases{
        {"one folder of any name", [](const fs::path& w) { shippedEngine().write(w / "wine-9"); }, true},
        {"at the root", [](const fs::path& w) { shippedEngine().write(w); }, true},
        {"named folder beside others", [](const fs::path& w) {
             shippedEngine().write(w / "HalvornRuntime-2.0");
             fs::create_directories(w / "docs");
         },
         true},
        {"two folders", [](const fs::path& w) {
             shippedEngine().write(w / "a");
             fs::create_directories(w / "b");
         },
         false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        // A new sandbox for each case, since an engine installed by one case would make the next
        // one return early as already installed.
        EngineSandbox sandbox;
        TempDir work("layout");
        item.build(work.path());
        const fs::path archive = sandbox.noResources / "HalvornRuntime-2.0.tar.xz";
        packFolder(work.path(), archive);
        // The sidecar is the bare digest here, with no file name after it, which is accepted too.
        writeFileAtomically(sandbox.noResources / "HalvornRuntime-2.0.tar.xz.sha256", sha256::hexOfFile(archive));
        if (item.installs) {
            EXPECT_NO_THROW(EngineProvisioner::provision(quietLog));
            EXPECT_TRUE(EngineProvisioner::engineInstalled());
        } else {
            // The digest matches in this case, so the refusal comes from the layout found after
            // unpacking.
            EXPECT_EQ(provisionError(), stepPrefix +
                                            "Unexpected tarball layout \u2014 a plain bin/, lib/, share/ runtime was "
                                            "not found in HalvornRuntime-2.0.tar.xz.");
            EXPECT_FALSE(fs::exists(sandbox.active()));
        }
        EXPECT_TRUE(EngineSnapshot::take().transient.empty());
    }
}

// Each case spoils one thing about the shipped archive or its sidecar and checks the message, the
// old engine's payload and the absence of leftover working folders.
TEST(EngineProvisioner, RefusalsKeepThePreviousFolderAsItWas) {
    struct Case {
        std::string label;
        std::function<void(const EngineSandbox&)> arrange;
        std::string detail;
    };
    FakeEngine noServer = shippedEngine();
    noServer.wineserverExecutable = false;
    // Details are matched as prefixes. The "wrong digest" text stops at "got " because the
    // archive's real digest follows. Its 64 letters "a" form a well-formed digest, so that case
    // gets past the format check and fails on the comparison.
    const std::vector<Case> cases{
        {"no sidecar", [](const EngineSandbox& s) { ship(s, shippedEngine(), "HalvornRuntime-2.0", std::nullopt); },
         "The runtime integrity manifest HalvornRuntime-2.0.tar.xz.sha256 is missing. Halvorn did not modify the "
         "existing runtime."},
        {"empty sidecar", [](const EngineSandbox& s) { ship(s, shippedEngine(), "HalvornRuntime-2.0", " \n"); },
         "The runtime integrity manifest does not contain a valid SHA-256 digest."},
        {"wrong digest", [](const EngineSandbox& s) {
             ship(s, shippedEngine(), "HalvornRuntime-2.0", std::string(64, 'a') + "  HalvornRuntime-2.0.tar.xz\n");
         },
         "The bundled runtime failed SHA-256 verification. Halvorn did not extract or replace any runtime. SHA-256 "
         "verification failed for HalvornRuntime-2.0.tar.xz (expected " + std::string(64, 'a') + ", got "},
        {"no executable wineserver", [&](const EngineSandbox& s) { ship(s, noServer); },
         "Runtime archive is incomplete: executable bin/wine and bin/wineserver plus lib/ and share/ are required."},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        EngineSandbox sandbox;
        FakeEngine previous;
        // An unknown revision keeps the old engine from counting as installed. With an accepted
        // marker, provisioning would return early and never reach the refusal.
        previous.revision = "an-old-one";
        previous.payload = "previous";
        previous.write(sandbox.active());
        item.arrange(sandbox);
        const std::string error = provisionError();
        EXPECT_EQ(error.rfind(stepPrefix + item.detail, 0), 0u) << error;
        // The shipped archive is never discarded, and the message must not say it was.
        EXPECT_EQ(error.find("discarded"), std::string::npos);
        EXPECT_EQ(slurp(sandbox.active() / "lib/payload.bin"), "previous");
        EXPECT_TRUE(EngineSnapshot::take().transient.empty());
    }
}

// Follows one engine through several states: installed with an unusual sidecar, marked with an
// update's revision, marked with spaces around the built-in one, and finally broken and installed
// again.
TEST(EngineProvisioner, SidecarFormsAndMarkerForms) {
    EngineSandbox sandbox;
    ship(sandbox, shippedEngine(), "HalvornRuntime-2.0", std::string());
    const std::string digest = sha256::hexOfFile(sandbox.noResources / "HalvornRuntime-2.0.tar.xz");
    std::string upper = digest;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Combines two variations, a "sha256:" prefix and upper-case digits, and both must be accepted
    // when compared with the lower-case digest computed from the archive.
    writeFileAtomically(sandbox.noResources / "HalvornRuntime-2.0.tar.xz.sha256",
                        "sha256:" + upper + "  HalvornRuntime-2.0.tar.xz\n");
    EXPECT_NO_THROW(EngineProvisioner::provision(quietLog));

    // A marker naming an update's revision counts only when the state names it as active.
    writeFileAtomically(sandbox.active() / ".halvorn-engine-revision", "rev-9\n");
    EXPECT_FALSE(EngineProvisioner::engineInstalled());
    writeFileAtomically(EngineUpdateManager::stateURL(),
                        EngineUpdateState{{9, "E9", "rev-9", 1}, std::nullopt, "2026-01-01T00:00:00Z"}.encode());
    EXPECT_TRUE(EngineProvisioner::engineInstalled());
    // A marked engine without share is not installed and is replaced.
    fs::remove_all(EngineUpdateManager::stateURL());
    // The state file is gone by now, so this marker has to count by itself, with the surrounding
    // spaces ignored.
    writeFileAtomically(sandbox.active() / ".halvorn-engine-revision", " wine11-msync-cp28 ");
    EXPECT_TRUE(EngineProvisioner::engineInstalled());
    // The marker stays valid, which shows that engineInstalled() checks the folders as well. The
    // archive is still in the resource folder, so the next provisioning can restore the engine.
    fs::remove_all(sandbox.active() / "share");
    EXPECT_FALSE(EngineProvisioner::engineInstalled());
    EXPECT_NO_THROW(EngineProvisioner::provision(quietLog));
    EXPECT_TRUE(EngineProvisioner::engineInstalled());
}

// A good archive is shipped, so the held lock is the only reason to refuse. The active folder must
// not appear, as nothing may be unpacked without the lock.
TEST(EngineProvisioner, RefusedWhileAnotherEngineOperationHoldsTheLock) {
    EngineSandbox sandbox;
    ship(sandbox, shippedEngine());
    fs::create_directories(EngineUpdateManager::runtimeFolder());
    const LockHolder holder(EngineUpdateManager::lockURL());
    EXPECT_EQ(provisionError(), "Another engine update is already in progress.");
    EXPECT_FALSE(fs::exists(sandbox.active()));
}

TEST(EngineProvisioner, ARuntimeFolderThatIsALinkIsRefused) {
    EngineSandbox sandbox;
    ship(sandbox, shippedEngine());
    TempDir elsewhere("elsewhere");
    // The support root has to exist before a link can be made inside it.
    fs::create_directories(sandbox.root.path());
    fs::create_directory_symlink(elsewhere.path(), sandbox.root / "Runtime");
    EXPECT_EQ(provisionError(), "The component download location is unsafe. Your installed files were left unchanged.");
    // An empty target shows that nothing was written through the link before the refusal.
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(EngineProvisioner, WithoutAShippedArchiveAnUnpinnedBootstrapDownloadIsNamedAsMissing) {
    // This build records no bootstrap archive (size 0, no digest): a missing pin, not an unsafe place.
    EngineSandbox sandbox;
    // With no archive in the resource folder, provisioning turns to the bootstrap download. The
    // message nests three parts: the step prefix, the general advice to retry, and the reason for
    // this component.
    EXPECT_EQ(provisionError(), stepPrefix +
                                    "Halvorn could not restore the compatibility engine. Check your connection and "
                                    "choose Retry install. Your games and settings have not been changed. "
                                    "The component HalvornRuntime-2.0.tar.xz is missing from this build: its size and digest "
                                "were never recorded, so it cannot be downloaded. Your installed files were left "
                                "unchanged.");
    EXPECT_FALSE(EngineProvisioner::engineInstalled());
}
