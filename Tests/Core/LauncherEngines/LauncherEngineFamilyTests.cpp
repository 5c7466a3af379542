/*
 * Checks which launcher engines a bottle may run on, and how the engine family identifies its
 * members for each launcher kind. A scene first builds engine folders on disk, then binds bottles
 * to them by writing an engine's path into the bottle's metadata. The family reads that binding
 * back and either returns the runtime or throws, and a helper turns the throw into text the tests
 * can compare. The engines must exist before a binding is checked, since a path to a missing
 * folder is refused in its own way.
 */
#include "Foundation/AtomicFile.hpp"
#include "LauncherEngines/LauncherEngineFamily.hpp"
#include "Platform/FolderCopy.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/LauncherEngineFixtures.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace CR = ControllerRuntime;
namespace TC = LauncherThreadContextRuntime;
using test::LauncherEngineFixture;

// Returns the refusal's text, or an empty string when the body finishes. Another kind of Error
// gets the prefix "other: ", so a matching message of the wrong type still fails the comparison.
std::string familyRefusal(const std::function<void()>& body) {
    try {
        body();
    } catch (const LauncherWorkspaceError& error) {
        return error.text();
    } catch (const Error& error) {
        return std::string("other: ") + error.what();
    }
    return "";
}

// Every member of the family built once on fixture trees: base, notification, both filesystem
// engines, the base's -tc1 and the base's -controller1.
struct FamilyScene {
    // The order of these members matters: they are initialized as declared, and copies, family and
    // runtime are each built from the ones above them.
    LauncherEngineFixture fixture;
    LauncherEngineCopies copies = fixture.copies("https://127.0.0.1:9/engine/components/");
    LauncherEngineFamily family{copies, CR::Manifests{fixture.controllerManifest(), fixture.threadContextManifest()}};
    fs::path runtime = fixture.root() / "Runtime";

    FamilyScene() {
        fixture.writeManagedEngine();
        copies.prepareInstalledRuntime({});
        // The bundles are put on disk before the engines that use them are prepared, as the scene
        // starts no server to fetch them from.
        fixture.publishBundle(LauncherComponentBundles::notificationsFolder);
        fixture.publishBundle(LauncherComponentBundles::filesystemFolder);
        fixture.publishBundle(LauncherComponentBundles::threadContextFolder);
        // Epic's call yields the -notify2-fs1 engine and the -notify2 engine it builds on; the
        // Battle.net call yields -fs1 straight from the base.
        copies.prepareFilesystemRuntime(LauncherKind::epic, {}, {}, {});
        copies.prepareFilesystemRuntime(LauncherKind::battlenet, {}, {}, {});
        const auto manifest = fixture.threadContextManifest();
        TC::prepare(copies.runtimeRoot(), runtime / "LauncherThreadContext-1", runtime / "LauncherRuntime-11-cp28-tc1",
                    TC::Variant::base, manifest, std::nullopt, {}, {}, {}, manifest);
        // The controller engine is assembled by hand: a copy of the base, the two delivered
        // controller files over it, then the receipt. The receipt's identity says base variant
        // without thread context, which must match what the folder was copied from.
        const fs::path clone = runtime / "LauncherRuntime-11-cp28-controller1";
        platform::copyFolder(copies.runtimeRoot(), clone);
        auto delivered = LauncherEngineFixture::delivered();
        for (const char* path : {CR::winebusPath, CR::sdlPath}) {
            fs::create_directories((clone / path).parent_path());
            writeFileAtomically(clone / path, delivered[path]);
        }
        writeFileAtomically(clone / CR::receiptName,
                            CR::encode(CR::expectedReceipt({TC::Variant::base, false}, fixture.controllerManifest())));
    }

    // Makes a bottle of the given kind whose metadata names the engine's bin/wine. Without a
    // folder no metadata is written here, which gives the case of a bottle with no binding. The
    // folder is not checked, so "Missing" can be bound as well.
    Bottle bind(LauncherKind kind, const std::optional<std::string>& engineFolder) {
        const LauncherEntry entry = fixture.workspace().add(kind);
        const Bottle bottle = fixture.workspace().bottle(entry);
        fs::create_directories(bottle.prefix);
        if (engineFolder)
            writeFileAtomically(bottle.metadataURL(), R"({"created_at":"2026-01-01T00:00:00Z","runtime_bin":")" +
                                                          (runtime / *engineFolder / "bin/wine").string() + "\"}");
        return bottle;
    }
};

TEST(LauncherEngineFamily, OnlyAVerifiedMemberForTheBottlesLauncherIsAccepted) {
    FamilyScene scene;
    const std::string notBound = "This environment is not bound to its verified launcher engine. The operation was stopped.";
    struct Case {
        LauncherKind kind;
        std::optional<std::string> folder;
        std::string expected; // "" accepted
    };
    // Two refusals are told apart. An existing engine that does not belong to the launcher, such
    // as -fs1 for Epic, is "not bound to its verified launcher engine"; no metadata or a missing
    // folder is "no valid launcher engine binding".
    const std::vector<Case> cases = {
        {LauncherKind::gog, "LauncherRuntime-11-cp28", ""},
        {LauncherKind::gog, "LauncherRuntime-11-cp28-tc1", ""},
        {LauncherKind::gog, "LauncherRuntime-11-cp28-controller1", ""},
        {LauncherKind::gog, "LauncherRuntime-11-cp28-notify2", notBound},
        {LauncherKind::gog, "LauncherRuntime-11-cp28-fs1", notBound},
        {LauncherKind::battlenet, "LauncherRuntime-11-cp28-fs1", ""},
        {LauncherKind::epic, "LauncherRuntime-11-cp28-fs1", notBound},
        {LauncherKind::epic, "LauncherRuntime-11-cp28-notify2", ""},
        {LauncherKind::epic, "LauncherRuntime-11-cp28-notify2-fs1", ""},
        {LauncherKind::epic, "HalvornRuntime-2.0", notBound},
        {LauncherKind::gog, std::nullopt, "This environment has no valid launcher engine binding."},
        {LauncherKind::gog, "Missing", "This environment has no valid launcher engine binding."},
    };
    for (const auto& c : cases) {
        const Bottle bottle = scene.bind(c.kind, c.folder);
        // The inner check runs only when boundRuntime returns, so the folder is dereferenced only
        // for an accepted binding.
        EXPECT_EQ(familyRefusal([&] {
                      const auto engine = scene.family.boundRuntime(bottle);
                      EXPECT_EQ(engine.wineBinary, scene.runtime / *c.folder / "bin/wine");
                  }),
                  c.expected)
            << toString(c.kind) << " " << c.folder.value_or("-");
    }
    // An altered member is refused by its own check.
    const Bottle gog = scene.bind(LauncherKind::gog, "LauncherRuntime-11-cp28-notify2-fs1");
    const Bottle epic = scene.bind(LauncherKind::epic, "LauncherRuntime-11-cp28-notify2-fs1");
    // Both bottles are bound to this folder before one file in it is changed. Epic may use the
    // engine, so it hears which file differs; GOG may not, so it still gets the plain refusal.
    scene.fixture.dir().write("Runtime/LauncherRuntime-11-cp28-notify2-fs1/lib/wine/i386-windows/advapi32.dll", "x");
    EXPECT_EQ(familyRefusal([&] { scene.family.boundRuntime(epic); }),
              "The launcher engine changed. Launch was stopped: lib/wine/i386-windows/advapi32.dll");
    EXPECT_EQ(familyRefusal([&] { scene.family.boundRuntime(gog); }), notBound);
}

TEST(LauncherEngineFamily, SourcesAndIdentitiesFollowTheKind) {
    FamilyScene scene;
    // Epic's six controller sources are twice its three thread-context sources.
    EXPECT_EQ(scene.family.threadContextSources(LauncherKind::epic).size(), 3u);
    EXPECT_EQ(scene.family.controllerSources(LauncherKind::epic).size(), 6u);
    EXPECT_EQ(scene.family.controllerSources(LauncherKind::battlenet).size(), 4u);
    EXPECT_EQ(scene.family.controllerSources(LauncherKind::ubisoft).size(), 2u);
    // Only puts paths together. The scene never builds a -notify2-tc1 engine, so the identities
    // below are found without the folder being there.
    const auto at = [&](const std::string& folder) {
        return WineRuntime{WineRuntime::Kind::wine, scene.runtime / folder / "bin", scene.runtime / folder / "bin/wine"};
    };
    // The same identity is expected before and after -controller1 is added, as it describes the
    // engine underneath: notification variant, with thread context.
    const CR::Identity notificationsTC{TC::Variant::notifications, true};
    EXPECT_EQ(scene.family.controllerIdentity(at("LauncherRuntime-11-cp28-notify2-tc1"), LauncherKind::epic), notificationsTC);
    EXPECT_EQ(scene.family.controllerIdentity(at("LauncherRuntime-11-cp28-notify2-tc1-controller1"), LauncherKind::epic),
              notificationsTC);
    // The same folder has no identity for GOG, whose engines do not include the notification
    // variant.
    EXPECT_EQ(scene.family.controllerIdentity(at("LauncherRuntime-11-cp28-notify2-tc1"), LauncherKind::gog), std::nullopt);
}

} // namespace
} // namespace kw
