/*
 * Checks the client graphics picker first by itself and then inside the Steam launcher sheet that
 * hosts it. The editor tests build the widget with a fixed selection, snapshot and checking flag,
 * then compare its menu, warning, availability group and callbacks with what those inputs call
 * for. The sheet tests let a scripted loader supply the saved choice and snapshot, with work held
 * on manual executors until drain() runs it, so the state before and after each load can be
 * checked. Saves go to a fake model that records the call and stays busy until the test ends the
 * operation with finishOperation().
 */
#include "App/Settings/FakeLauncherSheetModel.hpp"
#include "App/Settings/SettingsTesting.hpp"
#include "App/State/FakeServices.hpp"
#include "Settings/LauncherClientGraphicsEditor.hpp"
#include "Settings/MainSteamLauncherSettings.hpp"

#include <QComboBox>
#include <QLabel>

#include <stdexcept>

namespace kw::app {
namespace {

using namespace settingstest;
using Snapshot = LauncherGraphicsSettings::Snapshot;

// Every visible stack usable except those given a reason.
Snapshot graphicsSnapshot(std::map<GraphicsStack, std::string> reasons = {}, bool listsDXVKMacOS = true) {
    // Leaving DXVK macOS out differs from refusing it: a refused stack is in the options with its
    // reason, an unlisted one has no option at all. A reason given for a stack outside
    // visibleStacks() is ignored, because only the visible stacks are looked up.
    Snapshot snapshot;
    for (GraphicsStack stack : LauncherGraphicsSettings::visibleStacks()) {
        if (!listsDXVKMacOS && stack == GraphicsStack::dxvkMacOS) continue;
        LauncherGraphicsSettings::Option option{stack, std::nullopt};
        if (auto found = reasons.find(stack); found != reasons.end()) option.unavailableReason = found->second;
        snapshot.options.push_back(option);
    }
    return snapshot;
}

// Entry 0 is Automatic with the stack it resolves to; the seven others follow visibleStacks()
// order. Both a missing snapshot and one that refuses every stack must give exactly these texts.
const QStringList allUnavailable{"Automatic · WineD3D",          "WineD3D · Unavailable",
                                 "DXMT · Unavailable",           "Apple D3DMetal (GPTK) · Unavailable",
                                 "DXVK · Unavailable",           "VKD3D-Proton · Unavailable",
                                 "MoltenVK · Unavailable",       "DXVK macOS · Unavailable"};

// Owns an editor and records what it reports. The callbacks capture this, so refreshes and writes
// are declared before editor: they are ready before it is constructed and outlive it on
// destruction.
struct EditorHarness {
    EditorHarness(std::optional<GraphicsStack> selection, std::optional<Snapshot> support, bool checking,
                  GraphicsStack automatic = GraphicsStack::wineD3D)
        : editor(selection, automatic, std::move(support), checking, [this] { ++refreshes; },
                 [this](std::optional<GraphicsStack> chosen) { writes.push_back(chosen); }) {
        editor.resize(560, 420);
        editor.show();
        // Delivers the pending show and layout events, so that the tests look at a widget that is
        // really on screen.
        QApplication::processEvents();
    }
    int refreshes = 0;
    std::vector<std::optional<GraphicsStack>> writes;
    LauncherClientGraphicsEditor editor;
};

class GraphicsEditorTest : public ::testing::Test {
protected:
    // Qt needs an application object before the first widget is constructed, and this runs once
    // ahead of all tests in the suite.
    static void SetUpTestSuite() { test::application(); }
};

TEST_F(GraphicsEditorTest, WithoutASnapshotOnlyAutomaticCanBeChosen) {
    EditorHarness h(std::nullopt, std::nullopt, false);
    EXPECT_EQ(h.editor.entryTexts(), allUnavailable);
    EXPECT_EQ(h.editor.entryEnabled(), (std::vector<bool>{true, false, false, false, false, false, false, false}));
    EXPECT_NE(shown(&h.editor, "Direct3D and OpenGL through Wine"), nullptr);
    EXPECT_EQ(h.editor.warningText(), "");
    EXPECT_FALSE(h.editor.showsAvailability());
    EXPECT_TRUE(button(&h.editor, "Check again")->isEnabled());
    EXPECT_EQ(h.editor.picker()->objectName(), "launcher-client-graphics");
    // A refused stack is dropped; Automatic passes at once.
    h.editor.choose(GraphicsStack::dxmt);
    h.editor.choose(std::nullopt);
    // The single nullopt is the write for Automatic. Had the refused DXMT got through, the list
    // would hold two elements.
    EXPECT_EQ(h.writes, (std::vector<std::optional<GraphicsStack>>{std::nullopt}));
    button(&h.editor, "Check again")->click();
    EXPECT_EQ(h.refreshes, 1);
}

TEST_F(GraphicsEditorTest, TheGuardAndTheStatusLineFollowTheSnapshot) {
    const std::string vkReason = "Install DXVK in Graphics settings, then check again.";
    // One editor state and what it must show. An empty warning means that no warning text is
    // expected; unavailable holds the names in the availability group, which is shown only when
    // that list is not empty.
    struct Case {
        const char* name;
        std::optional<GraphicsStack> selection;
        bool checking;
        std::map<GraphicsStack, std::string> reasons;
        bool listsDXVKMacOS;
        QString warning;
        QStringList unavailable;
    };
    // The warning concerns only an explicit choice that the snapshot refuses, and only once
    // checking is over. So DXVK refused while DXMT is chosen gives none, and neither does
    // Automatic when WineD3D, the stack it resolves to, is refused.
    const std::vector<Case> cases{
        {"usable choice", GraphicsStack::dxmt, false, {{GraphicsStack::dxvk, vkReason}}, true, "", {"DXVK"}},
        {"refused saved choice", GraphicsStack::dxvk, false, {{GraphicsStack::dxvk, vkReason}}, true,
         QString::fromStdString(vkReason), {"DXVK"}},
        {"checking hides the warning", GraphicsStack::dxvk, true, {{GraphicsStack::dxvk, vkReason}}, true, "", {"DXVK"}},
        {"unlisted stack: no warning", GraphicsStack::dxvkMacOS, false, {}, false, "", {}},
        {"automatic never warns", std::nullopt, false, {{GraphicsStack::wineD3D, "No engine."}}, true, "", {"WineD3D"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditorHarness h(c.selection, graphicsSnapshot(c.reasons, c.listsDXVKMacOS), c.checking);
        EXPECT_EQ(h.editor.warningText(), c.warning);
        EXPECT_EQ(h.editor.unavailableNames(), c.unavailable);
        EXPECT_EQ(h.editor.showsAvailability(), !c.unavailable.isEmpty());
        EXPECT_EQ(shown(&h.editor, "Checking engine and graphics components…") != nullptr, c.checking);
        EXPECT_EQ(button(&h.editor, "Check again")->isEnabled(), !c.checking);
        // The menu shows the current choice even when the snapshot refuses it.
        const int current = h.editor.picker()->currentIndex();
        const QString expected = c.selection ? LauncherClientGraphicsEditor::stackName(*c.selection)
                                             : QStringLiteral("Automatic · WineD3D");
        // Compares only the start, since a refused choice carries a suffix, as in "DXVK ·
        // Unavailable".
        EXPECT_TRUE(h.editor.picker()->itemText(current).startsWith(expected)) << h.editor.picker()->itemText(current).toStdString();
        // While checking every stack entry is disabled; otherwise exactly the selectable ones.
        std::vector<bool> enabled = h.editor.entryEnabled();
        // Starts at 1 because entry 0 is Automatic and has no stack, hence the i - 1. With DXVK
        // refused, entry 4 maps to visibleStacks()[3] and must be disabled while the others stay
        // enabled. Unlisted DXVK macOS, entry 7, must be disabled too, although it has no reason
        // and is not in the availability group.
        for (size_t i = 1; i < enabled.size(); ++i) {
            const GraphicsStack stack = LauncherGraphicsSettings::visibleStacks()[i - 1];
            const bool selectable = !c.reasons.count(stack) && (c.listsDXVKMacOS || stack != GraphicsStack::dxvkMacOS);
            EXPECT_EQ(enabled[i], selectable && !c.checking) << i;
        }
    }
    // Every option refused: the group lists all seven, only Automatic can be chosen.
    std::map<GraphicsStack, std::string> all;
    for (GraphicsStack stack : LauncherGraphicsSettings::visibleStacks()) all[stack] = "The engine cannot be resolved.";
    EditorHarness h(std::nullopt, graphicsSnapshot(all), false);
    EXPECT_EQ(h.editor.unavailableNames().size(), 7);
    EXPECT_EQ(h.editor.entryTexts(), allUnavailable);
    auto* toggle = button(&h.editor, "Renderer availability");
    ASSERT_NE(toggle, nullptr);
    toggle->click();
    EXPECT_NE(shown(&h.editor, "VKD3D-Proton"), nullptr);
    // Automatic resolves to WineD3D here, yet choosing WineD3D by name is still refused and must
    // write nothing.
    h.editor.choose(GraphicsStack::wineD3D);
    EXPECT_TRUE(h.writes.empty());
}

// The Steam sheet over a fake model, the real state and a scripted loader on manual executors.
class SteamSettingsTest : public test::AppStateFixture {
protected:
    static void SetUpTestSuite() { test::application(); }

    // Returns the sheet with its first load still queued, so callers see the loading state until
    // they call drain(). The drain before opening clears earlier work, so that it cannot mix with
    // the load. A second call in one test reuses the existing state.
    std::unique_ptr<MainSteamLauncherSettings> openSheet() {
        if (!state) make();
        drain();
        model.sh.showMainSteamSettings = true;
        auto sheet = std::make_unique<MainSteamLauncherSettings>(model, *state, Executors{gui, worker}, [this] {
            // Reads the fixture's fields when the load runs, not when the sheet opens. A test can
            // therefore change saved, snapshot or loadFailure after openSheet() and still affect
            // the queued load. The count goes up before the throw, so failed loads are counted as
            // well.
            ++loads;
            if (loadFailure) throw kw::Error(*loadFailure);
            return std::pair{saved, snapshot};
        });
        sheet->show();
        QApplication::processEvents();
        return sheet;
    }

public:
    // Public because the case lambdas reach these through a SteamSettingsTest reference. Each test
    // is a derived class, and C++ does not allow protected access through a reference to the base.
    FakeLauncherSheetModel model;
    std::optional<GraphicsStack> saved;
    Snapshot snapshot = graphicsSnapshot();
    std::optional<std::string> loadFailure;
    int loads = 0;
};

TEST_F(SteamSettingsTest, LoadsTheSavedChoiceOnceAndKeepsThePickOnCheckAgain) {
    auto sheet = openSheet();
    // Opening: checking, every stack disabled, Save disabled, Automatic shown.
    EXPECT_TRUE(sheet->isLoading());
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_NE(shown(sheet.get(), "Checking engine and graphics components…"), nullptr);
    EXPECT_NE(shown(sheet.get(), "Launcher settings"), nullptr);
    EXPECT_NE(shown(sheet.get(), "Steam"), nullptr);
    drain();
    EXPECT_FALSE(sheet->isLoading());
    EXPECT_EQ(sheet->selection(), std::nullopt);
    EXPECT_EQ(sheet->editor()->picker()->currentText(), "Automatic · WineD3D");
    EXPECT_TRUE(sheet->saveButton()->isEnabled());

    sheet->editor()->choose(GraphicsStack::dxmt);
    saved = GraphicsStack::vkd3d;  // a later load does not replace the user's pick
    button(sheet.get(), "Check again")->click();
    // The second load is queued but has not run, so the button must already be disabled at this
    // point.
    EXPECT_FALSE(button(sheet.get(), "Check again")->isEnabled());
    drain();
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(sheet->selection(), GraphicsStack::dxmt);
}

TEST_F(SteamSettingsTest, AFailedFirstLoadIsShownUntilALaterOneLoadsTheChoice) {
    loadFailure = "Steam's launcher graphics record is invalid. Its saved settings were retained.";
    saved = GraphicsStack::dxmt;
    auto sheet = openSheet();
    drain();
    EXPECT_EQ(sheet->errorText(), QString::fromStdString(*loadFailure));
    // The stored DXMT has not been read yet and the selection is still Automatic, so a save now
    // would replace a choice the user never saw.
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_EQ(sheet->selection(), std::nullopt);
    loadFailure.reset();
    button(sheet.get(), "Check again")->click();
    drain();
    EXPECT_EQ(sheet->errorText(), "");
    // No load had succeeded before this one, so it supplies the selection, unlike a recheck after
    // a successful load, which keeps the current pick.
    EXPECT_EQ(sheet->selection(), GraphicsStack::dxmt);
    EXPECT_TRUE(sheet->saveButton()->isEnabled());
}

TEST_F(SteamSettingsTest, SaveIsDisabledByEachRuleInTurn) {
    struct Case {
        const char* name;
        std::function<void(SteamSettingsTest&, MainSteamLauncherSettings&)> arrange;
        bool enabled;
    };
    const std::vector<Case> cases{
        {"idle with Automatic", [](SteamSettingsTest&, MainSteamLauncherSettings&) {}, true},
        {"model busy", [](SteamSettingsTest& t, MainSteamLauncherSettings&) { t.model.op.busy = true; }, false},
        {"refused stack",
         [](SteamSettingsTest& t, MainSteamLauncherSettings&) {
             t.saved = GraphicsStack::dxvk;
             t.snapshot = graphicsSnapshot({{GraphicsStack::dxvk, "Install DXVK in Graphics settings, then check again."}});
         },
         false},
        {"allowed stack", [](SteamSettingsTest& t, MainSteamLauncherSettings&) { t.saved = GraphicsStack::dxmt; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.reset();
        saved.reset();
        snapshot = graphicsSnapshot();
        auto sheet = openSheet();
        // Must come between opening and draining: the saved choice and snapshot set here are
        // picked up by the load that drain() runs. The resets above keep one case from leaking
        // into the next.
        c.arrange(*this, *sheet);
        drain();
        model.publish();
        EXPECT_EQ(sheet->saveButton()->isEnabled(), c.enabled);
        EXPECT_EQ(sheet->canSave(), c.enabled);
    }
    // Steam running or the bottle busy, as the status poll reports it.
    model.reset();
    launch->clientRunning = true;
    auto sheet = openSheet();
    drain();
    state->pollSteamNow();
    drain();
    // Stops the test if the poll did not report Steam as running; otherwise the button check below
    // would say nothing about this rule.
    ASSERT_TRUE(state->steam().isSteamRunning);
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
}

TEST_F(SteamSettingsTest, OnlyTheSheetsOwnSaveKeepsItOpen) {
    // Another launcher operation runs when the sheet opens: Save waits, closing does not.
    model.op.busy = true;
    model.op.error = "Epic Games could not be installed.";
    auto sheet = openSheet();
    drain();
    EXPECT_EQ(sheet->errorText(), "Epic Games could not be installed.");
    EXPECT_FALSE(sheet->saveButton()->isEnabled());
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_FALSE(model.sh.showMainSteamSettings);
    EXPECT_FALSE(sheet->isVisible());

    // The sheet's own save: Cancel, Escape and closing are refused until it ends.
    model.reset();
    // The first sheet is hidden but lives until the test ends, so two sheets share the model from
    // here on.
    auto own = openSheet();
    drain();
    QTest::keyClick(own.get(), Qt::Key_Return);
    EXPECT_EQ(model.calls.back(), "saveMainSteamGraphics:automatic");
    EXPECT_TRUE(own->isSaving());
    EXPECT_FALSE(own->cancelButton()->isEnabled());
    EXPECT_FALSE(own->saveButton()->isEnabled());
    // Escape and close() are tried separately, because handling the key alone would not stop a
    // close event.
    QTest::keyClick(own.get(), Qt::Key_Escape);
    own->close();
    EXPECT_TRUE(model.sh.showMainSteamSettings);
    EXPECT_TRUE(own->isVisible());
    // A failed save: the sheet stays with the model's text and the choice; Save comes back.
    model.finishOperation("Stop this environment first. A launcher, installer or game is still running.", false);
    EXPECT_FALSE(own->isSaving());
    EXPECT_TRUE(own->isVisible());
    EXPECT_EQ(own->errorText(), "Stop this environment first. A launcher, installer or game is still running.");
    EXPECT_TRUE(own->saveButton()->isEnabled());
    // A successful retry closes it.
    own->saveButton()->click();
    model.finishOperation(std::nullopt, true);
    EXPECT_FALSE(own->isVisible());
}

TEST_F(SteamSettingsTest, ClosingDuringALoadDropsItsAnswer) {
    auto sheet = openSheet();
    sheet.reset();
    drain();  // the answer finds no sheet and changes nothing
    // The queued loader still runs, as it captures the fixture and not the sheet; only the
    // delivery of its result is dropped.
    EXPECT_EQ(loads, 1);
}

TEST_F(SteamSettingsTest, TabOrderAndScreenshots) {
    saved = GraphicsStack::dxvk;
    snapshot = graphicsSnapshot({{GraphicsStack::dxvk, "Install DXVK in Graphics settings, then check again."},
                                 {GraphicsStack::d3dMetalUser, "Import Apple's toolkit in Settings first."}});
    auto sheet = openSheet();
    shootAppearances(sheet.get(), "steam-launcher-settings-loading");
    drain();
    // Keyboard focus needs an active window, and the walk starts from the picker. Save is disabled
    // because the saved DXVK is refused, and Tab skips disabled widgets.
    sheet->activateWindow();
    sheet->editor()->picker()->setFocus();
    EXPECT_EQ(tabWalk(sheet.get(), 4),
              (std::vector<QString>{"Client graphics", "Renderer availability", "Check again", "Cancel"}));
    shootAppearances(sheet.get(), "steam-launcher-settings-refused");
    button(sheet.get(), "Renderer availability")->click();
    shootAppearances(sheet.get(), "steam-launcher-settings-availability");
    // Leaves the refused DXVK first, since click() on a disabled Save button does nothing and the
    // saving state would never be reached.
    sheet->editor()->choose(std::nullopt);
    sheet->saveButton()->click();
    shootAppearances(sheet.get(), "steam-launcher-settings-saving");
    model.finishOperation("Stop this environment first. A launcher, installer or game is still running.", false);
    shootAppearances(sheet.get(), "steam-launcher-settings-save-failed");
    EditorHarness none(std::nullopt, std::nullopt, false);
    shootAppearances(&none.editor, "launcher-client-graphics-no-snapshot");
    EditorHarness checking(GraphicsStack::dxmt, graphicsSnapshot(), true);
    shootAppearances(&checking.editor, "launcher-client-graphics-checking");
}

}  // namespace
}  // namespace kw::app
