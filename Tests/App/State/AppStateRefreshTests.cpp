/*
 * Checks how AppState reads and publishes runtime facts, the imported Apple toolkit and the
 * graphics components. Each test sets up fakes or real files in temporary folders, makes a
 * request, and drains the queues before checking the outcome; checks made before the drain cover
 * what is decided at the call. A new AppState reads its facts without being asked, so fakes and
 * stored preferences that should affect that first read must be ready before the queues are
 * drained.
 */
#include "App/State/FakeServices.hpp"

#include "Foundation/KWPaths.hpp"
#include "Platform/UserDefaults.hpp"

namespace kw::app::test {
namespace {

using RuntimeInfoTests = AppStateFixture;

// A runtime folder whose wineserver exists and is (or is not) executable.
WineRuntime runtimeIn(const kw::test::TempDir& dir, const std::string& name, WineRuntime::Kind kind,
                      bool executableServer) {
    auto bin = dir / name / "bin";
    dir.write(std::filesystem::path(name) / "bin/wine", "#!/bin/sh\n");
    auto server = dir.write(std::filesystem::path(name) / "bin/wineserver", "#!/bin/sh\n");
    // Replaces the whole mode, so the read-only variant loses its execute bit while the file still
    // exists; that separates a server that cannot run from one that is absent.
    std::filesystem::permissions(server, executableServer ? std::filesystem::perms::owner_all
                                                          : std::filesystem::perms::owner_read);
    return WineRuntime{kind, bin, bin / "wine"};
}

// Readiness needs all of it together: a plain wine runtime, an executable wineserver, and an
// environment with msync at 1 and both esync and fsync at 0.
TEST_F(RuntimeInfoTests, ManagedD3DMetalReadinessNeedsPlainWineWithMsync) {
    kw::test::TempDir runtimes("runtimes");
    struct Case {
        std::string name;
        WineRuntime::Kind kind;
        bool executableServer;
        LaunchServices::Environment environment;
        bool ready;
    };
    const LaunchServices::Environment msync{{"WINEMSYNC", "1"}, {"WINEESYNC", "0"}, {"WINEFSYNC", "0"}};
    // The first case meets every condition. The last one sets msync to 1 and esync to 0 but leaves
    // out WINEFSYNC, and is not ready: a missing variable does not count as switched off.
    const std::vector<Case> cases{
        {"msync", WineRuntime::Kind::wine, true, msync, true},
        {"crossover", WineRuntime::Kind::crossover, true, msync, false},
        {"gptk", WineRuntime::Kind::gptk, true, msync, false},
        {"no executable wineserver", WineRuntime::Kind::wine, false, msync, false},
        {"esync", WineRuntime::Kind::wine, true, {{"WINEESYNC", "1"}, {"WINEFSYNC", "0"}}, false},
        {"fsync missing", WineRuntime::Kind::wine, true, {{"WINEMSYNC", "1"}, {"WINEESYNC", "0"}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto runtime = runtimeIn(runtimes, c.name, c.kind, c.executableServer);
        launch->candidates = {runtime};
        // Answers every preference with this case's runtime. The copy in the capture keeps the
        // hook valid after the loop variable is gone.
        launch->select = [runtime](RuntimePreference) { return runtime; };
        launch->wineEnvironment = c.environment;
        state.reset();
        AppState& state = make();
        drain();
        EXPECT_EQ(state.runtimeFacts().d3dMetalManagedRuntimeReady, c.ready);
        // Being selectable and being ready for D3DMetal are separate facts: the managed preference
        // is verified in every case, including those where readiness is false.
        EXPECT_EQ(state.runtimeFacts().verifiedRuntimeSelections.count(RuntimePreference::managed), 1u);
    }
}

TEST_F(RuntimeInfoTests, NoCandidateAndRefusedPreferences) {
    launch->candidates.clear();
    // A refusal and a failure of another kind both leave their preference out.
    launch->select = [](RuntimePreference preference) -> WineRuntime {
        // The one preference that yields a runtime, which is why exactly one verified selection is
        // expected below. An exception for one preference must not stop the others from being
        // tried.
        if (preference == RuntimePreference::upstreamWineHQ) return fakeRuntime("/usr/lib/wine");
        if (preference == RuntimePreference::managed) throw kw::Error("The runtimes could not be read.");
        throw RuntimeSelectorError::unavailable(preference);
    };
    AppState& state = make();
    drain();
    EXPECT_FALSE(state.runtimeFacts().engineVersion);
    EXPECT_FALSE(state.runtimeFacts().bottlePath);
    EXPECT_FALSE(state.runtimeFacts().d3dMetalManagedRuntimeReady);
    EXPECT_EQ(state.runtimeFacts().verifiedRuntimeSelections.size(), 1u);
    // Loading the Steam library must still complete without any runtime, or the interface would
    // wait for it forever.
    EXPECT_TRUE(state.steam().hasLoadedSteamLibrary);

    // The bottle's path shows once the prefix exists.
    root.dir().write("Bottles/main/drive_c/.keep", "");
    root.dir().write("Bottles/main/system.reg", "");
    state.refreshRuntimeInfo();
    drain();
    EXPECT_EQ(state.runtimeFacts().bottlePath, (root / "Bottles/main").string());
}

// --- Apple toolkit --------------------------------------------------------------------------

using ToolkitTests = AppStateFixture;

// Only the version and the path built from it vary, so two records compare equal exactly when
// their versions match. The tests use that to tell an earlier import from a new one.
GPTKImporter::GPTKImport importRecord(const std::string& version) {
    return {version, "2026-12-01T10:00:00Z", "2026-12-01T09:59:00Z", "Toolkit.dmg", "/gptk/" + version + "/lib", true};
}

TEST_F(ToolkitTests, AnImportRunsOnceAndAFailureKeepsTheEarlierImport) {
    AppState& state = make();
    drain();
    std::string accepted;
    graphics->import = [&](const std::string& acceptedAt, const GraphicsServices::LineHandler& onLine) {
        accepted = acceptedAt;
        onLine("==> Copying D3DMetal");
        return importRecord("3.0");
    };
    graphics->routeValidates = true;
    graphics->detected = GPTKDetector::Installation{"/gptk/3.0/lib/external", std::nullopt, "3.0",
                                                    GPTKDetector::importedSource, std::nullopt};
    // A fixed instant makes the formatted text exact. The count is 20,800 seconds past a UTC
    // midnight, which gives the 05:46:40 expected below.
    const auto acceptedAt = std::chrono::system_clock::time_point{} + std::chrono::seconds(1'765'000'000);
    state.importGPTK("/downloads/Toolkit.dmg", acceptedAt);
    state.importGPTK("/downloads/Toolkit.dmg", acceptedAt);
    // The flag is already up although no queued work has run, so the interface can show the import
    // from the moment it is accepted.
    EXPECT_TRUE(state.toolkit().isImportingGPTK);
    // Set before the drain, so a read of the current import once the copy is done finds the new
    // record, as it would on disk.
    graphics->current = importRecord("3.0");
    drain();
    EXPECT_EQ(accepted, "2025-12-06T05:46:40Z");
    EXPECT_FALSE(state.toolkit().isImportingGPTK);
    EXPECT_FALSE(state.toolkit().gptkImportError);
    EXPECT_EQ(state.toolkit().gptkImport, importRecord("3.0"));
    EXPECT_TRUE(state.toolkit().d3dMetalImportRouteReady);
    EXPECT_EQ(state.toolkit().gptk->source, GPTKDetector::importedSource);
    EXPECT_EQ(state.activityLog().back(), "==> Copying D3DMetal");

    graphics->import = [](const std::string&, const GraphicsServices::LineHandler&) -> GPTKImporter::GPTKImport {
        throw GPTKImporter::ImportError::notADMG("notes.txt");
    };
    state.importGPTK("/downloads/notes.txt", acceptedAt);
    drain();
    EXPECT_EQ(state.toolkit().gptkImportError, GPTKImporter::ImportError::notADMG("notes.txt").description());
    // The failed attempt publishes its error beside the record of version 3.0 and does not replace
    // it.
    EXPECT_EQ(state.toolkit().gptkImport, importRecord("3.0"));
}

TEST_F(ToolkitTests, RemovalTurnsOnlyTheD3DMetalPreferenceBack) {
    // Each pair is the stored preference and the one expected after removal. d3dmetal depends on
    // the toolkit and falls back to auto; dxmt does not and stays.
    for (const auto& [stored, after] : {std::pair{"d3dmetal", "auto"}, std::pair{"dxmt", "dxmt"}}) {
        SCOPED_TRACE(stored);
        defaults->setString(StringPreferenceKey{"engineOverride"}, stored);
        graphics->current = importRecord("3.0");
        state.reset();
        AppState& state = make();
        drain();
        // The fake's record is cleared by hand, so reading the import again after the removal
        // finds none.
        graphics->current.reset();
        state.removeGPTK();
        drain();
        // The fake lives through both rounds and its counter is not reset, so only a lower bound
        // is checked.
        EXPECT_EQ(graphics->removals > 0, true);
        EXPECT_FALSE(state.toolkit().gptkImport);
        EXPECT_FALSE(state.toolkit().d3dMetalImportRouteReady);
        EXPECT_EQ(toString(state.toolkit().engineOverride), after);
        // The fallback has to reach the stored preference as well as the published one, or the
        // next start would bring d3dmetal back.
        EXPECT_EQ(defaults->string(StringPreferenceKey{"engineOverride"}), after);
    }
}

// The toolkit folder belongs to a running import: a removal then is refused with a sentence and
// leaves every file, whether it comes before the copy or in the middle of it; once the import has
// ended, removal deletes the folder. The removal here is the real one, on the support folder.
class RealRemovalGraphics : public FakeGraphicsServices {
public:
    void removeImport() override {
        // Counted before the deletion, so a count of 0 proves that a refused request never got
        // this far.
        ++removals;
        GPTKImporter::removeImport();
    }
};

TEST_F(ToolkitTests, RemovalIsRefusedWhileAnImportWritesTheFolder) {
    const std::string refused = "The Game Porting Toolkit is still being imported. Remove it after the import finishes.";
    auto graphicsWithRemoval = std::make_shared<RealRemovalGraphics>();
    // The temporary directory's write takes paths relative to its root, so the toolkit's absolute
    // location is converted first.
    const std::filesystem::path toolkit = KWPaths::gptk().lexically_relative(root.path());
    const auto earlier = root.dir().write(toolkit / "2.1/lib/external/D3DMetal.framework/Info.plist", "earlier");
    // Stands for the half-written copy of a running import, beside the finished version 2.1. A
    // removal that got through would delete both, as they share the toolkit folder.
    const auto copied = root / toolkit / ".partial-1/external/D3DMetal.framework/Info.plist";
    graphicsWithRemoval->current = importRecord("2.1");
    AppState& state = make(nullptr, nullptr, graphicsWithRemoval);
    drain();
    // Runs as the import's own worker step during the drain. It writes a file, asks for removal
    // while the import is still busy, and checks at once that the file survived and the refusal
    // was published.
    graphicsWithRemoval->import = [&](const std::string&, const GraphicsServices::LineHandler&) {
        root.dir().write(copied.lexically_relative(root.path()), "first half");
        state.removeGPTK();  // the person's click lands while the copy runs
        EXPECT_TRUE(std::filesystem::exists(copied));
        EXPECT_EQ(state.toolkit().gptkRemovalError, refused);
        graphicsWithRemoval->current = importRecord("3.0");
        return importRecord("3.0");
    };

    state.importGPTK("/downloads/Toolkit.dmg", std::chrono::system_clock::now());
    state.removeGPTK();  // before the import's work has even started
    EXPECT_EQ(state.toolkit().gptkRemovalError, refused);
    // The refusal is given at the call: nothing has been drained yet, and the earlier import is
    // still published.
    EXPECT_EQ(state.toolkit().gptkImport, importRecord("2.1"));
    EXPECT_TRUE(std::filesystem::exists(earlier));
    drain();
    EXPECT_EQ(graphicsWithRemoval->removals, 0);
    EXPECT_TRUE(std::filesystem::exists(earlier));
    EXPECT_TRUE(std::filesystem::exists(copied));
    EXPECT_FALSE(state.toolkit().isImportingGPTK);
    EXPECT_FALSE(state.toolkit().gptkRemovalError);  // the refusal no longer holds
    EXPECT_EQ(state.toolkit().gptkImport, importRecord("3.0"));

    graphicsWithRemoval->current.reset();
    state.removeGPTK();  // the deletion runs on the worker
    state.importGPTK("/downloads/Toolkit.dmg", std::chrono::system_clock::now());  // ignored meanwhile
    // The exclusion works both ways: while a removal is pending an import is not accepted, so it
    // cannot write into a folder about to be deleted.
    EXPECT_FALSE(state.toolkit().isImportingGPTK);
    drain();
    EXPECT_EQ(graphicsWithRemoval->removals, 1);
    // Looks at the disk and not just the published state: the finished version and the partial
    // copy must both be gone.
    EXPECT_FALSE(std::filesystem::exists(KWPaths::gptk()));
    EXPECT_FALSE(state.toolkit().gptkRemovalError);
    EXPECT_FALSE(state.toolkit().gptkImport);
}

// --- Graphics components -----------------------------------------------------------------------

using GraphicsComponentTests = AppStateFixture;

TEST_F(GraphicsComponentTests, ABatchInstallsEachComponentOnceInOrder) {
    AppState& state = make();
    // Asked before the first drain, when no status has been read; the answer is then notInstalled.
    EXPECT_EQ(state.graphicsComponentStatus(GraphicsComponentID::dxvk).kind(), GraphicsComponentStatus::Kind::notInstalled);
    drain();
    // The hook leaves an invalid status because it differs from the initial notInstalled. Finding
    // it after the batch proves that the status was read again and not assumed.
    graphics->install = [this](GraphicsComponentID id, const GraphicsServices::ProgressHandler& onProgress) {
        onProgress({id, GraphicsComponentInstallStage::downloading, "Downloading"});
        graphics->statuses.insert_or_assign(id, GraphicsComponentStatus::invalid("test: installed"));
    };
    // Repeats are dropped and the first occurrence sets the order: dxvk, dxvk, moltenVK, dxvk
    // becomes dxvk, moltenVK.
    state.installGraphicsComponents({GraphicsComponentID::dxvk, GraphicsComponentID::dxvk, GraphicsComponentID::moltenVK,
                                     GraphicsComponentID::dxvk});
    // Busy from acceptance: a second request before the first step is refused.
    state.installGraphicsComponents({GraphicsComponentID::dxmt});
    // Collects the component published as installing at every change, because the field is empty
    // again by the end and the step to moltenVK would otherwise go unseen.
    std::vector<std::optional<GraphicsComponentID>> seen;
    QObject::connect(&state, &AppState::componentsChanged, [&] { seen.push_back(state.components().installing); });
    drain();
    EXPECT_EQ(graphics->installed, (std::vector<GraphicsComponentID>{GraphicsComponentID::dxvk, GraphicsComponentID::moltenVK}));
    EXPECT_FALSE(state.components().installing);
    EXPECT_FALSE(state.components().progress);
    EXPECT_FALSE(state.components().installError);
    EXPECT_EQ(state.graphicsComponentStatus(GraphicsComponentID::moltenVK).kind(), GraphicsComponentStatus::Kind::invalid);
    EXPECT_NE(std::find(seen.begin(), seen.end(), GraphicsComponentID::moltenVK), seen.end());

    // An empty batch queues nothing, so it cannot leave the state busy.
    state.installGraphicsComponents({});
    EXPECT_EQ(worker.readyCount(), 0u);
}

TEST_F(GraphicsComponentTests, AFailureStopsTheBatchAndRereadsEveryStatus) {
    AppState& state = make();
    drain();
    graphics->install = [](GraphicsComponentID, const GraphicsServices::ProgressHandler&) {
        throw kw::Error("The DXVK archive failed verification.");
    };
    // Reset after the initial load, so the count below covers only reads made because of the
    // batch.
    graphics->statusReads = 0;
    state.installGraphicsComponents({GraphicsComponentID::dxvk, GraphicsComponentID::vkd3dProton,
                                     GraphicsComponentID::moltenVK});
    drain();
    // The first component fails, so the two after it are never attempted.
    EXPECT_EQ(graphics->installed, std::vector<GraphicsComponentID>{GraphicsComponentID::dxvk});
    EXPECT_EQ(state.components().installError, "The DXVK archive failed verification.");
    EXPECT_FALSE(state.components().installing);
    EXPECT_FALSE(state.components().progress);
    // Five reads although one component was tried: after a failure the published statuses come
    // from a full new read, not from what the batch assumed.
    EXPECT_EQ(graphics->statusReads, 5);
    // The next batch may start.
    graphics->install = [](GraphicsComponentID, const GraphicsServices::ProgressHandler&) {};
    state.installGraphicsComponents({GraphicsComponentID::dxmt});
    drain();
    // Starting a new batch also clears the error left by the failed one.
    EXPECT_FALSE(state.components().installError);
    EXPECT_EQ(graphics->installed.back(), GraphicsComponentID::dxmt);
}

}  // namespace
}  // namespace kw::app::test
