// The launcher screens in each state a person meets, as pictures in <build>/screenshots (first in
// the appearance they were built in, "system", then light and dark switched at run time), each
// checked by the accessible names it must show; and keyboard walks through each screen.

#include "App/LauncherManagement/LauncherScreenFixture.hpp"
#include "App/Support/Screenshots.hpp"
#include "DesignSystem/Appearance.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "LauncherManagement/AddLauncherSheet.hpp"
#include "LauncherManagement/ExecutableSheet.hpp"
#include "LauncherManagement/LauncherConfirmation.hpp"
#include "LauncherManagement/LauncherDetailView.hpp"
#include "LauncherManagement/LauncherSettingsSheet.hpp"
#include "LauncherRail/LauncherDetailSheet.hpp"
#include "LauncherRail/LauncherPresentation.hpp"
#include "LauncherRail/LauncherGraphicsEditorHost.hpp"
#include "LauncherRail/LauncherOperationStatus.hpp"
#include "LauncherRail/LauncherSidebar.hpp"
#include "LauncherRail/SelectedLauncherHeader.hpp"
#include "MainWindow/MainView.hpp"
#include "Settings/ManagedGameLibrary.hpp"
#include "Shell/MainWindow.hpp"
#include "Support/TempDir.hpp"

#include <QBoxLayout>
#include <QBuffer>
#include <QLineEdit>
#include <QTimer>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kw::app::test {
namespace {

// Puts launcher widgets into chosen states, checks the accessible names they show and takes their
// pictures. A test first fills the shared model through the inherited appState, library and
// operation, then builds a widget over it and passes that to shoot, which checks names before it
// takes pictures. The model outlives the widgets of one test, so errors, sheet requests and
// operation state set for one picture have to be cleared before the next. The free functions below
// supply a graphics answer, find labels and record Tab walks.
class LauncherShots : public LauncherScreenFixture {
protected:
    // Takes `widget` in "system", then light and dark, after checking the names it must show.
    void shoot(QWidget& widget, const QString& name, const QStringList& mustShow, std::vector<QSize> sizes = {}) {
        // An empty list stands for the widget's present size, so a caller that has resized or
        // shown the widget need not repeat it. From here on the list has at least one size, and
        // more than one means the caller asked for several.
        if (sizes.empty()) sizes.push_back(widget.size());
        // The names are checked once, before the appearance is switched. The widget's own
        // accessible name counts too. A missing name is reported with the picture's name but does
        // not stop the pictures from being taken.
        for (const QString& expected : mustShow) {
            EXPECT_TRUE(named(&widget, expected) || widget.accessibleName() == expected)
                << name.toStdString() << ": " << expected.toStdString();
        }
        // The second callback builds the file name. The width is added if several sizes were asked
        // for: "library-launcher-games" at 1100 wide in "system" becomes
        // launcher-library-launcher-games-system-1100, while a single size gives a name without a
        // number. Two sizes of equal width would get the same name, so sizes in one list must
        // differ in width.
        test::shootEveryAppearance(widget, sizes, [this] { settle(); }, [&](const QString& appearance, QSize size) {
            QString file = QStringLiteral("launcher-") + name + QLatin1Char('-') + appearance;
            if (sizes.size() > 1) file += QLatin1Char('-') + QString::number(size.width());
            return file;
        });
        settle();
    }

    // Steam and three installed launchers, the second running.
    void threeLaunchers() {
        appState(true);
        // After the entries come the installed ids, the running ids and the selected id, so
        // Battle.net is both running and selected. The third name carries markup, an ampersand and
        // more text than the rail has room for, so that the picture shows how the rail draws such
        // a name.
        library({entry(idA, "Epic Games", LauncherKind::epic), entry(idB, "Battle.net", LauncherKind::battlenet, 2),
                 entry(idC, "My <b>tools</b> & mods with a very long name", LauncherKind::custom, 3)},
                {idA, idB, idC}, {idB}, idB);
    }
    // Call this after the library is set. The sidebar has no parent, so the returned pointer is
    // its owner and the end of the caller's scope destroys it. The three callbacks do nothing, as
    // the pictures don't depend on them.
    std::unique_ptr<LauncherSidebar> rail() {
        auto made = std::make_unique<LauncherSidebar>(*state, model(), defaults, [] {}, [] {}, [] {});
        made->resize(216, 640);
        made->show();
        return made;
    }
    // The Manage sheet for the first entry.
    std::unique_ptr<LauncherDetailSheet> manage(LauncherEntry shown, std::set<std::string> installed,
                                                std::set<std::string> running = {}) {
        // The sheet's constructor receives the model and no entry, so the library must be filled
        // and the entry opened before the sheet is built. The caller owns the sheet, which has no
        // parent.
        appState(true);
        library({shown}, std::move(installed), std::move(running));
        model().open(shown);
        auto made = std::make_unique<LauncherDetailSheet>(model());
        made->show();
        settle();
        return made;
    }
    // A member rather than a local, so the folder lasts for the whole test and paths handed to the
    // services stay usable while sheets are open.
    kw::test::TempDir bottles{"launcher-shots"};
};

TEST_F(LauncherShots, RailAndMainWindow) {
    appState(false);
    library({}, {});
    {
        // The inner scope destroys this rail before threeLaunchers changes the library, so the
        // next picture comes from a newly built one.
        auto shown = rail();
        shoot(*shown, QStringLiteral("rail-empty"), {QStringLiteral("Add launcher")});
    }
    threeLaunchers();
    {
        auto shown = rail();
        shoot(*shown, QStringLiteral("rail-three-running"),
              {QStringLiteral("Steam library"), QStringLiteral("Epic Games library"), QStringLiteral("Battle.net library")});
        // The rail is already on screen when the operation becomes busy, so this picture shows it
        // reacting to a change rather than being built in that state. Busy is taken back before
        // the popover is opened.
        operation([](LauncherOperation& op) { op.busy = true; });
        shoot(*shown, QStringLiteral("rail-busy"), {QStringLiteral("Steam library")});
        operation([](LauncherOperation& op) { op.busy = false; });
        shown->openPopover();
        // An assertion rather than an expectation, because the next line dereferences the popover.
        ASSERT_NE(shown->popover(), nullptr);
        shoot(*shown->popover(), QStringLiteral("rail-popover"), {QStringLiteral("Epic Games"), ellipsized("Custom launcher")});
        // The first popover is closed and the events settled before the second is opened, so that
        // popover() below refers to the one carrying the refusal.
        shown->popover()->close();
        settle();
        // Opened again after a choice the library refused, with the reason above the kinds.
        shown->openPopover(QString::fromUtf8(LauncherWorkspace::busyMessage));
        ASSERT_NE(shown->popover(), nullptr);
        shoot(*shown->popover(), QStringLiteral("rail-popover-refused"),
              {QStringLiteral("Launcher not added"), QStringLiteral("Epic Games")});
        shown->popover()->close();
    }
    // The whole content at the window's default and smallest size.
    MainView view(*state, model(), defaults);
    view.show();
    // "Stop" is expected because the selected launcher, Battle.net, is the running one. Two sizes
    // are passed, so both files carry their width.
    shoot(view, QStringLiteral("main-view"), {QStringLiteral("Battle.net library"), ellipsized("Stop")},
          {MainWindow::defaultSize, MainWindow::minimumContentSize});
}

// The sheet a vendor choice opens while another launcher's record cannot be read names that record.
TEST_F(LauncherShots, ManageSheetSaysWhichRecordCouldNotBeRead) {
    auto sheet = manage(entry(idA, "Rockstar Games Launcher", LauncherKind::rockstar), {});
    const std::string sentence =
        "Launcher record 5C0D1A2B-3E4F-4A5B-8C6D-7E8F0000000F could not be read. Its saved data was left unchanged.";
    // The status is given to the launcher whose sheet is open, although the sentence names another
    // record. The sheet exists already, so the notice has to reach it through a model change.
    operation([&](LauncherOperation& op) {
        op.notice = sentence;
        op.statusOwnerID = idA;
    });
    settle();
    ASSERT_NE(sheet->statusStrip(), nullptr);
    ASSERT_NE(sheet->statusStrip()->noticeLabel(), nullptr);
    EXPECT_EQ(sheet->statusStrip()->noticeLabel()->text(), QString::fromStdString(sentence));
    // No names are asked for here, since the sentence was compared above with the text of the
    // notice label itself.
    shoot(*sheet, QStringLiteral("manage-unreadable-record"), {});
}

TEST_F(LauncherShots, HeaderPrimaries) {
    // One row of the table is one header. Steam's running state is a flag of its own, while
    // launchers are running when their id is in `running`. `ownWork` makes the launcher busy with
    // an operation under its own id, and `primary` is the accessible name the header must then
    // show.
    struct Shot {
        const char* name;
        bool isSteam;
        bool steamRunning;
        std::set<std::string> running;
        bool ownWork;
        QString primary;
    };
    const std::vector<Shot> shots{
        {"header-steam-launch", true, false, {}, false, QStringLiteral("Launch Steam")},
        {"header-steam-stop", true, true, {}, false, ellipsized("Stop")},
        {"header-launcher-launch", false, false, {}, false, QStringLiteral("Launch Epic Games")},
        {"header-launcher-starting", false, false, {}, true, QStringLiteral("Launch Epic Games")},
        {"header-launcher-stop", false, false, {idA}, false, ellipsized("Stop")},
    };
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.name);
        appState(true, s.steamRunning);
        // Epic Games is in the library for the Steam rows too; what differs is the selection,
        // "steam" or idA. The entry must be there for the launcher rows, because the header below
        // is built from entries[0].
        library({entry(idA, "Epic Games", LauncherKind::epic)}, {idA}, s.running, s.isSteam ? "steam" : idA);
        operation([&](LauncherOperation& op) {
            // Starting from a default operation keeps one row from leaking into the next:
            // "header-launcher-starting" sets busy, and without the reset "header-launcher-stop"
            // would still be busy.
            op = LauncherOperation{};
            if (s.ownWork) {
                op.busy = true;
                op.operationID = idA;
            }
        });
        // Steam has no library entry, so its header gets nullopt and the flag true; a launcher
        // gets its entry and false. The header is built anew for each row, after the state it
        // reads has been set.
        SelectedLauncherHeader header(*state, model(), s.isSteam ? std::nullopt : std::optional(model().library().entries[0]),
                                      s.isSteam);
        header.resize(860, 64);
        header.show();
        shoot(header, QString::fromUtf8(s.name), {s.primary});
    }
}

TEST_F(LauncherShots, ManageSheetStates) {
    const LauncherEntry epic = entry(idA, "Epic Games", LauncherKind::epic);
    const LauncherEntry custom = entry(idA, "My launcher", LauncherKind::custom);
    // Variants of the Epic Games entry that keep its id: `pending` has an installation still open,
    // and `finished` has an installer exit code of 0 and an executable.
    LauncherEntry pending = epic;
    pending.installationPending = true;
    LauncherEntry finished = epic;
    finished.installerExitCode = 0;
    finished.executable = "Program Files (x86)/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe";
    services->driveCFolder = bottles / "launcher-A/drive_c";
    bottles.write("launcher-A/kestrelwick.json", "{}");
    // `installed` and `running` are in place before the sheet is built, while `arrange` runs on
    // the open sheet. States that come from work in progress, an error or a click therefore go
    // into `arrange`.
    struct Shot {
        const char* name;
        LauncherEntry shown;
        std::set<std::string> installed;
        std::set<std::string> running;
        std::function<void(LauncherDetailSheet&)> arrange;
        QStringList mustShow;
    };
    const std::vector<Shot> shots{
        {"manage-not-installed", epic, {}, {}, [](LauncherDetailSheet&) {}, {QStringLiteral("Download & install")}},
        {"manage-custom", custom, {}, {}, [](LauncherDetailSheet&) {}, {ellipsized("Choose installer")}},
        {"manage-working", epic, {}, {}, [this](LauncherDetailSheet&) {
             // Both ids name the shown launcher, so the work and its status line belong to the
             // sheet being pictured and not to some other launcher.
             operation([](LauncherOperation& op) {
                 op.busy = true;
                 op.operationID = idA;
                 op.statusOwnerID = idA;
                 op.progress = "Running the Epic Games installer";
             });
         }, {ellipsized("Working"), ellipsized("Stop")}},
        {"manage-downloading", epic, {}, {}, [this](LauncherDetailSheet&) {
             operation([](LauncherOperation& op) {
                 op.busy = true;
                 op.operationID = idA;
                 op.statusOwnerID = idA;
                 op.progress = "Downloading the official installer";
                 // 42 of 180 million is about 23 percent, which leaves the progress bar visibly
                 // part filled.
                 op.downloadProgress = LauncherDownloadProgress{42'000'000, 180'000'000};
             });
         }, {ellipsized("Downloading"), QStringLiteral("Installer download")}},
        {"manage-installed", finished, {idA}, {}, [](LauncherDetailSheet&) {}, {QStringLiteral("Launch")}},
        {"manage-running", finished, {idA}, {idA}, [](LauncherDetailSheet&) {}, {ellipsized("Stop")}},
        {"manage-setup-note", pending, {}, {}, [](LauncherDetailSheet&) {}, {QStringLiteral("Download & install")}},
        {"manage-details-open", finished, {idA}, {}, [](LauncherDetailSheet& sheet) {
             // The exit code is looked for after the details are opened by a click. The expected
             // "Exit code 0" comes from the installerExitCode given to `finished`.
             QTest::mouseClick(sheet.detail()->detailsToggle(), Qt::LeftButton);
         }, {QStringLiteral("Exit code 0")}},
        {"manage-error-retry", epic, {}, {}, [this](LauncherDetailSheet&) {
             // The retry record is set here and not before the sheet is made, because the loop
             // clears it at the start of each row. The error text comes last, once the record and
             // the status owner are in place.
             model().retryInstallation = LauncherModel::RetryInstallation{entry(idA, "Epic Games", LauncherKind::epic), std::nullopt};
             operation([](LauncherOperation& op) { op.statusOwnerID = idA; });
             model().setError(std::string("Installation incomplete; run the installer again."));
         }, {QStringLiteral("Retry installation")}},
        {"manage-notice", finished, {idA}, {}, [this](LauncherDetailSheet&) {
             operation([](LauncherOperation& op) { op.notice = "Epic Games is installed. You can launch it now."; });
         }, {QStringLiteral("Launch")}},
    };
    for (const Shot& s : shots) {
        SCOPED_TRACE(s.name);
        // The model is shared by all rows, so error, retry record and operation are cleared before
        // the next sheet is built. Otherwise "manage-notice" would still carry the incomplete
        // installation error from "manage-error-retry", the row before it.
        model().setError(std::nullopt);
        model().retryInstallation.reset();
        operation([](LauncherOperation& op) { op = LauncherOperation{}; });
        auto sheet = manage(s.shown, s.installed, s.running);
        s.arrange(*sheet);
        settle();
        shoot(*sheet, QString::fromUtf8(s.name), s.mustShow);
    }
    // The stop confirmation over a running launcher.
    auto sheet = manage(finished, {idA}, {idA});
    // With the launcher running, the primary button is Stop, and pressing it asks first. The
    // confirmation must exist before it can be pictured, hence the assertion.
    QTest::mouseClick(sheet->detail()->primaryButton(), Qt::LeftButton);
    ASSERT_NE(sheet->detail()->stopConfirmation(), nullptr);
    shoot(*sheet->detail()->stopConfirmation(), QStringLiteral("manage-stop-confirmation"),
          {QStringLiteral("Stop launcher and games")});
    sheet->detail()->stopConfirmation()->close();
}

// A graphics answer for the settings sheet's pictures.
LauncherGraphicsSettings::Snapshot shotSupport(const LauncherEntry& edited) {
    // Builds the answer from the entry and the list of visible stacks alone, so the pictures don't
    // depend on which graphics components this computer has. The settings sheets below use it as
    // their snapshot function.
    LauncherGraphicsSettings::Snapshot answer;
    answer.automaticStack = LauncherGraphicsSettings::automaticStack(edited);
    for (GraphicsStack stack : LauncherGraphicsSettings::visibleStacks()) {
        // An option pairs a stack with an optional reason. wineD3D and dxmt get no reason, and the
        // other visible stacks get "Not installed.", so the pictures show both kinds of choice.
        answer.options.push_back({stack, stack == GraphicsStack::wineD3D || stack == GraphicsStack::dxmt
                                             ? std::nullopt
                                             : std::optional<std::string>("Not installed.")});
    }
    return answer;
}

TEST_F(LauncherShots, Sheets) {
    appState(true);
    library({}, {});
    {
        AddLauncherSheet add(model());
        add.show();
        shoot(add, QStringLiteral("add"), {QStringLiteral("Launcher name"), QStringLiteral("Add launcher")});
        // The error arrives while the sheet is open. It is cleared afterwards because the model
        // keeps it, and the sheets that follow use the same model.
        model().setError(std::string("Halvorn is completing another operation. Wait for it to finish or stop it first."));
        shoot(add, QStringLiteral("add-error"), {QStringLiteral("Launcher name")});
        model().setError(std::nullopt);
    }
    const LauncherEntry battle = entry(idA, "Battle.net", LauncherKind::battlenet);
    library({battle}, {idA});
    const auto executable = [&](std::vector<std::string> candidates, const QString& search, const char* name,
                                QStringList mustShow) {
        // The candidates replace those of the previous call and must be in the model before the
        // sheet is built. The search text is typed into the open sheet: "diablo" against the
        // single candidate Games/Overwatch/Overwatch.exe leaves no match.
        model().editSheets([&](LauncherSheets& sheets) { sheets.candidates = candidates; });
        ExecutableSheet sheet(model(), battle);
        sheet.show();
        sheet.searchField()->setText(search);
        shoot(sheet, QString::fromUtf8(name), mustShow);
    };
    executable({"Program Files (x86)/Battle.net/Battle.net Launcher.exe", "Program Files (x86)/Battle.net/Battle.net.exe",
                "Program Files (x86)/Battle.net/Agent/Agent.8912/Agent.exe", "Games/Overwatch/Overwatch.exe"},
               QString(), "executable-list", {QStringLiteral("Use executable")});
    executable({}, QString(), "executable-none", {QStringLiteral("Use executable")});
    executable({"Games/Overwatch/Overwatch.exe"}, QStringLiteral("diablo"), "executable-no-match",
               {QStringLiteral("Search .exe files")});

    const auto settings = [&](const LauncherEntry& edited, bool answer, const char* name, QStringList mustShow) {
        // The edited entry becomes the whole library and counts as installed, so the sheet and the
        // model agree on the launcher being edited.
        library({edited}, {edited.id});
        LauncherSettingsParts parts;
        parts.graphicsEditor = [](QWidget* parent) { return new LauncherGraphicsEditorHost(parent); };
        parts.snapshot = shotSupport;
        LauncherSettingsSheet sheet(model(), edited, parts);
        sheet.show();
        // Without `answer` this settle is skipped, so the names are checked while the sheet has
        // not yet been given time to receive its graphics snapshot.
        if (answer) settle();
        shoot(sheet, QString::fromUtf8(name), mustShow);
    };
    LauncherEntry gog = entry(idA, "GOG GALAXY", LauncherKind::gog);
    // Two arguments, not three: the second contains a space. The picture thus shows how the sheet
    // writes an argument that can't be told apart by blanks alone.
    gog.arguments = {"/runWithoutUpdating", "/launchOptions fast"};
    settings(gog, false, "settings-checking", {QStringLiteral("Launch arguments")});
    settings(gog, true, "settings-ready", {QStringLiteral("Save")});
    settings(entry(idA, "Epic Games", LauncherKind::epic), true, "settings-epic", {QStringLiteral("Save")});
    // Here the error is in the model before the sheet is built, unlike the "add-error" picture,
    // where it arrives at a sheet already open.
    model().setError(std::string("Stop this environment first. A launcher, installer or game is still running."));
    settings(gog, true, "settings-error", {QStringLiteral("Save")});
    model().setError(std::nullopt);

    // The restart alert, as the window presents it.
    QWidget host;
    host.resize(900, 600);
    host.show();
    // The presentation is not told to open anything. It follows the model, so filling gameRestart
    // brings up the alert, which is looked for after events have settled. The request carries its
    // own game and launcher, as the library now holds GOG GALAXY instead of Battle.net.
    LauncherPresentation presentation(model(), &host);
    model().editSheets([&](LauncherSheets& sheets) {
        sheets.gameRestart = LauncherGameRestart{{LauncherGame{idB, "Overwatch 2", "Games/Overwatch/Overwatch.exe"}, battle}};
    });
    settle();
    ASSERT_NE(presentation.restartAlert(), nullptr);
    shoot(*presentation.restartAlert(), QStringLiteral("restart-alert"), {QStringLiteral("Restart & Play")});
    presentation.restartAlert()->close();
}

// A launcher name of 47 characters, longer than any screen has room for.
const char* const longLauncherName = "Community Edition Launcher For Every Game I Own";

// The label inside `root` whose whole text is `text`.
TokenLabel* labelWithText(QWidget* root, const QString& text) {
    // Compares text(), which stays whole when the label is shortened on screen, so a label showing
    // "…" is still found. The first match wins, and without one the result is null, which callers
    // must check.
    for (auto* label : root->findChildren<TokenLabel*>()) {
        if (label->text() == text) return label;
    }
    return nullptr;
}

// The selected launcher's header at the window's smallest size: a long name ends with "…" and
// Launch, the settings button and the options menu stay whole inside the window.
TEST_F(LauncherShots, ALongNameEndsBeforeTheHeadersActions) {
    appState(true);
    // Guards the length that the name's comment states. The name is plain ASCII, so bytes and
    // characters are the same count.
    ASSERT_EQ(std::string(longLauncherName).size(), 47u);
    library({entry(idA, longLauncherName, LauncherKind::custom)}, {idA}, {}, idA);
    MainView view(*state, model(), defaults);
    view.resize(1040, 680);
    view.show();
    view.librarySelectionChanged();
    settle();
    auto* header = view.findChild<SelectedLauncherHeader*>();
    ASSERT_NE(header, nullptr);
    // Run before and after the pictures, so the layout must also hold once the appearances have
    // been switched. A failed ASSERT inside leaves this lambda, not the test.
    const auto check = [&] {
        for (QWidget* action : std::vector<QWidget*>{header->primaryButton(), header->settingsButton(), header->optionsButton()}) {
            ASSERT_NE(action, nullptr);
            // The button's rectangle is moved into the view's coordinates and must lie in it
            // completely. In a view 1040 wide, a button of width 100 starting at 950 would end at
            // 1049 and fail.
            const QRect inView(action->mapTo(&view, QPoint(0, 0)), action->size());
            EXPECT_TRUE(view.rect().contains(inView)) << action->accessibleName().toStdString();
            // A button must have its preferred width, unless its maximum is lower: with a hint of
            // 300 and a maximum of 240, 240 is enough. Without the minimum, a capped button could
            // not pass.
            EXPECT_GE(action->width(), std::min(action->sizeHint().width(), action->maximumWidth()))
                << action->accessibleName().toStdString();
        }
        TokenLabel* name = labelWithText(header, QString::fromUtf8(longLauncherName));
        ASSERT_NE(name, nullptr);
        EXPECT_TRUE(name->isElided());
        EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << name->shownText().toStdString();
        // Both points are mapped into the view so that they can be compared. The label's point
        // lies just past its last pixel, so it may equal the button's left edge but not go beyond
        // it.
        EXPECT_LE(name->mapTo(&view, QPoint(name->width(), 0)).x(), header->primaryButton()->mapTo(&view, QPoint()).x());
    };
    check();
    shoot(view, QStringLiteral("header-long-name"), {QStringLiteral("Launch ") + QString::fromUtf8(longLauncherName)});
    check();
}

// The Manage launcher sheet keeps its size and shortens a long name with "…".
TEST_F(LauncherShots, TheManageSheetShortensALongName) {
    auto sheet = manage(entry(idA, longLauncherName, LauncherKind::custom), {idA});
    // The size is compared before any picture is taken, so it is the size the sheet chose for
    // itself with the long name in it.
    EXPECT_EQ(sheet->size(), QSize(540, 430));
    TokenLabel* name = labelWithText(sheet.get(), QString::fromUtf8(longLauncherName));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->isElided());
    EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026)));
    shoot(*sheet, QStringLiteral("manage-long-name"), {QStringLiteral("Done")});

    // The line above "Done" is a hairline in every appearance, not the text colour.
    QAbstractButton* done = sheet->doneButton();
    for (const QPalette& palette : {lightPalette(), darkPalette()}) {
        QApplication::setPalette(palette);
        settle();
        const QImage shown = sheet->grab().toImage();
        // The grabbed image is measured in device pixels and the widget in logical ones, so
        // positions are multiplied by the ratio: at a ratio of 2, logical column 60 is image
        // column 120.
        const int x = 60 * static_cast<int>(shown.devicePixelRatio());
        const int top = done->mapTo(sheet.get(), QPoint(0, 0)).y();
        // The background colour to compare with, taken 8 rows above the button. The line itself
        // must not lie on that row, or the differences below would be measured against the line.
        const QColor canvas = shown.pixelColor(x, (top - 8) * shown.devicePixelRatio());
        int strongest = 0;
        // Searches the 30 rows above the button and keeps the greatest difference in grey from the
        // background. With the button at 380 these are rows 350 to 379.
        for (int y = top - 30; y < top; ++y) {
            const QColor seen = shown.pixelColor(x, y * shown.devicePixelRatio());
            strongest = std::max(strongest, std::abs(qGray(seen.rgb()) - qGray(canvas.rgb())));
        }
        // Grey runs from 0 to 255. A missing line gives 0, and text colour gives a large
        // difference. On a background of 240, a line of 215 differs by 25 and passes, while one of
        // 30 differs by 210 and fails the second check.
        EXPECT_GT(strongest, 0) << "no line above Done";
        EXPECT_LT(strongest, 90) << "the line above Done is not a hairline";
    }
    // The palette belongs to the application, not to this sheet, so it is put back for the tests
    // that run later in the same process.
    QApplication::setPalette(systemPalette());
}

// The settings screens' launcher sheets as the launcher screens present them, and a launcher's
// own library in the main view.
TEST_F(LauncherShots, PresentedLauncherSheetsAndLibrary) {
    appState(true);
    model().application = state.get();
    const LauncherEntry gog = entry(idA, "GOG <b>Galaxy</b>", LauncherKind::gog);
    services->records = {gog};
    services->installedIDs = {idA};
    services->plan.name = "GOG <b>Galaxy</b>";
    services->plan.ownedPrefix = "/support/Bottles/gog";
    library({gog}, {idA}, {}, idA);
    // The games are stored under the launcher's id, which is also selected and marked as observed.
    // The ids "g1" and "g2" are how the tiles are found further down.
    model().editLibraryForTesting([](LauncherLibrary& library) {
        library.selectedID = idA;
        library.observedLibraryIDs = {idA};
        library.installedGames[idA] = {LauncherGame{"g1", "Solitaire", "Games/sol.exe"},
                                       LauncherGame{"g2", "Heroes <i>III</i>", "Games/h3.exe"}};
    });
    {
        // The window's cover store serves the launcher's games too: the store search finds
        // Solitaire, whose cover the image CDN has.
        QImage cover(60, 90, QImage::Format_RGB32);
        // One flat colour makes the cover recognisable from a single pixel. PNG keeps it exactly,
        // so the comparison below can ask for equality.
        cover.fill(QColor(30, 140, 90));
        QByteArray coverBytes;
        QBuffer coverBuffer(&coverBytes);
        coverBuffer.open(QIODevice::WriteOnly);
        cover.save(&coverBuffer, "PNG");
        // Stands in for the network: a search for Solitaire answers with id 4242, which leads to
        // the cover address for 4242 and the PNG bytes. Other requests, including those for
        // Heroes, get a 404. The store is declared before the view, so it is destroyed after the
        // view that holds a pointer to it.
        GameArtworkStore covers(GameArtworkStore::Dependencies{
            gui, worker,
            [coverBytes = coverBytes.toStdString()](const std::string& url, long) -> std::optional<ArtworkResponse> {
                if (url.find("storesearch") != std::string::npos && url.find("Solitaire") != std::string::npos) {
                    return ArtworkResponse{200, R"({"items":[{"id":4242,"name":"Solitaire","type":"app"}]})"};
                }
                if (url == "https://cdn.test/steam/apps/4242/library_600x900_2x.jpg") return ArtworkResponse{200, coverBytes};
                return ArtworkResponse{404, {}};
            },
            ArtworkAddresses{"https://store.test/", "https://cdn.test/"}, [] { return std::filesystem::path("/nonexistent"); }});
        MainView view(*state, model(), defaults);
        view.setCovers(&covers);
        view.resize(1100, 760);
        view.show();
        view.librarySelectionChanged();
        settle();
        const auto solitaire = view.launcherGames()->grid()->tile("g1");
        ASSERT_TRUE(solitaire);
        EXPECT_TRUE(solitaire->hasImage);
        EXPECT_FALSE(view.launcherGames()->grid()->tile("g2")->hasImage);
        // A point 40 pixels in from the tile's corner, well within the cover. It is scaled by the
        // device pixel ratio before the grabbed image is read.
        const QPoint inside = solitaire->rect.topLeft() + QPoint(40, 40);
        EXPECT_EQ(view.launcherGames()->grid()->grab().toImage().pixelColor(inside * view.devicePixelRatioF()),
                  QColor(30, 140, 90));
        // The second size is the view's minimum hint, raised to at least 900 by 600 in each
        // direction: a hint of 840 by 620 would give 900 by 620.
        shoot(view, QStringLiteral("library-launcher-games"), {QStringLiteral("Add installed game")},
              {QSize(1100, 760), view.minimumSizeHint().expandedTo(QSize(900, 600))});
    }

    QWidget host;
    host.resize(900, 640);
    host.show();
    LauncherPresentation presentation(model(), &host);
    // The sheet follows the model's request: setting addingGameTo opens it, and resetting that
    // after the picture ends the request before the uninstall sheet is asked for.
    model().editSheets([&](LauncherSheets& sheets) { sheets.addingGameTo = gog; });
    settle();
    ASSERT_NE(presentation.addGameSheet(), nullptr);
    shoot(*presentation.addGameSheet(), QStringLiteral("presented-add-game"), {QStringLiteral("Name")});
    model().editSheets([&](LauncherSheets& sheets) { sheets.addingGameTo.reset(); });
    settle();

    // Uninstalling is started and cancelled through the model's own methods, not by editing the
    // sheets, so the model's request path is covered as well.
    model().requestUninstall(std::string(idA));
    settle();
    ASSERT_NE(presentation.uninstallSheet(), nullptr);
    shoot(*presentation.uninstallSheet(), QStringLiteral("presented-uninstall"), {QStringLiteral("Cancel")});
    model().cancelUninstall();
    settle();

    // The health report is shown by the Manage sheet, not by the presentation, so one is built
    // here. The variable hides the fixture's manage() for the rest of this test.
    LauncherDetailSheet manage(model(), &host);
    manage.show();
    LauncherHealthReport report;
    report.id = idA;
    // One passed and one blocked check, so both appear in the picture. The blocked one also names
    // a graphics component, and its title holds markup.
    report.checks = {LauncherHealthCheck{"runtime", LauncherCheckLevel::passed, "Engine", "The engine verifies.", std::nullopt},
                     LauncherHealthCheck{"graphics", LauncherCheckLevel::blocked, "Graphics <b>stack</b>",
                                         "DXMT is missing.", GraphicsComponentID::dxmt}};
    model().editSheets([&](LauncherSheets& sheets) { sheets.healthReport = report; });
    settle();
    ASSERT_NE(manage.healthSheet(), nullptr);
    shoot(*manage.healthSheet(), QStringLiteral("presented-health"), {QStringLiteral("Done")});
    model().editSheets([&](LauncherSheets& sheets) { sheets.healthReport.reset(); });
    settle();
}

// --- Keyboard walks ---

// The accessible names of what Tab reaches from `start`, in order, until the walk comes round.
std::vector<QString> tabWalk(QWidget* window, QWidget* start) {
    QApplication::setActiveWindow(window);
    window->activateWindow();
    // Keyboard focus needs an active window, and activation may come late from the window system.
    // This waits up to 100 times 10 ms, about a second, and then goes on regardless.
    for (int i = 0; i < 100 && !window->isActiveWindow(); ++i) QTest::qWait(10);
    start->setFocus(Qt::TabFocusReason);
    std::vector<QString> reached{start->accessibleName()};
    // Ends when focus returns to `start` or is lost. The limit of 40 steps stops a walk that
    // circles without passing `start` again, so the result has at most 41 names, with `start`
    // first.
    for (int i = 0; i < 40; ++i) {
        // The key goes to whatever has focus now, because each Tab moves it; the window gets the
        // key if nothing has focus.
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
        QWidget* focused = QApplication::focusWidget();
        if (!focused || focused == start) break;
        reached.push_back(focused->accessibleName());
    }
    return reached;
}

// Also false when either name is missing, so a true answer proves that Tab reached both. For a
// name that occurs twice, its first place counts.
bool comesBefore(const std::vector<QString>& walk, const QString& a, const QString& b) {
    const auto first = std::find(walk.begin(), walk.end(), a);
    const auto second = std::find(walk.begin(), walk.end(), b);
    return first != walk.end() && second != walk.end() && first < second;
}

TEST_F(LauncherShots, TabWalksInReadingOrder) {
    threeLaunchers();
    {
        QWidget window;
        // The window owns the rail and the header as their parent, so neither is deleted by hand.
        // The header is for Epic Games although Battle.net is selected, which keeps the names of
        // the two widgets apart in the walk.
        auto* shownRail = new LauncherSidebar(*state, model(), defaults, [] {}, [] {}, [] {}, &window);
        auto* header = new SelectedLauncherHeader(*state, model(), model().library().entries[0], false, &window);
        auto* row = new QHBoxLayout(&window);
        row->addWidget(shownRail);
        row->addWidget(header, 1, Qt::AlignTop);
        window.resize(1100, 640);
        window.show();
        // The rows are one exclusive group: Tab stops at the selected row, the arrows move between rows.
        const auto walk = tabWalk(&window, shownRail->rows()[2]);
        // rows() starts with Steam, then Epic Games and Battle.net, so the walk began at index 2,
        // the selected row. Finding Steam's name would mean that Tab also stops at rows that are
        // not selected.
        EXPECT_EQ(std::count(walk.begin(), walk.end(), QStringLiteral("Steam library")), 0);
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Battle.net library"), QStringLiteral("Add launcher")));
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Add launcher"), QStringLiteral("Settings")));
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Settings"), QStringLiteral("Halvorn tools")));
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Launch Epic Games"), QStringLiteral("Manage Epic Games")))
            << QStringList(walk.begin(), walk.end()).join(QStringLiteral(" | ")).toStdString();
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Manage Epic Games"), QStringLiteral("Options for Epic Games")));
        // The walk has moved the focus, so it is put back on Battle.net first. Up then goes from
        // index 2 to index 1, Epic Games, whose id must become the selection.
        shownRail->rows()[2]->setFocus(Qt::TabFocusReason);
        QTest::keyClick(shownRail->rows()[2], Qt::Key_Up);
        EXPECT_TRUE(shownRail->rows()[1]->hasFocus());
        EXPECT_EQ(model().library().librarySelection, idA) << "an arrow selects the row it moves to";
        // The tools menu opens from the keyboard.
        shownRail->toolsButton()->setFocus(Qt::TabFocusReason);
        // Queued before the key is pressed: if the menu runs an event loop of its own, the key
        // click does not return until something closes the menu. With no popup open the callback
        // does nothing.
        QTimer::singleShot(0, [&] {
            if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        });
        QTest::keyClick(shownRail->toolsButton(), Qt::Key_Space);
        settle();
    }
    {
        LauncherEntry finished = entry(idA, "Epic Games", LauncherKind::epic);
        auto sheet = manage(finished, {idA});
        const auto walk = tabWalk(sheet.get(), sheet->detail()->primaryButton());
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Launch"), QStringLiteral("Options")));
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Options"), QStringLiteral("Details")));
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Details"), QStringLiteral("Done")));
        // Every stop is a control the person sees, never the pane that scrolls them.
        sheet->detail()->primaryButton()->setFocus(Qt::TabFocusReason);
        // Walks again because tabWalk returns names, and this check needs the widgets themselves.
        // It stops on returning to the primary button, or after 40 steps.
        for (int i = 0; i < 40; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            ASSERT_NE(focused, nullptr);
            EXPECT_EQ(qobject_cast<QScrollArea*>(focused), nullptr) << "Tab stopped on a scroll area after "
                                                                    << i << " steps";
            if (focused == sheet->detail()->primaryButton()) break;
        }
        // Return on a focused button presses it; the Options menu opens from the keyboard.
        sheet->detail()->optionsButton()->setFocus(Qt::TabFocusReason);
        QTest::keyClick(sheet->detail()->optionsButton(), Qt::Key_Return);
        // The menu need not be visible as soon as the key click returns, so its appearance is
        // waited for. It is then closed before the sheet is destroyed.
        EXPECT_TRUE(waitFor([&] { return sheet->detail()->optionsMenu()->isVisible(); }));
        sheet->detail()->optionsMenu()->close();
    }
    {
        appState(true);
        library({}, {});
        AddLauncherSheet add(model());
        add.show();
        // Qt's Tab passes over disabled controls, so the name is filled in before the walk that
        // has to reach "Add launcher".
        add.nameField()->setText(QStringLiteral("Mine"));
        const auto walk = tabWalk(&add, add.nameField());
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Launcher name"), QStringLiteral("Cancel")));
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Cancel"), QStringLiteral("Add launcher")));
    }
    {
        const LauncherEntry battle = entry(idA, "Battle.net", LauncherKind::battlenet);
        library({battle}, {idA});
        // One candidate gives the list something to show, and it must be in the model before the
        // sheet is built.
        model().editSheets([](LauncherSheets& sheets) { sheets.candidates = {"a.exe"}; });
        ExecutableSheet sheet(model(), battle);
        sheet.show();
        const auto walk = tabWalk(&sheet, sheet.searchField());
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Search .exe files"), QStringLiteral("Executables")));
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Executables"), QStringLiteral("Cancel")));
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Cancel"), QStringLiteral("Use executable")));
    }
    {
        LauncherEntry gog = entry(idA, "GOG GALAXY", LauncherKind::gog);
        library({gog}, {idA});
        LauncherSettingsParts parts;
        parts.graphicsEditor = [](QWidget* parent) { return new LauncherGraphicsEditorHost(parent); };
        parts.snapshot = shotSupport;
        LauncherSettingsSheet sheet(model(), gog, parts);
        sheet.show();
        // Lets the graphics snapshot arrive before the walk, which has to find "Check again"
        // between the name and the launch arguments.
        settle();
        const auto walk = tabWalk(&sheet, sheet.nameField());
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Name"), QStringLiteral("Check again")));
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Check again"), QStringLiteral("Launch arguments")));
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Launch arguments"), QStringLiteral("Cancel")));
        EXPECT_TRUE(comesBefore(walk, QStringLiteral("Cancel"), QStringLiteral("Save")));
    }
}

}  // namespace
}  // namespace kw::app::test
