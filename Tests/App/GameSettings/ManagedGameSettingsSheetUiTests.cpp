/*
 * Runs a ManagedGameSettingsSheet against launcher callbacks replaced by lambdas, and checks what
 * it shows after loading, after a file choice and after being closed early. The callbacks read the
 * fixture's members when they are called, so a test sets `snapshot`, `chosen` and the error
 * members first, then calls makeSheet(). The sheet is visible at once, but its load waits on the
 * manual executors until drain() runs them. That gap lets a test look at the loading state, or
 * destroy the sheet while work is pending. Widgets are found by accessible name, and the counters
 * and lists tell which callbacks were reached.
 */
#include "App/GameSettings/SettingsFixture.hpp"
#include "GameSettings/ManagedGameSettingsSheet.hpp"
#include "Support/TempDir.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace kw::app {
namespace {

using namespace settingstest;

// Pending events are handled first, so the search sees the current widgets. The name must match
// exactly, and isVisibleTo(root) judges visibility relative to the root. The root itself is not
// searched. Returns null when nothing matches, so a caller that clicks the result must know that
// the widget is on show.
QWidget* visibleNamed(QWidget* root, const QString& name) {
    QApplication::processEvents();
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->accessibleName() == name && w->isVisibleTo(root)) return w;
    }
    return nullptr;
}

// Creates the missing parent folders, then writes two bytes. The temporary stream closes at the
// end of its statement, so the file is complete when this returns.
void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "MZ";
}

// The lambdas capture `this`, so a sheet has to be gone before the fixture is. The tests keep
// theirs in a local variable, which ends first.
struct ManagedSheetFixture : SettingsFixture {
    ManagedSheetFixture() {
        fs::create_directories(bottle.prefix / "drive_c");
        selection.entry = LauncherEntry("0C4F2B1E-7E0B-4E8A-9F65-2D1C3B4A5E6F", "Epic", LauncherKind::epic);
        // The executable is left empty on purpose: a sheet becomes ready only through what the
        // scan reports, not through what the selection carried.
        selection.game = LauncherGame{"4B0F6E3C-9D59-4C8D-8C0E-0D6A8A1B2C3D", "Fortress", "", false};
        launchers.entry = [this](const std::string& id) {
            // Counted before the throw, so a failed read counts as well.
            ++entryReads;
            if (entryError) throw LauncherWorkspaceError::message(*entryError);
            EXPECT_EQ(id, selection.entry.id);
            return selection.entry;
        };
        // Returns a copy of the snapshot as it stands at the time of the scan, so a test can
        // change the result between a failed load and its retry.
        launchers.scanInstalledGames = [this](const LauncherEntry&) { return snapshot; };
        launchers.bottle = [this](const LauncherEntry&) { return bottle; };
        launchers.addGame = [this](const std::string&, const std::string& name, const std::string& executable) {
            // Noted before the throw, so a refused recording still leaves its path in `recorded`.
            recorded.push_back(executable);
            if (addError) throw LauncherWorkspaceError::message(*addError);
            // The record's game with an executable is what the next scan reports.
            LauncherGame game{recordedID, name, executable, false};
            // Without this the scan after a recording would again find a game with no executable,
            // and the sheet would go back to its prompt instead of opening the settings.
            snapshot = LauncherGameDiscoverySnapshot({game}, {});
            return game;
        };
        launchers.context = [this](const LauncherGame& game, const LauncherEntry& entry, const Bottle& b) {
            ManagedGameSettingsContext context;
            context.game = game;
            context.entry = entry;
            context.bottle = b;
            context.runtime = runtimeAt("/launcher-engine");
            // The app ID is 0 because a launcher's game has no Steam ID here; the title comes from
            // the game that was scanned.
            context.profile = profileWith(schemeOn(GraphicsStack::dxmt), 0, game.name);
            return context;
        };
        launchers.gameLocation = [](const LauncherGame&, const LauncherEntry&,
                                    std::function<void(std::optional<fs::path>)> done) { done(std::nullopt); };
        launchers.refresh = [this](std::function<void()> done) {
            ++refreshes;
            done();
        };
        // Answers inside the call with `chosen`, unless `holdPanel` is set. Then the answer is
        // moved to `heldAnswer`, which has room for one: a second panel would replace the first.
        launchers.chooseExecutable = [this](const QString& title, const fs::path& start, FileAnswer answer) {
            chooserTitles.push_back(title);
            chooserStarts.push_back(start);
            if (holdPanel)
                heldAnswer = std::move(answer);
            else
                answer(chosen);
        };
    }

    // Builds and shows a sheet without running its load, so loading() is still true on return. The
    // lambda is how the sheet gets its settings view once a target exists; the view shares the
    // fixture's executors, application and checks.
    std::unique_ptr<ManagedGameSettingsSheet> makeSheet() {
        auto sheet = std::make_unique<ManagedGameSettingsSheet>(
            Executors{gui, worker}, selection, launchers,
            [this](ManagedGameSettingsTarget target, QWidget* parent) {
                return new GameCompatibilitySettingsView(Executors{gui, worker}, app, checks, target.context.profile,
                                                         std::move(target), {}, parent);
            });
        sheet->show();
        return sheet;
    }

    kw::test::TempDir root{"managed-sheet"};
    // Has to stay below `root`: members are initialised in the order they are declared, and this
    // one uses root.path().
    Bottle bottle{"epic", root.path() / "bottle"};
    LauncherGameSettings selection;
    ManagedGameSettingsLaunchers launchers;
    LauncherGameDiscoverySnapshot snapshot;
    // When set, reading the launcher entry throws this sentence; `addError` does the same for
    // recording a game.
    std::optional<std::string> entryError;
    std::optional<std::string> addError;
    // The chooser's answer; nullopt stands for a cancelled panel.
    std::optional<fs::path> chosen;
    // Keep the panel open: its answer waits in `heldAnswer` for the test to close it.
    bool holdPanel = false;
    FileAnswer heldAnswer;
    // The same ID as the selected game's, so the scan after a recording finds the selected game
    // again.
    std::string recordedID = "4B0F6E3C-9D59-4C8D-8C0E-0D6A8A1B2C3D";
    std::vector<std::string> recorded;
    std::vector<QString> chooserTitles;
    std::vector<fs::path> chooserStarts;
    int entryReads = 0;
    int refreshes = 0;
};

// Each row sets up one scan or record failure and names the state that must follow. Exactly one of
// ready, needsExecutable and error holds in a row, and the widgets on show must agree with it.
TEST_F(ManagedSheetFixture, EachOutcomeOfTheLoad) {
    const std::string id = selection.game.id;
    struct Case {
        const char* name;
        std::vector<LauncherGame> games;
        std::vector<std::string> issues;
        std::optional<std::string> entryError;
        bool ready;
        bool needsExecutable;
        std::optional<QString> error;
    };
    // The first row proves that IDs match whatever their case. The second has an executable but is
    // flagged as opened through the launcher, so it still needs one chosen. With two scan issues
    // the first is shown, not "Zeta" and not the sentence about a game no longer installed,
    // because an incomplete scan cannot prove the game is gone.
    const std::vector<Case> cases{
        {"found with its executable (id in lower case)",
         {{QString::fromStdString(id).toLower().toStdString(), "Fortress", "Games/Fortress/fortress.exe", false}},
         {}, std::nullopt, true, false, std::nullopt},
        {"opened through the launcher", {{id, "Fortress", "Games/Fortress/fortress.exe", true}}, {}, std::nullopt, false,
         true, std::nullopt},
        {"no executable", {{id, "Fortress", "", false}}, {}, std::nullopt, false, true, std::nullopt},
        {"gone from a complete scan", {}, {}, std::nullopt, false, false,
         QStringLiteral("This game is no longer installed in this launcher.")},
        {"gone from a scan with issues", {}, {"Epic's manifests folder cannot be read.", "Zeta"}, std::nullopt, false, false,
         QStringLiteral("Epic's manifests folder cannot be read.")},
        {"record unreadable", {}, {}, "The launcher record is damaged.", false, false,
         QStringLiteral("The launcher record is damaged.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        snapshot = LauncherGameDiscoverySnapshot(c.games, c.issues);
        entryError = c.entryError;
        auto sheet = makeSheet();
        // Has to be checked before drain(), which finishes the load.
        EXPECT_TRUE(sheet->loading());
        EXPECT_TRUE(visibleNamed(sheet.get(), "Loading"));
        drain();
        EXPECT_FALSE(sheet->loading());
        EXPECT_EQ(sheet->target().has_value(), c.ready);
        EXPECT_EQ(sheet->settings() != nullptr, c.ready);
        EXPECT_EQ(sheet->needsExecutable(), c.needsExecutable);
        EXPECT_EQ(sheet->error(), c.error);
        EXPECT_EQ(visibleNamed(sheet.get(), QString::fromUtf8("Choose executable\u2026")) != nullptr, c.needsExecutable);
        EXPECT_EQ(visibleNamed(sheet.get(), "Retry") != nullptr, c.error.has_value());
        if (c.error) {
            EXPECT_TRUE(visibleNamed(sheet.get(), *c.error));
        }
        if (c.ready) {
            EXPECT_TRUE(visibleNamed(sheet.get(), "Compatibility layer"));
        }
    }

    // Retry loads again.
    snapshot = LauncherGameDiscoverySnapshot({}, {});
    // The last row left a damaged record behind; without the reset the retried load would fail
    // too.
    entryError.reset();
    auto sheet = makeSheet();
    drain();
    // Changed only after the first load has failed, so the target can appear only if Retry scans
    // anew.
    snapshot.games = {{id, "Fortress", "fortress.exe", false}};
    static_cast<QAbstractButton*>(visibleNamed(sheet.get(), "Retry"))->click();
    EXPECT_TRUE(sheet->loading());
    drain();
    EXPECT_TRUE(sheet->target());
}

TEST_F(ManagedSheetFixture, EachOutcomeOfTheFileChoice) {
    const fs::path driveC = bottle.prefix / "drive_c";
    touch(driveC / "Games/Fortress/fortress.exe");
    touch(driveC / "top.exe");
    touch(root.path() / "outside/evil.exe");
    // By its spelling this path lies inside drive_c, but it resolves outside, so comparing the
    // text alone would wrongly accept it.
    fs::create_symlink(root.path() / "outside/evil.exe", driveC / "Games/link.exe");
    // A drive_c that is itself a link, as some bottles keep theirs.
    const Bottle linked{"linked", root.path() / "linked-bottle"};
    fs::create_directories(linked.prefix);
    // Here linked-bottle/drive_c/top.exe resolves into the other bottle's drive_c. It must still
    // count as inside and be recorded as "top.exe", so the folder has to be resolved as well as
    // the file.
    fs::create_symlink(driveC, linked.prefix / "drive_c");

    struct Case {
        const char* name;
        Bottle bottle;
        std::optional<fs::path> chosen;
        std::optional<std::string> recorded;
        std::optional<QString> error;
        std::optional<std::string> addError;
    };
    const QString outside = QStringLiteral("Choose an executable inside this launcher's Windows environment.");
    const std::vector<Case> cases{
        {"cancelled", bottle, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"inside", bottle, driveC / "Games/Fortress/fortress.exe", "Games/Fortress/fortress.exe", std::nullopt,
         std::nullopt},
        {"directly in drive_c", bottle, driveC / "top.exe", "top.exe", std::nullopt, std::nullopt},
        {"outside", bottle, root.path() / "outside/evil.exe", std::nullopt, outside, std::nullopt},
        {"a link inside pointing out", bottle, driveC / "Games/link.exe", std::nullopt, outside, std::nullopt},
        {"through a linked drive_c", linked, linked.prefix / "drive_c/top.exe", "top.exe", std::nullopt, std::nullopt},
        {"recording refused", bottle, driveC / "top.exe", "top.exe", QStringLiteral("The workspace is busy."),
         "The workspace is busy."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bottle callback returns this member, so the swap decides which drive_c the next
        // sheet uses. The rows hold their own copies and are not affected.
        bottle = c.bottle;
        // Set again for each row, since a successful recording replaced it with a game that has an
        // executable and the prompt would not appear.
        snapshot = LauncherGameDiscoverySnapshot({{selection.game.id, "Fortress", "", false}}, {});
        chosen = c.chosen;
        addError = c.addError;
        recorded.clear();
        chooserTitles.clear();
        chooserStarts.clear();
        refreshes = 0;
        auto sheet = makeSheet();
        drain();
        ASSERT_TRUE(sheet->needsExecutable());
        static_cast<QAbstractButton*>(visibleNamed(sheet.get(), QString::fromUtf8("Choose executable\u2026")))->click();
        drain();
        ASSERT_EQ(chooserTitles.size(), 1u);
        EXPECT_EQ(chooserTitles[0], QStringLiteral("Choose Fortress's executable"));
        EXPECT_EQ(chooserStarts[0], c.bottle.prefix / "drive_c");
        if (c.recorded) {
            ASSERT_EQ(recorded.size(), 1u);
            EXPECT_EQ(recorded[0], *c.recorded);
        } else {
            EXPECT_TRUE(recorded.empty());
        }
        EXPECT_EQ(sheet->error(), c.error);
        // A refused recording has a path in `recorded` too, so the path alone does not mean that
        // the settings opened.
        const bool opened = c.recorded && !c.addError;
        EXPECT_EQ(sheet->target().has_value(), opened);
        // The launchers are refreshed once after a successful recording, and not after a cancel, a
        // rejected file or a refusal.
        EXPECT_EQ(refreshes, opened ? 1 : 0);
        if (!opened) {
            // The prompt stays, without "Retry".
            EXPECT_TRUE(sheet->needsExecutable());
            EXPECT_TRUE(visibleNamed(sheet.get(), QString::fromUtf8("Choose executable\u2026")));
            EXPECT_FALSE(visibleNamed(sheet.get(), "Retry"));
        }
    }
}

// The sheet waits for the panel without blocking; a file chosen after the sheet closed records nothing.
TEST_F(ManagedSheetFixture, AnExecutableChosenAfterTheSheetClosedIsDropped) {
    const fs::path driveC = bottle.prefix / "drive_c";
    touch(driveC / "top.exe");
    snapshot = LauncherGameDiscoverySnapshot({{selection.game.id, "Fortress", "", false}}, {});
    holdPanel = true;
    auto sheet = makeSheet();
    drain();
    static_cast<QAbstractButton*>(visibleNamed(sheet.get(), QString::fromUtf8("Choose executable\u2026")))->click();
    drain();
    ASSERT_TRUE(heldAnswer);
    // While the panel is open the sheet keeps its prompt.
    EXPECT_TRUE(sheet->needsExecutable());
    sheet.reset();
    // This file would be accepted by a living sheet and recorded as "top.exe", so an empty list
    // shows that the answer was dropped, not rejected.
    heldAnswer(driveC / "top.exe");
    drain();
    EXPECT_TRUE(recorded.empty());
    EXPECT_EQ(refreshes, 0);
}

TEST_F(ManagedSheetFixture, ReturnIsDoneAndADismissedLoadIsDropped) {
    snapshot = LauncherGameDiscoverySnapshot({{selection.game.id, "Fortress", "", false}}, {});
    auto sheet = makeSheet();
    QSignalSpy accepted(sheet.get(), &QDialog::accepted);
    // Sent before any drain(), so Return has to close the sheet while it is still loading.
    QTest::keyClick(sheet.get(), Qt::Key_Return);
    EXPECT_EQ(accepted.count(), 1);
    sheet.reset();
    drain(); // the load's answer finds no sheet
    // One read shows that the load was started and not repeated.
    EXPECT_EQ(entryReads, 1);
}

// Renders each state in each appearance and saves it under both names, so no picture overwrites
// another. The expected text is checked before the picture is taken.
TEST_F(ManagedSheetFixture, Screenshots) {
    struct Shot {
        const char* name;
        QString expected;
        std::function<void()> arrange;
        // False leaves the load waiting, which is the only way to catch the sheet in its loading
        // state.
        bool settle;
    };
    const std::vector<Shot> shots{
        {"loading", "Loading", [] {}, false},
        {"needs-executable", "Choose this game's executable to configure compatibility.",
         [this] { snapshot = LauncherGameDiscoverySnapshot({{selection.game.id, "Fortress", "", false}}, {}); }, true},
        {"needs-executable-error", "Choose an executable inside this launcher's Windows environment.",
         [this] {
             snapshot = LauncherGameDiscoverySnapshot({{selection.game.id, "Fortress", "", false}}, {});
             // Inside the temporary folder but outside the bottle's drive_c, so the choice is
             // rejected.
             chosen = root.path() / "elsewhere.exe";
             touch(*chosen);
         },
         true},
        {"failed", "This game is no longer installed in this launcher.", [] {}, true},
    };
    for (const auto& [appearance, palette] : test::appearances()) {
        QApplication::setPalette(palette);
        for (const auto& shot : shots) {
            SCOPED_TRACE(std::string(shot.name) + " " + appearance.toStdString());
            // Clears what the previous shot arranged. The "failed" shot relies on this: an empty
            // snapshot without issues means the game is gone.
            snapshot = {};
            chosen.reset();
            shot.arrange();
            auto sheet = makeSheet();
            if (shot.settle) drain();
            // A set `chosen` also marks the shot that needs the button clicked.
            if (chosen) {
                static_cast<QAbstractButton*>(visibleNamed(sheet.get(), QString::fromUtf8("Choose executable\u2026")))->click();
                drain();
            }
            EXPECT_TRUE(visibleNamed(sheet.get(), shot.expected));
            sheet->adjustSize();
            QApplication::processEvents();
            const QString file = test::screenshotFolder() + QStringLiteral("/managed-game-settings-") +
                                 QString::fromUtf8(shot.name) + "-" + appearance + QStringLiteral(".png");
            ASSERT_TRUE(sheet->grab().toImage().save(file)) << file.toStdString();
            sheet.reset();
            // Runs what a shot left queued, such as the load that "loading" never settled, so it
            // cannot run during the next one.
            drain();
        }
    }
    // The palette belongs to the whole application, so it is put back for the tests that follow.
    QApplication::setPalette(test::systemPalette());
}

}  // namespace
}  // namespace kw::app
