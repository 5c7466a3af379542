/*
 * Checks the model behind the settings sheet without widgets: what it offers, how it words its
 * labels and notes, which writes it takes and what it stores. An override from the store or from a
 * managed target becomes the draft, and the draft laid over the profile's scheme gives the
 * effective scheme. Steam titles save at once, while managed games save through a queue, as do the
 * support checks. Tests that need the state before an answer use makeModel and present() and hold
 * back drain(); the others start from presented(). Many tests are tables whose rows share one
 * fixture, so a row sets or clears the state it depends on before it builds its model.
 */
#include "App/GameSettings/SettingsFixture.hpp"

#include "GraphicsComponents/GraphicsComponentInstall.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <gtest/gtest.h>

namespace kw::app {
namespace {

using namespace settingstest;
using Model = GameSettingsViewModel;
using Mode = GameSettingsViewModel::SchemeMode;

const QString dash = QString::fromUtf8(" \u2014 ");

// A profile whose scheme can't be built must still give a usable sheet: the fallback is shown as
// if it were the recommendation, with nothing to restore and no error in the footer.
TEST_F(SettingsFixture, AProfileWithoutABuildableSchemeOpensOnTheFallbackInRecommendedMode) {
    verify({{RuntimePreference::managed, runtimeAt("/managed")}});
    auto model = presented(brokenProfile());

    const auto scheme = model->effectiveScheme();
    // Compared with the model's own fallback first, then field by field, so a change to the
    // fallback itself is noticed here too.
    EXPECT_EQ(scheme, Model::fallbackScheme());
    EXPECT_EQ(scheme.graphicsStack, GraphicsStack::dxmt);
    EXPECT_EQ(scheme.runtime, RuntimePreference::managed);
    EXPECT_EQ(scheme.windowsVersion, WindowsVersion::windows10);
    EXPECT_EQ(model->schemeMode(), Mode::recommended);
    EXPECT_FALSE(model->canRestoreRecommended());
    EXPECT_EQ(model->footerStatus(), QStringLiteral("Changes saved automatically"));
    EXPECT_EQ(model->schemeBadge(), QStringLiteral("Recommended profile"));
    // One presentation asks the app for one refresh.
    EXPECT_EQ(app.refreshes, 1);

    // Every write still goes into the draft over the fallback.
    EXPECT_TRUE(model->chooseWindowsVersion(WindowsVersion::windows11));
    // The new value lies over the fallback while the stack below it stays as it was. That is the
    // difference between writing one field into the draft and replacing the scheme.
    EXPECT_EQ(model->effectiveScheme().windowsVersion, WindowsVersion::windows11);
    EXPECT_EQ(model->effectiveScheme().graphicsStack, GraphicsStack::dxmt);
    // Read without drain(): a Steam title's override is in the store as soon as the choose call
    // returns.
    EXPECT_EQ(app.stored.at(620).windowsVersion, WindowsVersion::windows11);
    EXPECT_EQ(model->schemeMode(), Mode::custom);
}

// The two modes are not symmetrical. Recommended is a write that removes the override, while
// custom only changes what the sheet shows until a setting is chosen.
TEST_F(SettingsFixture, CustomSavesNothingAndRecommendedSavesTheEmptyOverride) {
    CompatibilityUserOverride saved;
    saved.metalHUD = true;
    app.stored[620] = saved;
    auto model = presented(profileWith(schemeOn(GraphicsStack::dxmt)));
    // A stored override that isn't empty is enough to open in custom mode.
    EXPECT_EQ(model->schemeMode(), Mode::custom);
    EXPECT_TRUE(model->effectiveScheme().metalHUD);

    EXPECT_TRUE(model->chooseSchemeMode(Mode::recommended));
    // Saving the empty override counts as a save, and its effect is that the entry for 620 is gone
    // from the store.
    EXPECT_EQ(app.saves, 1);
    EXPECT_FALSE(app.stored.count(620));
    EXPECT_TRUE(model->draft().isEmpty());
    EXPECT_EQ(model->schemeMode(), Mode::recommended);
    EXPECT_FALSE(model->canRestoreRecommended());

    EXPECT_TRUE(model->chooseSchemeMode(Mode::custom));
    // Still 1 from the step before, so switching to custom reached no store.
    EXPECT_EQ(app.saves, 1);
    EXPECT_EQ(model->schemeMode(), Mode::custom);
    // Restore is offered although the draft is empty, because it follows the mode and not the
    // draft.
    EXPECT_TRUE(model->canRestoreRecommended());
    EXPECT_EQ(model->schemeBadge(), QStringLiteral("Custom profile"));

    EXPECT_TRUE(model->restoreRecommended());
    // Restoring saves again even though the store held nothing for this title, so the count goes
    // from 1 to 2.
    EXPECT_EQ(app.saves, 2);
    EXPECT_EQ(model->schemeMode(), Mode::recommended);
}

// Presenting the same model again must not load the store over a draft that the user has changed
// in the meantime.
TEST_F(SettingsFixture, TheStoredOverrideLoadsOncePerPresentation) {
    CompatibilityUserOverride saved;
    saved.windowsVersion = WindowsVersion::windows7;
    app.stored[620] = saved;
    auto model = presented(profileWith(schemeOn(GraphicsStack::dxmt)));
    // This goes into the draft and the store. The store is then set back to the older override, so
    // the two differ on metalHUD.
    EXPECT_TRUE(model->chooseMetalHUD(true));
    // What the store holds now differs from the draft only if a second load ran.
    app.stored[620] = saved;
    model->present();
    // A second load would have brought back the override without metalHUD, and the draft's value
    // would be unset.
    EXPECT_EQ(model->draft().metalHUD, std::optional<bool>(true));
    EXPECT_EQ(app.refreshes, 1);
}

// An override is stored under the app ID, so a title without a usable one has nowhere to keep it.
// The choice must not look accepted: the draft and the effective value stay as they were and the
// footer reports the failure.
TEST_F(SettingsFixture, ASteamTitleWithoutAnAppIDKeepsItsDraftAndShowsTheFailure) {
    // Zero and a negative number are both refused, so the test is for a positive ID and not merely
    // for one that is set.
    for (const int64_t appID : {0, -4}) {
        SCOPED_TRACE(appID);
        auto model = presented(profileWith(schemeOn(GraphicsStack::dxmt), appID));
        model->chooseMetalHUD(true);
        EXPECT_TRUE(model->draft().isEmpty());
        EXPECT_FALSE(model->effectiveScheme().metalHUD);
        EXPECT_EQ(model->schemeMode(), Mode::recommended);
        EXPECT_EQ(model->saveError(), QString::fromUtf8(Model::unstorableSteamTitleText));
        EXPECT_EQ(model->footerStatus(), QStringLiteral("Changes could not be saved"));
    }
}

// A refused write returns false, leaves draft, store and mode alone, and still announces a change
// so that the control goes back to the effective value.
TEST_F(SettingsFixture, RefusedWritesChangeNothing) {
    const WineRuntime managed = runtimeAt("/managed");
    verify({{RuntimePreference::managed, managed}});
    // The runtime supports ESync and nothing else. MSync is then refused for lack of support,
    // while the ESync case below can only be refused because its check has not answered yet.
    syncModes[managed.wineBinary.string()] = {SyncMode::eSync};
    incompatibilities[GraphicsStack::dxvk] = "DXVK needs MoltenVK 1.2.";

    // A row has one write and the conditions it meets. With answered false the model is presented
    // but the queue is not drained, so the write comes before the checks.
    struct Case {
        const char* name;
        bool managedGame;
        bool answered; // the checks answered before the write
        std::function<bool(Model&)> write;
    };
    // All rows start from DXMT, which is the reason for several refusals: it can't serve Direct3D
    // 12 here, ray tracing wants D3DMetal and the MoltenVK source wants a Vulkan stack. WineHQ is
    // refused because no runtime was verified for it above. The two managed rows try choices that
    // are left to Steam titles.
    const std::vector<Case> cases{
        {"fSync is never stored", false, true, [](Model& m) { return m.chooseSyncMode(SyncMode::fSync); }},
        {"MSync the runtime lacks", false, true, [](Model& m) { return m.chooseSyncMode(SyncMode::mSync); }},
        {"ESync before the check answered", false, false, [](Model& m) { return m.chooseSyncMode(SyncMode::eSync); }},
        {"U.S. keys for a managed game", true, true,
         [](Model& m) { return m.chooseKeyboardInput(KeyboardInputMode::usPhysical); }},
        {"an incompatible stack", false, true, [](Model& m) { return m.chooseGraphicsStack(GraphicsStack::dxvk); }},
        {"VKD3D-Proton before the renderer check answered", false, false,
         [](Model& m) { return m.chooseGraphicsStack(GraphicsStack::vkd3d); }},
        {"a stack never offered", false, true, [](Model& m) { return m.chooseGraphicsStack(GraphicsStack::dxvkMacOS); }},
        {"an API the stack cannot serve", false, true,
         [](Model& m) { return m.chooseGraphicsAPI(GraphicsAPI::direct3D12); }},
        {"ray tracing off D3DMetal", false, true, [](Model& m) { return m.chooseRayTracing(RayTracingMode::enabled); }},
        {"a runtime without a verified runtime", false, true,
         [](Model& m) { return m.chooseRuntime(RuntimePreference::upstreamWineHQ); }},
        {"MoltenVK source on a non-Vulkan stack", false, true,
         [](Model& m) { return m.chooseMoltenVKSource(MoltenVKSelection::Source::bundled); }},
        {"a managed game's public runtime", true, true,
         [](Model& m) { return m.chooseRuntime(RuntimePreference::automatic); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share the fixture, so the records are cleared before each model is made.
        // Otherwise one wrong write would fail the rows after it as well.
        app.stored.clear();
        app.saves = 0;
        managedSaves.clear();
        const auto profile = profileWith(schemeOn(GraphicsStack::dxmt));
        // makeModel and not presented(), since the rows with answered false need the checks to be
        // still open.
        auto model = c.managedGame ? makeModel(profile, managedTarget(profile)) : makeModel(profile);
        model->present();
        if (c.answered) drain();
        int redraws = 0;
        // Connected after presenting and draining, so announcements from the opening checks don't
        // count towards the redraw expected from the write.
        QObject::connect(model.get(), &Model::changed, [&] { ++redraws; });
        EXPECT_FALSE(c.write(*model));
        EXPECT_GE(redraws, 1); // the control is told to show the effective value again
        EXPECT_TRUE(model->draft().isEmpty());
        EXPECT_EQ(app.saves, 0);
        EXPECT_TRUE(managedSaves.empty());
        EXPECT_EQ(model->schemeMode(), Mode::recommended);
    }
}

// Choosing a stack also settles the fields that depend on it, in the same write. The whole draft
// is compared, so a companion field that is missing fails the row, and so does one too many.
TEST_F(SettingsFixture, AStackChangeWritesItsCompanionFields) {
    // The same version that the starting override below pins, so that this choice refers to a
    // component that is installed.
    app.current.components.statuses.insert_or_assign(GraphicsComponentID::moltenVK, installedComponent("1.2.10"));
    // The stored override is where the row starts and expected is the full draft after the choice.
    // Recommended is the profile's scheme, from which fields that are not in the draft are
    // inherited.
    struct Case {
        const char* name;
        bool managedGame;
        CompatibilityScheme recommended;
        CompatibilityUserOverride stored;
        GraphicsStack chosen;
        CompatibilityUserOverride expected;
    };
    // A start with both companion fields set, which lets the rows show what is reset and what
    // survives when the stack changes.
    CompatibilityUserOverride fromD3DMetal;
    fromD3DMetal.graphicsStack = GraphicsStack::d3dMetalUser;
    fromD3DMetal.rayTracing = RayTracingMode::enabled;
    fromD3DMetal.moltenVK = MoltenVKSelection::installed("1.2.10");

    // A nullopt argument means that the field must be absent from the draft, so that the profile's
    // value keeps showing through. That is not the same as writing the value the profile already
    // has.
    auto expect = [](GraphicsStack stack, std::optional<RuntimePreference> runtime, std::optional<GraphicsAPI> api,
                     std::optional<RayTracingMode> rayTracing, std::optional<MoltenVKSelection> moltenVK) {
        CompatibilityUserOverride o;
        o.graphicsStack = stack;
        o.runtime = runtime;
        o.graphicsAPI = api;
        o.rayTracing = rayTracing;
        o.moltenVK = moltenVK;
        return o;
    };
    // In the first row ray tracing goes from enabled to disabled and MoltenVK from installed
    // 1.2.10 to automatic, since DXMT uses neither. Moving to MoltenVK keeps 1.2.10. VKD3D-Proton
    // copies the profile's Direct3D 11 into the draft, a managed game gets its runtime written as
    // managed, and D3DMetal leaves ray tracing out of the draft.
    const std::vector<Case> cases{
        {"Steam: D3DMetal to DXMT disables ray tracing and resets MoltenVK", false, schemeOn(GraphicsStack::dxmt),
         fromD3DMetal, GraphicsStack::dxmt,
         expect(GraphicsStack::dxmt, std::nullopt, std::nullopt, RayTracingMode::disabled,
                MoltenVKSelection::automatic())},
        {"Steam: to MoltenVK keeps the MoltenVK choice", false, schemeOn(GraphicsStack::dxmt), fromD3DMetal,
         GraphicsStack::moltenVK,
         expect(GraphicsStack::moltenVK, std::nullopt, std::nullopt, RayTracingMode::disabled,
                MoltenVKSelection::installed("1.2.10"))},
        {"Steam: VKD3D-Proton under an inherited Direct3D 11 records the API", false,
         schemeOn(GraphicsStack::dxmt, GraphicsAPI::direct3D11), {}, GraphicsStack::vkd3d,
         expect(GraphicsStack::vkd3d, std::nullopt, GraphicsAPI::direct3D11, RayTracingMode::disabled,
                MoltenVKSelection::automatic())},
        {"managed: the runtime becomes managed", true, schemeOn(GraphicsStack::dxmt), {}, GraphicsStack::wineD3D,
         expect(GraphicsStack::wineD3D, RuntimePreference::managed, std::nullopt, RayTracingMode::disabled,
                MoltenVKSelection::automatic())},
        {"to D3DMetal keeps ray tracing", false, schemeOn(GraphicsStack::dxmt), {}, GraphicsStack::d3dMetalUser,
         expect(GraphicsStack::d3dMetalUser, std::nullopt, std::nullopt, std::nullopt, MoltenVKSelection::automatic())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        managedSaves.clear();
        app.stored.clear();
        // An empty override gets no entry at all, which is how the store looks for a title nobody
        // has changed.
        if (!c.stored.isEmpty()) app.stored[620] = c.stored;
        const auto profile = profileWith(c.recommended);
        // The starting override takes two routes: a managed game brings it in its target, a Steam
        // title has it in the app's store.
        auto model = c.managedGame ? presented(profile, managedTarget(profile, c.stored)) : presented(profile);
        ASSERT_TRUE(model->chooseGraphicsStack(c.chosen));
        // A managed game's draft changes when its save has finished, so the draft can't be
        // compared before this.
        drain();
        EXPECT_EQ(model->draft(), c.expected);
        if (c.managedGame) {
            // One save holds the stack and its companions. Separate saves would let a failure in
            // between leave a half-changed record.
            ASSERT_EQ(managedSaves.size(), 1u);
            EXPECT_EQ(managedSaves[0], c.expected);
        } else {
            EXPECT_EQ(app.stored.at(620), c.expected);
        }
        EXPECT_EQ(model->schemeMode(), Mode::custom);
    }

    // The incoherent pair is reported, not swapped.
    app.stored.clear();
    // The same change as in the third row, this time looking at how the pair is described.
    auto model = presented(profileWith(schemeOn(GraphicsStack::dxmt, GraphicsAPI::direct3D11)));
    ASSERT_TRUE(model->chooseGraphicsStack(GraphicsStack::vkd3d));
    drain();
    EXPECT_EQ(model->graphicsAPIOptionLabel(GraphicsAPI::direct3D11), QStringLiteral("Direct3D 11") + dash + "incompatible");
    // The API that is in force can't be picked again, but it stays in force. The user has to
    // resolve the pair, and the note says that launching waits for it.
    EXPECT_FALSE(model->isGraphicsAPISelectable(GraphicsAPI::direct3D11));
    EXPECT_EQ(model->graphicsStackNote(),
              QStringLiteral("VKD3D-Proton cannot translate Direct3D 11 in the installed Halvorn engine. Choose a "
                             "compatible API explicitly, or select a DX12 backend such as VKD3D-Proton / your own "
                             "Apple D3DMetal. Launch is blocked until the pair is coherent."));
}

// The counterpart to the refused writes: the same setters with their conditions met, one after the
// other on one model.
TEST_F(SettingsFixture, OtherWritesAndTheMoltenVKVersion) {
    const WineRuntime managed = runtimeAt("/managed");
    verify({{RuntimePreference::managed, managed}, {RuntimePreference::automatic, runtimeAt("/auto")}});
    // Support is set up for the managed runtime, so the sync mode is chosen first, before the
    // runtime is switched further down.
    syncModes[managed.wineBinary.string()] = {SyncMode::mSync};
    app.current.components.statuses.insert_or_assign(GraphicsComponentID::moltenVK, installedComponent("1.2.10"));
    bundledMoltenVK = true;
    auto scheme = schemeOn(GraphicsStack::moltenVK);
    // Pins 1.2.9 although 1.2.10 is installed, so the two can be told apart when Installed is
    // chosen.
    scheme.moltenVK = MoltenVKSelection::installed("1.2.9");
    auto model = presented(profileWith(scheme));

    EXPECT_TRUE(model->chooseSyncMode(SyncMode::mSync));
    EXPECT_EQ(model->draft().syncMode, SyncMode::mSync);
    EXPECT_TRUE(model->chooseMoltenVKSource(MoltenVKSelection::Source::installed));
    // The version comes from the profile's pin. Taking it from the installed component would have
    // given 1.2.10.
    EXPECT_EQ(model->draft().moltenVK, MoltenVKSelection::installed("1.2.9"));
    drain();
    EXPECT_TRUE(model->chooseMoltenVKSource(MoltenVKSelection::Source::bundled));
    EXPECT_EQ(model->draft().moltenVK, MoltenVKSelection::bundled());
    EXPECT_TRUE(model->chooseRuntime(RuntimePreference::automatic));
    EXPECT_EQ(model->draft().runtime, RuntimePreference::automatic);
    EXPECT_TRUE(model->chooseSkipMediaDecoding(true));
    // This is the keyboard mode that a managed game refuses; a Steam title may store it.
    EXPECT_TRUE(model->chooseKeyboardInput(KeyboardInputMode::usPhysical));
    EXPECT_EQ(app.stored.at(620).keyboardInputMode, KeyboardInputMode::usPhysical);

    // Installed without a pinned version: the manifest's.
    auto unpinned = schemeOn(GraphicsStack::moltenVK);
    // The source says installed, but there is no version to go with it, so the model has to find
    // one elsewhere.
    unpinned.moltenVK = MoltenVKSelection{MoltenVKSelection::Source::installed, std::nullopt};
    // App ID 7, so the override just written under 620 is not loaded here.
    auto other = presented(profileWith(unpinned, 7));
    // Compared with the manifest and not with a literal, so the test holds when the manifest moves
    // to a newer version.
    EXPECT_EQ(other->pinnedMoltenVKVersion(),
              QString::fromStdString(GraphicsComponentStore::manifest(GraphicsComponentID::moltenVK).version));
}

// Answers come back later than they were asked for. An answer may be used only if it belongs to
// the runtime and revision that are current when it arrives.
TEST_F(SettingsFixture, LateAnswersAreDropped) {
    const WineRuntime managed = runtimeAt("/managed");
    const WineRuntime automatic = runtimeAt("/automatic");
    verify({{RuntimePreference::managed, managed}, {RuntimePreference::automatic, automatic}});
    // The two runtimes give different answers, two modes against none, so the result shows whose
    // answer was kept.
    syncModes[managed.wineBinary.string()] = {SyncMode::mSync, SyncMode::eSync};
    syncModes[automatic.wineBinary.string()] = {};
    // presented() would have let the first check finish. Here it must still be queued when the
    // runtime changes.
    auto model = makeModel(profileWith(schemeOn(GraphicsStack::dxmt)));
    model->present();
    // The runtime changes while the first answer is on its way.
    EXPECT_TRUE(model->chooseRuntime(RuntimePreference::automatic));
    drain();
    ASSERT_TRUE(model->currentSynchronizationSupport());
    // Empty is the automatic runtime's answer. Had the managed one been kept, this set would hold
    // MSync and ESync.
    EXPECT_TRUE(model->currentSynchronizationSupport()->modes.empty());
    // The answer carries the runtime it was made for, which is what lets the model tell a late one
    // from a current one.
    EXPECT_NE(model->synchronizationSupport()->runtimeID.find("/automatic"), std::string::npos);

    // Revision bumps: each observed change runs the renderer check again; only the last answer stands.
    drain();
    // Read after the queue is empty, so the difference measured below comes from the four edits
    // alone.
    const int revision = model->rendererSupportRevision();
    app.edit([](auto& f) { f.components.installing = GraphicsComponentID::dxvk; });
    app.edit([](auto& f) { f.components.statuses.insert_or_assign(GraphicsComponentID::dxvk, installedComponent("2.4")); });
    app.edit([](auto& f) { f.isImportingGPTK = true; });
    app.edit([](auto& f) { f.bottlePath = "/elsewhere"; }); // not observed
    // Three of the four edits raise the revision: the running install, the component status and
    // the toolkit import. The bottle path is not observed, so it adds nothing; starting from 5,
    // say, the result is 8 and not 9.
    EXPECT_EQ(model->rendererSupportRevision(), revision + 3);
    // Between the change and the new answer there is no current support. The older answer belongs
    // to an earlier revision and must not stand in for it.
    EXPECT_FALSE(model->currentRendererSupport());
    // The checks run on the worker's queue and hand their results to the GUI queue, so the two are
    // run in that order.
    worker.runReady();
    gui.runReady();
    ASSERT_TRUE(model->rendererSupport());
    // The answer that stands was asked for at the last revision, not at one of the two before it.
    EXPECT_EQ(model->rendererSupport()->request.revision, revision + 3);
    EXPECT_TRUE(model->currentRendererSupport());
}

TEST_F(SettingsFixture, RuntimeAndSyncOptionLists) {
    // Only automatic has a verified runtime. The profile's own choice, managed, is still listed
    // and keeps its plain label, but it can't be picked.
    verify({{RuntimePreference::automatic, runtimeAt("/automatic")}});
    auto scheme = schemeOn(GraphicsStack::dxmt);
    // A mode that is not offered for choosing but may be found in a saved profile.
    scheme.syncMode = SyncMode::fSync;
    auto model = presented(profileWith(scheme));
    EXPECT_EQ(model->displayedRuntimeOptions(),
              (std::vector<RuntimePreference>{RuntimePreference::managed, RuntimePreference::automatic,
                                              RuntimePreference::upstreamWineHQ}));
    const std::vector<QString> runtimeLabels{
        QString::fromUtf8("Managed Wine \u00b7 current profile"), QStringLiteral("Automatic"),
        QStringLiteral("WineHQ 11 (verified)") + dash + "incompatible"};
    // Labels are matched to options by position, so runtimeLabels has to follow the order of the
    // list checked above.
    for (size_t i = 0; i < runtimeLabels.size(); ++i)
        EXPECT_EQ(model->runtimeOptionLabel(model->displayedRuntimeOptions()[i]), runtimeLabels[i]);
    EXPECT_FALSE(model->isRuntimeOptionEnabled(RuntimePreference::managed));
    EXPECT_TRUE(model->isRuntimeOptionEnabled(RuntimePreference::automatic));
    // The saved FSync comes first in the list, ahead of the four regular modes, so that the picker
    // can show what the profile holds.
    EXPECT_EQ(model->displayedSyncOptions(), (std::vector<SyncMode>{SyncMode::fSync, SyncMode::automatic, SyncMode::mSync,
                                                                     SyncMode::eSync, SyncMode::disabled}));
    EXPECT_EQ(model->syncOptionLabel(SyncMode::disabled), QStringLiteral("Standard"));

    const auto profile = profileWith(schemeOn(GraphicsStack::dxmt));
    // The same profile with a managed target: the list shrinks to the one runtime such a game can
    // use, and the U.S. keyboard mode is closed to it.
    auto managedModel = presented(profile, managedTarget(profile));
    EXPECT_EQ(managedModel->displayedRuntimeOptions(), std::vector<RuntimePreference>{RuntimePreference::managed});
    EXPECT_EQ(managedModel->runtimeOptionLabel(RuntimePreference::managed),
              QString::fromUtf8("Managed Wine \u00b7 current profile"));
    EXPECT_FALSE(managedModel->isKeyboardInputSelectable(KeyboardInputMode::usPhysical));
    EXPECT_EQ(managedModel->keyboardDetail(), QStringLiteral("This launcher uses your current Mac keyboard layout."));
}

// More than one note could apply to a saved sync mode, so the rows fix which one wins.
TEST_F(SettingsFixture, SynchronizationNotesInPrecedence) {
    const WineRuntime managed = runtimeAt("/managed");
    // Here saved is the profile's mode and modes is what the runtime supports. The optional notice
    // comes from the ESync check, and note is the text expected, or nothing.
    struct Case {
        const char* name;
        SyncMode saved;
        bool hasRuntime;
        bool answered;
        std::set<SyncMode> modes;
        std::optional<std::string> notice;
        std::optional<QString> note;
        QString eSyncLabel;
    };
    const QString legacy = QStringLiteral("The previous ESync setting used Standard on this engine.");
    // Automatic has no note even without a runtime, as nothing particular was asked for. A missing
    // runtime is reported before support is considered, and an open check before its result. The
    // legacy row also has an unsupported mode, yet the notice from the check wins and marks the
    // ESync label as saved.
    const std::vector<Case> cases{
        {"automatic", SyncMode::automatic, false, true, {}, {}, std::nullopt, "ESync"},
        {"no runtime", SyncMode::eSync, false, true, {}, {},
         QStringLiteral("ESync is saved for this game, but no compatible Wine runtime is available. Repair the "
                        "Halvorn runtime before launching."),
         "ESync"},
        {"checking", SyncMode::mSync, true, false, {SyncMode::mSync}, {},
         QString::fromUtf8("Checking synchronization support\u2026"), "ESync"},
        {"legacy notice", SyncMode::eSync, true, true, {}, legacy.toStdString(), legacy,
         QString::fromUtf8("ESync \u00b7 saved profile")},
        {"unsupported", SyncMode::mSync, true, true, {SyncMode::eSync}, {},
         QStringLiteral("MSync is saved for this game, but is unavailable in this runtime. Choose Automatic, "
                        "Standard, or another verified runtime."),
         "ESync"},
        {"fSync once answered", SyncMode::fSync, true, true, {SyncMode::mSync, SyncMode::eSync}, {},
         QStringLiteral("FSync is saved for this game, but is unavailable in this runtime. Choose Automatic, "
                        "Standard, or another verified runtime."),
         "ESync"},
        {"supported", SyncMode::mSync, true, true, {SyncMode::mSync}, {}, std::nullopt, "ESync"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty map means that no runtime was verified, which is how the first two rows get by
        // without one.
        verify(c.hasRuntime ? std::map<RuntimePreference, WineRuntime>{{RuntimePreference::managed, managed}}
                            : std::map<RuntimePreference, WineRuntime>{});
        // Set for the managed path in every row; without a verified runtime the model must not
        // offer the mode anyway.
        syncModes[managed.wineBinary.string()] = c.modes;
        eSyncNotice = c.notice;
        auto scheme = schemeOn(GraphicsStack::dxmt);
        scheme.syncMode = c.saved;
        auto model = makeModel(profileWith(scheme));
        model->present();
        if (c.answered) drain();
        EXPECT_EQ(model->syncAvailabilityNote(), c.note);
        EXPECT_EQ(model->syncOptionLabel(SyncMode::eSync), c.eSyncLabel);
        // MSync needs all three: an answer, a runtime and support. The checking row has MSync in
        // its set and still expects false, because the check has not been answered.
        EXPECT_EQ(model->isSyncSelectable(SyncMode::mSync), c.answered && c.hasRuntime && c.modes.count(SyncMode::mSync));
    }
}

// The label in the picker and the note below it are worked out separately, so each row gives both.
TEST_F(SettingsFixture, StackLabelsAndNotesInPrecedence) {
    verify({{RuntimePreference::managed, runtimeAt("/managed")}});
    // These two sentences stand for reasons given by the runtime; the note must repeat them word
    // for word.
    const std::string wined3dMissing = "The selected managed Wine runtime is missing its built-in WineD3D components.";
    const std::string dxmtMissing = "DXMT 0.70 is not installed.";
    // The model puts the stack's name in front of this text, hence the space at the start.
    const QString componentsNote = QStringLiteral(
        " needs the verified open-source components shown above. Install or repair them here; Halvorn will activate "
        "them transactionally for this bottle on the next controlled launch.");
    struct Case {
        const char* name;
        GraphicsStack stack;
        bool answered;
        std::map<GraphicsStack, std::string> incompatible;
        std::optional<std::string> d3dMetal;
        std::map<GraphicsComponentID, GraphicsComponentStatus> statuses;
        QString label;
        std::optional<QString> note;
    };
    // Every component in the model's own order is installed, so nothing is missing and any
    // remaining complaint has another cause.
    const auto all = [] {
        std::map<GraphicsComponentID, GraphicsComponentStatus> statuses;
        for (const auto id : Model::componentOrder()) statuses.emplace(id, installedComponent("1"));
        return statuses;
    }();
    // Label and note can disagree on purpose. While DXVK is being checked its label already says
    // that a component is missing, since the statuses are known, and the note still says that the
    // check is running. An incompatibility wins even with all components installed. An invalid
    // component asks for repair although the stack's other components have no status at all.
    const std::vector<Case> cases{
        {"D3DMetal checking", GraphicsStack::d3dMetalUser, false, {}, {}, {},
         QString::fromUtf8("Apple D3DMetal \u2014 checking\u2026"),
         QString::fromUtf8("Checking imported Apple graphics and this launcher's runtime\u2026")},
        {"D3DMetal unavailable", GraphicsStack::d3dMetalUser, true, {}, "No imported toolkit.", {},
         QString::fromUtf8("Apple D3DMetal \u2014 unavailable"), QStringLiteral("No imported toolkit.")},
        {"D3DMetal available", GraphicsStack::d3dMetalUser, true, {}, {}, {}, QStringLiteral("Apple D3DMetal"),
         std::nullopt},
        {"DXVK incompatible", GraphicsStack::dxvk, true, {{GraphicsStack::dxvk, "Needs MoltenVK 1.2."}}, {}, all,
         QString::fromUtf8("DXVK \u2014 incompatible"), QStringLiteral("Needs MoltenVK 1.2.")},
        {"DXVK checking", GraphicsStack::dxvk, false, {}, {}, {}, QString::fromUtf8("DXVK \u2014 component not installed"),
         QString::fromUtf8("Checking graphics compatibility\u2026")},
        {"DXVK missing a component", GraphicsStack::dxvk, true, {}, {},
         {{GraphicsComponentID::dxvk, installedComponent("2")}},
         QString::fromUtf8("DXVK \u2014 component not installed"), QStringLiteral("DXVK") + componentsNote},
        {"VKD3D with an invalid component", GraphicsStack::vkd3d, true, {}, {},
         {{GraphicsComponentID::dxvkMacOS, GraphicsComponentStatus::invalid("digest")}},
         QString::fromUtf8("VKD3D-Proton \u2014 repair required"), QStringLiteral("VKD3D-Proton") + componentsNote},
        {"DXVK ready", GraphicsStack::dxvk, true, {}, {}, all, QStringLiteral("DXVK"), std::nullopt},
        {"WineD3D served by the runtime", GraphicsStack::wineD3D, true, {}, {}, {}, QStringLiteral("WineD3D"),
         std::nullopt},
        {"WineD3D refused by the runtime", GraphicsStack::wineD3D, true, {}, {}, {},
         QString::fromUtf8("WineD3D \u2014 unavailable"), QString::fromStdString(wined3dMissing)},
        {"DXMT", GraphicsStack::dxmt, true, {}, {}, {}, QStringLiteral("DXMT"), std::nullopt},
        {"DXMT refused by the runtime", GraphicsStack::dxmt, true, {}, {}, {},
         QString::fromUtf8("DXMT \u2014 unavailable"), QString::fromStdString(dxmtMissing)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        refusedStacks.clear();
        // The refusal is set up from the row's name: one that contains "refused by the runtime"
        // gets it. Changing such a name changes what the row tests.
        if (std::string(c.name).find("refused by the runtime") != std::string::npos)
            refusedStacks[c.stack] = c.stack == GraphicsStack::wineD3D ? wined3dMissing : dxmtMissing;
        incompatibilities = c.incompatible;
        d3dMetalReason = c.d3dMetal;
        // Replaced as a whole, so components from the row before don't carry over.
        app.current.components.statuses = c.statuses;
        auto model = makeModel(profileWith(schemeOn(c.stack)));
        model->present();
        if (c.answered) drain();
        EXPECT_EQ(model->graphicsStackOptionLabel(c.stack), c.label);
        EXPECT_EQ(model->graphicsStackNote(), c.note);
    }

    // A managed game names stacks its environment cannot run.
    const auto profile = profileWith(schemeOn(GraphicsStack::dxvkMacOS));
    auto managed = presented(profile, managedTarget(profile));
    // The entry is shown with its reason and not dropped, so the sheet still tells the user what
    // the profile asks for.
    EXPECT_EQ(managed->graphicsStackOptionLabel(GraphicsStack::dxvkMacOS),
              QString::fromUtf8("DXVK macOS \u2014 unavailable in this environment"));
    EXPECT_EQ(managed->graphicsStackAvailabilityNote(),
              QString::fromUtf8("This graphics stack is not supported by the launcher\u2019s bound runtime. Choose a "
                                "supported stack for this game."));
    // The current stack is not D3DMetal, so the entry says what it would take.
    EXPECT_EQ(managed->rayTracingOptionLabel(RayTracingMode::enabled), QString::fromUtf8("Enabled \u2014 D3DMetal only"));
}

// Three causes decide these labels: whether the stack uses MoltenVK at all, whether the runtime
// has its own copy and whether the component is installed.
TEST_F(SettingsFixture, MoltenVKOptionLabels) {
    verify({{RuntimePreference::managed, runtimeAt("/managed")}});
    struct Case {
        GraphicsStack stack;
        bool installed;
        bool bundled;
        std::vector<QString> labels;
    };
    // With DXMT both copies are present and the labels still say that they are not used, so the
    // stack is looked at first. With DXVK and no copies, automatic stays plain while the other two
    // name what is missing.
    const std::vector<Case> cases{
        {GraphicsStack::dxmt, true, true,
         {QString::fromUtf8("Automatic \u2014 not used"), QString::fromUtf8("Validated built-in \u2014 not used"),
          QString::fromUtf8("Installed version \u2014 not used")}},
        {GraphicsStack::dxvk, false, false,
         {QStringLiteral("Automatic"), QString::fromUtf8("Validated built-in \u2014 runtime copy unavailable"),
          QString::fromUtf8("Installed version \u2014 install component above")}},
        {GraphicsStack::moltenVK, true, true,
         {QStringLiteral("Automatic"), QStringLiteral("Validated built-in"), QStringLiteral("Installed version")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(toString(c.stack));
        bundledMoltenVK = c.bundled;
        app.current.components.statuses.clear();
        if (c.installed) app.current.components.statuses.insert_or_assign(GraphicsComponentID::moltenVK, installedComponent("1.2"));
        auto model = presented(profileWith(schemeOn(c.stack)));
        // The same order as the labels in each row: automatic, bundled, installed.
        const std::vector<MoltenVKSelection::Source> sources{MoltenVKSelection::Source::automatic,
                                                             MoltenVKSelection::Source::bundled,
                                                             MoltenVKSelection::Source::installed};
        for (size_t i = 0; i < sources.size(); ++i) EXPECT_EQ(model->moltenVKOptionLabel(sources[i]), c.labels[i]);
    }
}

// A component's row shows one state through its label, button, symbol and progress, and these have
// to agree.
TEST_F(SettingsFixture, ComponentRowsPerState) {
    // A status of nullopt means that there is no entry for the component, which the row must show
    // as not installed.
    struct Case {
        const char* name;
        std::optional<GraphicsComponentStatus> status;
        bool installingThis;
        bool installingOther;
        QString statusLabel;
        QString button;
        bool enabled;
        QString symbol;
    };
    // An install of another component leaves this row's label as it is but disables its button, so
    // one install runs at a time. An installed component has nothing left to do, while an invalid
    // one can be repaired.
    const std::vector<Case> cases{
        {"not installed", std::nullopt, false, false, "Not installed", "Install", true, "arrow.down.circle"},
        {"installing", std::nullopt, true, false, QString::fromUtf8("Installing\u2026"), "Install", false,
         "arrow.down.circle"},
        {"another installing", std::nullopt, false, true, "Not installed", "Install", false, "arrow.down.circle"},
        {"installed", installedComponent("2.4.1"), false, false, QString::fromUtf8("Verified \u00b7 2.4.1"), "Installed",
         false, "checkmark.seal.fill"},
        {"invalid", GraphicsComponentStatus::invalid("bad digest"), false, false, "Repair required", "Repair", true,
         "exclamationmark.triangle.fill"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.current = {};
        if (c.status) app.current.components.statuses.emplace(GraphicsComponentID::dxvk, *c.status);
        if (c.installingThis) {
            // The running component and its progress are separate values, so both are set, as they
            // would be during a real install.
            app.current.components.installing = GraphicsComponentID::dxvk;
            app.current.components.progress =
                GraphicsComponentInstallProgress{GraphicsComponentID::dxvk, GraphicsComponentInstallStage::checking,
                                                 "Downloading 40%"};
        }
        // Another component is busy and dxvk has no progress of its own.
        if (c.installingOther) app.current.components.installing = GraphicsComponentID::dxmt;
        auto model = presented(profileWith(schemeOn(GraphicsStack::dxmt)));
        EXPECT_EQ(model->componentStatusLabel(GraphicsComponentID::dxvk), c.statusLabel);
        EXPECT_EQ(model->componentButtonTitle(GraphicsComponentID::dxvk), c.button);
        EXPECT_EQ(model->isComponentButtonEnabled(GraphicsComponentID::dxvk), c.enabled);
        EXPECT_EQ(model->componentSymbol(GraphicsComponentID::dxvk), c.symbol);
        // Progress shows on the row of the component being installed and stays off the other rows.
        EXPECT_EQ(model->componentProgress(GraphicsComponentID::dxvk).has_value(), c.installingThis);
        app.installs.clear();
        // Called whether or not the button is enabled. The model has to check for itself, so a
        // call that does not come from the button can't start a second install.
        model->installComponent(GraphicsComponentID::dxvk);
        EXPECT_EQ(app.installs.size(), c.enabled ? 1u : 0u);
    }
    // The error is not tied to a row, and it appears with no install running and no status set.
    app.current = {};
    app.current.components.installError = "The download was cut short.";
    auto model = presented(profileWith(schemeOn(GraphicsStack::dxmt)));
    EXPECT_EQ(model->componentInstallError(), QStringLiteral("The download was cut short."));
}

// Whether a stack is ready depends on its components or on the runtime. Asking the runtime is
// counted, to show that labels drawn before the check answers don't trigger it.
TEST_F(SettingsFixture, ReadinessPerStackNeverReadsReceiptsOnTheGuiThread) {
    const WineRuntime managed = runtimeAt("/managed");
    const std::string missing = "The selected managed Wine runtime is missing its built-in WineD3D components.";
    // Refused gives the runtime's reason per stack, and installed lists the components that are
    // present. Ready is the result once the checks have answered.
    struct Case {
        const char* name;
        GraphicsStack stack;
        bool hasRuntime;
        std::map<GraphicsStack, std::string> refused;
        std::set<GraphicsComponentID> installed;
        bool ready;
    };
    // A refusal by the runtime outweighs an installed component, and a served MoltenVK needs no
    // installed one. DXVK and VKD3D-Proton need their full set: the VKD3D row has three components
    // and fails for want of DXVK macOS.
    const std::vector<Case> cases{
        {"DXMT validated", GraphicsStack::dxmt, true, {}, {}, true},
        {"DXMT refused", GraphicsStack::dxmt, true, {{GraphicsStack::dxmt, "no DXMT"}}, {}, false},
        {"DXMT without runtime", GraphicsStack::dxmt, false, {}, {}, false},
        {"MoltenVK refused, though installed", GraphicsStack::moltenVK, true, {{GraphicsStack::moltenVK, "no bridge"}},
         {GraphicsComponentID::moltenVK}, false},
        {"MoltenVK served", GraphicsStack::moltenVK, true, {}, {}, true},
        {"MoltenVK without runtime", GraphicsStack::moltenVK, false, {}, {GraphicsComponentID::moltenVK}, false},
        {"DXVK without MoltenVK", GraphicsStack::dxvk, true, {}, {GraphicsComponentID::dxvk}, false},
        {"VKD3D without DXVK macOS", GraphicsStack::vkd3d, true, {},
         {GraphicsComponentID::dxvk, GraphicsComponentID::vkd3dProton, GraphicsComponentID::moltenVK}, false},
        {"WineD3D served by the runtime", GraphicsStack::wineD3D, true, {}, {}, true},
        {"WineD3D refused by the runtime", GraphicsStack::wineD3D, true, {{GraphicsStack::wineD3D, missing}}, {}, false},
        {"WineD3D without runtime", GraphicsStack::wineD3D, false, {}, {}, false},
        {"D3DMetal without a game executable", GraphicsStack::d3dMetalUser, true, {}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        verify(c.hasRuntime ? std::map<RuntimePreference, WineRuntime>{{RuntimePreference::managed, managed}}
                            : std::map<RuntimePreference, WineRuntime>{});
        refusedStacks = c.refused;
        app.current.components.statuses.clear();
        for (const auto id : c.installed) app.current.components.statuses.emplace(id, installedComponent("1"));
        // Both D3DMetal conditions are met in every row, so the last row can only fail for its
        // missing game executable.
        app.current.d3dMetalImportRouteReady = true;
        app.current.d3dMetalManagedRuntimeReady = true;
        // Reset right before the model is made, so the count covers this row's model alone.
        backendChecks = 0;
        auto model = makeModel(profileWith(schemeOn(c.stack)));
        model->present();
        // Until the renderer check answers, every read stays on values already here.
        for (int redraw = 0; redraw < 5; ++redraw)
            for (const auto stack : gameSelectableGraphicsStacks()) (void)model->graphicsStackOptionLabel(stack);
        EXPECT_EQ(backendChecks, 0);
        // For these two the answer comes from the runtime, so until it arrives they count as not
        // ready, even in the rows that end up ready.
        if (c.stack == GraphicsStack::dxmt || c.stack == GraphicsStack::wineD3D) {
            EXPECT_FALSE(model->isGraphicsStackReady(c.stack));
        }
        drain();
        // Every stack a game may choose, once per request.
        EXPECT_EQ(backendChecks, c.hasRuntime ? static_cast<int>(gameSelectableGraphicsStacks().size()) : 0);
        EXPECT_EQ(model->isGraphicsStackReady(c.stack), c.ready);
        // A stack the launch refuses is not offered, and says why.
        const bool refused = c.refused.count(c.stack) > 0;
        // The launch would refuse the stack for the same reason, so the picker closes it
        // beforehand and the note gives that reason unchanged.
        if (refused) {
            EXPECT_FALSE(model->isGraphicsStackSelectable(c.stack));
            EXPECT_TRUE(model->graphicsStackOptionLabel(c.stack).endsWith(QString::fromUtf8(" \u2014 unavailable")))
                << model->graphicsStackOptionLabel(c.stack).toStdString();
            EXPECT_EQ(model->graphicsStackNote(), QString::fromStdString(c.refused.at(c.stack)));
        }
    }

    // A Steam title's D3DMetal needs a game executable, the imported route and the managed runtime.
    auto scheme = schemeOn(GraphicsStack::d3dMetalUser);
    // The rule for a game executable is what the last row above was missing. The two D3DMetal
    // flags are still true from the loop.
    scheme.executableRules = {ExecutableRule::routing("bin\\game.exe", LaunchRole::game)};
    auto model = presented(profileWith(scheme));
    EXPECT_TRUE(model->isGraphicsStackReady(GraphicsStack::d3dMetalUser));
    // One of the conditions is taken away on a model that is already presented, so readiness has
    // to follow the app's state and can't be fixed at the start.
    app.edit([](auto& f) { f.d3dMetalManagedRuntimeReady = false; });
    EXPECT_FALSE(model->isGraphicsStackReady(GraphicsStack::d3dMetalUser));
}

// A launcher's 32-bit game: the stack that cannot serve its executable is not offered and says
// why; the others stay offered. A Steam title is not asked (its Play refuses the same).
TEST_F(SettingsFixture, ALaunchersGameIsNotOfferedAStackThatCannotServeItsArchitecture) {
    // Set as the reason for DXMT alone, so WineD3D further down shows that the refusal does not
    // spread to the other stacks.
    const std::string sentence = "game.exe is a 32-bit program, and DXMT has no 32-bit Unix library.";
    architectureRefusals = {{GraphicsStack::dxmt, sentence}};
    verify({{RuntimePreference::managed, runtimeAt("/launcher-engine")}});
    const auto profile = profileWith(schemeOn(GraphicsStack::dxmt));
    // The profile itself asks for DXMT, so the sheet opens on a stack that it has to refuse.
    auto model = presented(profile, managedTarget(profile));
    EXPECT_FALSE(model->isGraphicsStackSelectable(GraphicsStack::dxmt));
    EXPECT_TRUE(model->graphicsStackOptionLabel(GraphicsStack::dxmt).endsWith(QString::fromUtf8(" \u2014 unavailable")));
    EXPECT_EQ(model->graphicsStackNote(), QString::fromStdString(sentence));
    EXPECT_TRUE(model->isGraphicsStackSelectable(GraphicsStack::wineD3D));

    // The same profile and the same refusal, but without a target: for a Steam title DXMT stays
    // selectable.
    auto steam = presented(profile);
    EXPECT_TRUE(steam->isGraphicsStackSelectable(GraphicsStack::dxmt));
}

TEST_F(SettingsFixture, TheRendererCheckProbesD3DMetalInTheMainBottle) {
    app.current.bottlePath = "/support/Bottles/main";
    // The profile uses another stack and another API, so the probe below can't have taken its
    // values from the selection.
    auto model = presented(profileWith(schemeOn(GraphicsStack::vkd3d, GraphicsAPI::direct3D9)));
    // One presentation makes one probe. The entries are read by index next, so a missing one has
    // to stop the test here.
    ASSERT_EQ(probes.size(), 1u);
    EXPECT_EQ(probes[0].graphicsStack, GraphicsStack::d3dMetalUser);
    // Automatic and not the profile's Direct3D 9: the question is whether D3DMetal works at all,
    // not whether it suits this selection.
    EXPECT_EQ(probes[0].graphicsAPI, GraphicsAPI::automatic);
    // The bottle's name is the last part of the path set above.
    EXPECT_EQ(bottles[0].name, "main");
    EXPECT_EQ(bottles[0].prefix, fs::path("/support/Bottles/main"));
}

// A managed save takes time, so the model lets one run at a time and changes the draft only after
// it has succeeded.
TEST_F(SettingsFixture, ManagedSavesRunBehindTheSavingFlag) {
    const auto profile = profileWith(schemeOn(GraphicsStack::dxmt));
    CompatibilityUserOverride stored;
    // A field that the later writes don't touch, to show that saving one setting keeps the others.
    stored.windowsVersion = WindowsVersion::windows7;
    auto model = presented(profile, managedTarget(profile, stored));
    EXPECT_EQ(model->schemeMode(), Mode::custom);

    // The override is handed over and the save is queued. It stays that way until drain(), so the
    // lines below look at the model in the middle of a save.
    EXPECT_TRUE(model->chooseMetalHUD(true));
    EXPECT_TRUE(model->saving());
    EXPECT_EQ(model->footerStatus(), QString::fromUtf8("Saving\u2026"));
    EXPECT_FALSE(model->canDismiss());
    EXPECT_FALSE(model->canRestoreRecommended());
    // A second change while the first save runs is dropped; the control shows the saved value.
    EXPECT_FALSE(model->chooseWindowsVersion(WindowsVersion::windows11));
    EXPECT_FALSE(model->restoreRecommended());
    // The old value is still in force. Showing the new one now would be wrong if the save failed.
    EXPECT_FALSE(model->effectiveScheme().metalHUD);
    drain();
    EXPECT_FALSE(model->saving());
    // The dropped change and the dropped restore left no second save waiting in the queue.
    ASSERT_EQ(managedSaves.size(), 1u);
    EXPECT_EQ(managedSaves[0].metalHUD, std::optional<bool>(true));
    EXPECT_EQ(model->draft().metalHUD, std::optional<bool>(true));
    // The stored Windows version is still in the draft beside the new value.
    EXPECT_EQ(model->draft().windowsVersion, WindowsVersion::windows7);

    managedSaveError = "The settings file is a link.";
    EXPECT_TRUE(model->chooseMetalHUD(false));
    drain();
    EXPECT_EQ(model->saveError(), QStringLiteral("The settings file is a link."));
    EXPECT_EQ(model->footerStatus(), QStringLiteral("Changes could not be saved"));
    // The failed save asked for false, so true here means that the draft still matches the last
    // record that was saved.
    EXPECT_EQ(model->draft().metalHUD, std::optional<bool>(true));
    // A failure ends the saving state as well, or the sheet could no longer be closed.
    EXPECT_TRUE(model->canDismiss());

    managedSaveError.reset();
    EXPECT_TRUE(model->chooseMetalHUD(false));
    EXPECT_FALSE(model->saveError()); // cleared when the next save starts
    drain();
    EXPECT_EQ(model->draft().metalHUD, std::optional<bool>(false));
}

// The draft's list replaces the profile's list as a whole and is not merged with it.
TEST_F(SettingsFixture, DependenciesFollowTheDraft) {
    auto scheme = schemeOn(GraphicsStack::dxmt);
    scheme.dependencies = {{"vcrun2022", "14.38", true, "ab12"}, {"d3dcompiler_47", std::nullopt, false, std::nullopt}};
    CompatibilityUserOverride emptied;
    // A list that is set but empty says that no dependencies are wanted. Leaving the field unset
    // would bring back the profile's two entries.
    emptied.dependencies = std::vector<CompatibilityDependency>{};
    struct Case {
        const char* name;
        CompatProfile profile;
        CompatibilityUserOverride stored;
        size_t count;
    };
    CompatibilityUserOverride own;
    own.dependencies = std::vector<CompatibilityDependency>{{"xact", std::nullopt, true, std::nullopt}};
    // The last two rows use a profile without a buildable scheme. The fallback adds no entries, so
    // the count is what the draft brings along: 0 without a list and 1 with its own.
    const std::vector<Case> cases{
        {"profile's list", profileWith(scheme), {}, 2},
        {"an empty list replaces it", profileWith(scheme), emptied, 0},
        {"fallback declares none", brokenProfile(), {}, 0},
        {"fallback with the draft's own", brokenProfile(), own, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.stored.clear();
        // The emptied override passes this test although its list has no entries, because the
        // field itself is set. It must reach the store, or that row would count 2.
        if (!c.stored.isEmpty()) app.stored[620] = c.stored;
        auto model = presented(c.profile);
        EXPECT_EQ(model->dependencies().size(), c.count);
    }
}

TEST_F(SettingsFixture, DiagnosticsStrategyExecutablesAndResolverError) {
    // The text shown is the last part of a Windows path. Trailing backslashes are ignored, so
    // "bin\\" gives "bin"; a text of nothing but backslashes leaves no name and is shown as
    // Default, the same as a missing one.
    const std::vector<std::pair<std::optional<std::string>, QString>> executables{
        {std::string("C:\\Games\\Portal\\portal2.exe"), "portal2.exe"},
        {std::string("portal2.exe"), "portal2.exe"},
        {std::string("\\\\\\"), "Default"},
        {std::string("bin\\"), "bin"},
        {std::nullopt, "Default"},
    };
    for (const auto& [text, shown] : executables) EXPECT_EQ(Model::roleExecutableText(text), shown);

    auto model = presented(profileWith(schemeOn(GraphicsStack::dxmt)));
    // The plan is filled in by hand, since only its strategy matters for the label.
    LaunchPlan plan;
    plan.strategy = GameLaunchStrategy::directWithSteam;
    EXPECT_EQ(model->launchStrategyLabel(plan), QStringLiteral("Direct game launch with client"));
    plan.strategy = GameLaunchStrategy::steamAppLaunch;
    EXPECT_EQ(model->launchStrategyLabel(plan), QStringLiteral("Authenticated app launch"));

    const auto profile = profileWith(schemeOn(GraphicsStack::dxmt));
    // The strategy is the one used for the Steam title above, but with a managed target the kind
    // of launcher decides the wording.
    for (const auto& [kind, label] : std::vector<std::pair<LauncherKind, QString>>{
             {LauncherKind::battlenet, "Publisher launcher"}, {LauncherKind::epic, "Game executable"}}) {
        auto managed = presented(profile, managedTarget(profile, {}, kind));
        plan.strategy = GameLaunchStrategy::directWithSteam;
        EXPECT_EQ(managed->launchStrategyLabel(plan), label);
    }

    // Set before the model is made, so that resolving fails during the presentation.
    managedResolveError = "The game rule must target this installed game's executable.";
    auto failing = presented(profile, managedTarget(profile));
    // A failure gives an error and no plan, so the page can't show a plan left from something
    // else.
    EXPECT_FALSE(failing->resolvedPlan());
    EXPECT_EQ(failing->resolverError(), QStringLiteral("The game rule must target this installed game's executable."));

    auto broken = presented(brokenProfile());
    EXPECT_FALSE(broken->resolvedPlan());
    ASSERT_TRUE(broken->resolverError());
    // The error has to name the value it stumbled over, so that the user can find it in the
    // profile.
    EXPECT_TRUE(broken->resolverError()->contains("not-a-stack"));
}

}  // namespace
}  // namespace kw::app
