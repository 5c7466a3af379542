/*
 * Switches the window between its three screens and keeps the launcher home in step with AppState
 * and LauncherModel. Their change signals lead to refreshColumn, which applies the status blocks
 * and picks the library block to show, or to refreshGames, which filters the Steam games by the
 * search text. The current screen is not stored: screen() works it out from the settings section
 * and the saved preference, so code that changes either must call refreshScreen afterwards. Sheets
 * opened here go through presentSheet, which holds one at a time and deletes the one before.
 */
#include "MainWindow/MainView.hpp"

#include "CustomCommand/CustomCommandSheet.hpp"
#include "GameSettings/GameCompatibilitySettingsView.hpp"
#include "GameSettings/ManagedGameSettingsSheet.hpp"
#include "DesignSystem/AppBackground.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "MainWindow/HomeColumn.hpp"
#include "MainWindow/LibraryToolbar.hpp"
#include "MainWindow/OperationSummaryView.hpp"
#include "LauncherRail/LauncherPresentation.hpp"
#include "LauncherRail/LauncherSidebar.hpp"
#include "LauncherRail/SelectedLauncherHeader.hpp"
#include "LibraryLandscapeArtwork/LibraryLandscapeArtwork.hpp"
#include "UnifiedLibrary/UnifiedLibraryView.hpp"
#include "UnifiedLibraryModel/UnifiedLibraryModel.hpp"
#include "MainWindow/SteamGamesSection.hpp"
#include "DesignSystem/Appearance.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "Settings/GeneralSettingsView.hpp"
#include "Settings/LauncherSheetModel.hpp"
#include "Settings/MainSteamLauncherSettings.hpp"
#include "Settings/ManagedGameLibrary.hpp"
#include "Settings/SettingsPorts.hpp"
#include "Updates/AppUpdateCommands.hpp"
#include "Updates/WhatsNewController.hpp"
#include "Platform/UserDefaults.hpp"
#include "State/AppState.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedLayout>

#include <utility>

namespace kw::app {

namespace {

constexpr BoolPreferenceKey unifiedExperimentKey{"library.unifiedExperiment"};

QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// Both models are held by reference and must outlive this view. Without `updates` or `whatsNew`
// the constructor makes plain stand-alone objects parented to the view, so the settings screen can
// dereference both pointers without a check.
MainView::MainView(AppState& state, LauncherModel& launchers, std::shared_ptr<UserDefaults> preferences,
                   AppUpdateCommands* updates, WhatsNewController* whatsNew, QWidget* parent)
    : QWidget(parent), state_(state), launchers_(launchers), preferences_(std::move(preferences)),
      settingsUpdates_(updates ? static_cast<SettingsUpdates*>(new CoreSettingsUpdates(*updates, this))
                               : new SettingsUpdates(this)),
      whatsNew_(whatsNew ? whatsNew : new WhatsNewController(this)) {
    auto* background = new QVBoxLayout(this);
    background->setContentsMargins(0, 0, 0, 0);
    auto* canvas = new AppBackground(this);
    background->addWidget(canvas);
    screens_ = new QStackedLayout(canvas);

    // The launcher home: the rail beside the scrolling column.
    home_ = new QWidget(canvas);
    auto* row = new QHBoxLayout(home_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* rail = new LauncherSidebar(state_, launchers_, preferences_, [this] { openSettings(SettingsSection::general); },
                                     [this] { openSettings(SettingsSection::appleGraphics); },
                                     [this] {
                                         presentSheet(CustomCommandSheet::make({state_.guiExecutor(), state_.workerExecutor()},
                                                                               state_.services().host, this));
                                     },
                                     home_);
    // refreshScreen reads the saved preference again, so the rail has to store the choice before
    // it sends this signal.
    connect(rail, &LauncherSidebar::unifiedExperimentChosen, this, [this] { refreshScreen(); });
    row->addWidget(rail);
    scroll_ = new QScrollArea(home_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    useDesignScrollBars(*scroll_);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* column = new QWidget(scroll_);
    // 1120 for the content plus the two side margins of 32 set below, which caps the column at
    // 1184.
    column->setMaximumWidth(1120 + 64);
    blocks_ = new QVBoxLayout(column);
    blocks_->setContentsMargins(32, 32, 32, 32);
    blocks_->setSpacing(28);
    // This slot stays at index 0 of the blocks for the life of the view; refreshHeader swaps only
    // what is inside it. The insert positions in refreshColumn count on that.
    header_ = new QWidget(column);
    auto* headerSlot = new QVBoxLayout(header_);
    headerSlot->setContentsMargins(0, 0, 0, 0);
    blocks_->addWidget(header_);
    stage_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(12), column);
    blocks_->addWidget(stage_);
    toolbar_ = new LibraryToolbar(column);
    blocks_->addWidget(toolbar_);
    games_ = new SteamGamesSection(column);
    blocks_->addWidget(games_);
    // Must exist before the launcher's library below, which takes it by reference. The Steam
    // client's settings sheet uses the same object later.
    if (!launcherSheets_) launcherSheets_ = new CoreLauncherSheetModel(launchers_, launchers_.services(), this);
    launcherGames_ = new ManagedGameLibrary(*launcherSheets_, state_, covers_, std::nullopt, QString(), column);
    launcherGames_->hide();
    blocks_->addWidget(launcherGames_);
    emptyLibrary_ = new LibraryEmptyState(QStringLiteral("Add a launcher to get started"), false, column);
    blocks_->addWidget(emptyLibrary_);
    loading_ = new Spinner(20, column);
    loading_->setMinimumHeight(280);
    blocks_->addWidget(loading_, 0, Qt::AlignHCenter);
    // The stretch takes up the spare height, so a short column keeps its blocks at the top. Blocks
    // added later have to be inserted ahead of it.
    blocks_->addStretch(1);
    scroll_->setWidget(column);
    // setWidget turns the column's own fill on, in the palette's window colour; the column shows
    // the canvas beneath it instead, which is what the window colour is not in every appearance.
    column->setAutoFillBackground(false);
    row->addWidget(scroll_, 1);
    screens_->addWidget(home_);

    presentation_ = new LauncherPresentation(launchers_, this);
    connect(toolbar_, &LibraryToolbar::searchChanged, this, [this] { refreshGames(); });
    // The launcher library's "Add installed game": the presentation opens the sheet for it.
    connect(toolbar_, &LibraryToolbar::addGameRequested, this, [this] {
        // The selection is looked up at the click, so nothing happens when it no longer names an
        // installed launcher. The callback holds the entry by reference, which relies on
        // editSheets running it before it returns.
        if (const auto entry = selectedLauncher()) {
            launchers_.editSheets([&entry](LauncherSheets& sheets) { sheets.addingGameTo = entry; });
        }
    });
    connect(games_, &SteamGamesSection::playRequested, this, [this](int64_t appID) { state_.launchGame(appID); });
    connect(games_, &SteamGamesSection::settingsRequested, this, [this](int64_t appID) {
        // The game's library profile; a game without one is edited over the sheet's fallback scheme.
        CompatProfile profile;
        profile.steamAppID = appID;
        // The title found here is a fallback: a curated profile with the same ID replaces the
        // whole profile in the next loop, title included. An installed game with no curated match
        // goes to the sheet with just its ID and title set.
        for (const auto& game : std::as_const(installed_)) {
            if (game.appID == appID) profile.title = game.title.toStdString();
        }
        for (const auto& curated : state_.steam().curatedGames) {
            if (curated.steamAppID == appID) profile = curated;
        }
        presentSheet(GameCompatibilitySettingsView::forSteamTitle(state_, profile, this));
    });
    // Ctrl+F: the library search.
    // The unified library has its own; only one may be enabled, or neither would fire.
    find_ = new QShortcut(QKeySequence::Find, this);
    connect(find_, &QShortcut::activated, this, [this] {
        // The screen is worked out again at the key press, because the shortcut's enabled state
        // dates from the last refreshScreen.
        if (screen() == Screen::launcherHome) toolbar_->focusSearch();
    });

    connect(&state_, &AppState::steamChanged, this, [this] {
        // Whether Steam is installed and its library loaded decide which launcher selections
        // stand; the model corrects only an invalid one, so asking on every change is harmless.
        launchers_.normalizeLibrarySelection();
        refreshGames();
    });
    connect(&state_, &AppState::runtimeFactsChanged, this,
            [this] { games_->setArtwork(covers_, state_.runtimeFacts().bottlePath); });
    connect(&state_, &AppState::launchChanged, this, [this] { refreshColumn(); });
    connect(&state_, &AppState::epicChanged, this, [this] { refreshColumn(); });
    connect(&launchers_, &LauncherModel::changed, this, [this] { refreshColumn(); });
    // The Steam client's launcher settings show while the model asks for them.
    connect(&launchers_, &LauncherModel::sheetsChanged, this, [this] {
        presentSteamSettings();
        presentGameSettings();
    });
    // refreshColumn goes before refreshGames because it sets the visibility of the launcher's
    // library, which refreshGames reads to decide whether to pass it input.
    refreshScreen();
    refreshColumn();
    refreshGames();
}

// A missing store and one that throws both count as off. screen() calls this from signal handlers,
// so a failed read ends in the launcher home rather than in an exception passing through Qt.
bool MainView::unifiedExperiment() const {
    if (!preferences_) return false;
    try {
        return preferences_->boolean(unifiedExperimentKey);
    } catch (const UserDefaultsError&) {
        return false;
    }
}

// May be called before or after the unified library is first shown: an existing view is updated
// here, and one made later takes covers_ from refreshScreen. Null turns off the landscape pictures
// as well as the covers.
void MainView::setCovers(GameArtworkStore* covers) {
    covers_ = covers;
    // The window that fetches covers fetches the library's landscape pictures too.
    if (unifiedView_) unifiedView_->setArtwork(covers_ ? &LibraryLandscapeArtwork::shared() : nullptr, covers_);
    games_->setArtwork(covers_, state_.runtimeFacts().bottlePath);
    launcherGames_->setCovers(covers_);
}

// An open settings section wins over the preference. Once it is closed, the preference is read
// afresh, so a change made in the meantime decides which screen comes back.
MainView::Screen MainView::screen() const {
    if (settingsSection_) return Screen::settings;
    return unifiedExperiment() ? Screen::unifiedLibrary : Screen::launcherHome;
}

void MainView::openSettings(SettingsSection section) {
    settingsSection_ = section;
    refreshScreen();
}

void MainView::closeSettings() {
    // The settings widget is left alive, since this runs from a callback of that very widget. It
    // is deleted when settings are next opened.
    settingsSection_.reset();
    refreshScreen();
}

void MainView::refreshScreen() {
    if (find_) find_->setEnabled(screen() == Screen::launcherHome);
    switch (screen()) {
        case Screen::settings: {
            // Settings are built anew on each pass through this case, so that they open at the
            // wanted section. Deleting the old widget also takes it out of the stacked layout.
            delete settings_;
            SettingsScreenEnvironment environment{state_, *settingsUpdates_, *whatsNew_, preferences_};
            // The application's appearance controller applies a chosen theme at once.
            environment.appearance = qApp->findChild<AppearanceController*>();
            settings_ = new GeneralSettingsView(std::move(environment), *settingsSection_, [this] { closeSettings(); }, this);
            screens_->addWidget(settings_);
            screens_->setCurrentWidget(settings_);
            break;
        }
        case Screen::unifiedLibrary:
            // Made the first time this screen is needed and then kept, so later visits only switch
            // to it and the view and its model keep their state.
            if (!unified_) {
                unifiedModel_ = new UnifiedLibraryModel(
                    UnifiedLibraryModel::Dependencies{state_.guiExecutor(), state_.workerExecutor(),
                                                      UnifiedLibraryServices::standard()},
                    this);
                UnifiedLibraryView::Environment environment{state_, launchers_, *unifiedModel_, preferences_};
                environment.landscapes = covers_ ? &LibraryLandscapeArtwork::shared() : nullptr;
                environment.covers = covers_;
                environment.onSettings = [this] { openSettings(SettingsSection::general); };
                environment.onCompatibility = [this](const CompatProfile& profile) {
                    presentSheet(GameCompatibilitySettingsView::forSteamTitle(state_, profile, this));
                };
                environment.onCommand = [this] {
                    presentSheet(CustomCommandSheet::make({state_.guiExecutor(), state_.workerExecutor()},
                                                          state_.services().host, this));
                };
                // The same path as the rail's choice: the saved preference is read again and may
                // lead back to the launcher home.
                environment.onLayoutChanged = [this] { refreshScreen(); };
                unifiedView_ = new UnifiedLibraryView(std::move(environment), this);
                unified_ = unifiedView_;
                screens_->addWidget(unified_);
            }
            screens_->setCurrentWidget(unified_);
            break;
        case Screen::launcherHome:
            screens_->setCurrentWidget(home_);
            break;
    }
}

// setSearch sends no searchChanged, so both refreshes have to be called here. They come after it
// because both read the search text, and the old text would otherwise filter the new library.
void MainView::librarySelectionChanged() {
    toolbar_->setSearch(QString());
    refreshColumn();
    refreshGames();
    scroll_->verticalScrollBar()->setValue(0);
}

// Gathers the facts into HomeColumnInput, lets homeColumnBlocks decide what shows, then applies
// the answer from top to bottom. The header and the launch error card survive a call that changes
// nothing about them; the summary and the read error card are deleted and made again each time, so
// no pointer to those two may be kept across calls.
void MainView::refreshColumn() {
    const LaunchState& launch = state_.launch();
    HomeColumnInput input;
    input.steamSelected = launchers_.library().librarySelection == "steam";
    input.launcherSelected = selectedLauncher().has_value();
    // The header also stands for a selected launcher entry.
    const bool headerShown = input.steamSelected || selectedEntry().has_value();
    input.hasLaunchError = launch.launchError.has_value();
    input.showsOperationSummary = launchers_.operation().busy || launchers_.operation().error.has_value();
    input.hasLibraryReadError = launchers_.library().libraryReadError.has_value();
    input.hasLaunchStage = launch.launchStage.has_value();
    input.launchersLoaded = launchers_.library().hasLoaded;
    const HomeColumnBlocks blocks = homeColumnBlocks(input);

    header_->setVisible(blocks.header || headerShown);
    refreshHeader();
    // The error card is made again only when its text changes.
    if (launch.launchError != shownLaunchError_) {
        delete launchError_;
        launchError_ = nullptr;
        shownLaunchError_ = launch.launchError;
        if (launch.launchError) {
            launchError_ = new ErrorCard(QStringLiteral("Launch failed"), text(*launch.launchError), QStringLiteral("Try again"),
                                         [this] { retryLaunch(); }, [this] { state_.clearLaunchError(); });
            // Index 1 is right under the header slot. A summary still in place from the last call
            // moves down, but it is deleted just below.
            blocks_->insertWidget(1, launchError_);
        }
    }
    // Deleted before anything is placed, so that its layout item is gone and the positions used
    // further down are right.
    delete summary_;
    summary_ = nullptr;
    if (blocks.summary) {
        const LauncherOperation& operation = launchers_.operation();
        // Keeps a missing ID missing instead of turning it into a null QUuid. A string that is not
        // a UUID does become a null one.
        const auto uuid = [](const std::optional<std::string>& id) {
            return id ? std::optional<QUuid>(QUuid(text(*id))) : std::nullopt;
        };
        OperationSummaryInput summary;
        summary.busy = operation.busy;
        if (operation.error) summary.error = text(*operation.error);
        for (const LauncherEntry& entry : launchers_.library().entries)
            summary.entries.push_back({QUuid(text(entry.id)), text(entry.name)});
        summary.operationID = uuid(operation.operationID);
        summary.statusOwnerID = uuid(operation.statusOwnerID);
        summary.progress = text(operation.progress);
        if (operation.downloadProgress) summary.downloadProgress = text(operation.downloadProgress->description());
        summary.hasRetryInstallation = launchers_.retryInstallation.has_value();
        // operationSummary can still return nothing, in which case no view is added although the
        // block was asked for.
        if (const auto shown = operationSummary(summary)) {
            summary_ = new OperationSummaryView(*shown);
            // The signal carries only the owner's ID, which is matched against the entries as they
            // are at the click. Nothing opens if the owner has left the list since; the return
            // stops at the first match.
            connect(summary_, &OperationSummaryView::detailsRequested, this, [this](const QUuid& owner) {
                for (const LauncherEntry& entry : launchers_.library().entries)
                    if (QUuid(text(entry.id)) == owner) return launchers_.open(entry);
            });
            connect(summary_, &OperationSummaryView::tryAgainRequested, this, [this](OperationSummary::Retry retry) {
                // Checked again at the click, because the stored request may be gone by then; the
                // library retry is used instead.
                if (retry == OperationSummary::Retry::installation && launchers_.retryInstallation) {
                    // Copied so that the arguments do not refer into the model's own optional
                    // while startInstallation runs.
                    const auto again = *launchers_.retryInstallation;
                    launchers_.startInstallation(again.entry, again.installer);
                } else {
                    launchers_.retryLibrary();
                }
            });
            // Under the error card when there is one, otherwise directly under the header: with
            // the header at 0 and the card at 1 the summary goes to 2, without the card to 1.
            blocks_->insertWidget(launchError_ ? 2 : 1, summary_);
        }
    }
    delete readError_;
    readError_ = nullptr;
    if (blocks.readError) {
        readError_ = new ErrorCard(QStringLiteral("Couldn't refresh your libraries"), text(*launchers_.library().libraryReadError),
                                   QStringLiteral("Try again"), [this] { launchers_.refresh(); }, {});
        // The position is looked up because one to three blocks stand ahead of the stage line.
        // With header, error card and summary present the stage is at 3, so this card takes 3 and
        // the stage moves to 4.
        blocks_->insertWidget(blocks_->indexOf(stage_), readError_);
    }
    stage_->setVisible(blocks.stage);
    stage_->setText(text(launch.launchStage.value_or(std::string())));
    toolbar_->setVisible(blocks.toolbar);
    toolbar_->setLauncherLibrary(input.launcherSelected);
    toolbar_->setBusy(launchers_.operation().busy);
    games_->setVisible(blocks.library == HomeColumnBlocks::Library::steamGames);
    const bool launcherGames = blocks.library == HomeColumnBlocks::Library::launcherGames;
    // Given its input before it is shown, so it does not appear with the launcher selected
    // earlier. While hidden it gets no input and keeps what it had.
    if (launcherGames) launcherGames_->setInput(selectedLauncher(), toolbar_->search());
    launcherGames_->setVisible(launcherGames);
    emptyLibrary_->setVisible(blocks.library == HomeColumnBlocks::Library::emptyState);
    loading_->setVisible(blocks.library == HomeColumnBlocks::Library::loadingIndicator);
    refreshPlay();
}

// Goes through all the entries, where selectedLauncher goes through installedEntries() alone. A
// selected entry outside that narrower list still gets a header, but leaves launcherSelected false
// and the add button hidden.
std::optional<LauncherEntry> MainView::selectedEntry() const {
    const std::string& selection = launchers_.library().librarySelection;
    for (const LauncherEntry& entry : launchers_.library().entries) {
        if (entry.id == selection) return entry;
    }
    return std::nullopt;
}

std::optional<LauncherEntry> MainView::selectedLauncher() const {
    const std::string& selection = launchers_.library().librarySelection;
    for (const LauncherEntry& entry : launchers_.library().installedEntries()) {
        if (entry.id == selection) return entry;
    }
    return std::nullopt;
}

// With neither Steam nor an entry selected, launcherHeader_ stays null and the early return is not
// taken; such a pass deletes nothing and leaves the slot empty.
void MainView::refreshHeader() {
    const bool steam = launchers_.library().librarySelection == "steam";
    const std::optional<LauncherEntry> entry = steam ? std::nullopt : selectedEntry();
    // Made again only when what it stands for changes, so its open confirmation and focus stay.
    if (launcherHeader_ && shownHeaderSteam_ == steam && shownHeaderEntry_ == entry) return;
    delete launcherHeader_;
    launcherHeader_ = nullptr;
    shownHeaderSteam_ = steam;
    shownHeaderEntry_ = entry;
    if (!steam && !entry) return;
    launcherHeader_ = new SelectedLauncherHeader(state_, launchers_, entry, steam, header_);
    header_->layout()->addWidget(launcherHeader_);
}

void MainView::refreshGames() {
    SteamGameItems curated;
    for (const CompatProfile& profile : state_.steam().curatedGames) {
        curated.push_back({profile.steamAppID, text(profile.title)});
    }
    // The same games keep the list already held, which the grid shares while no search filters
    // it, rather than a second copy of every title from each poll.
    if (auto installed = installedSteamGames(curated, state_.steam().installedAppIDs); installed != installed_) {
        installed_ = std::move(installed);
    }
    // Passes the full list as well as the filtered one, so the section has both at hand whatever
    // the search text is.
    games_->setGames(installed_, filteredSteamGames(installed_, toolbar_->search()));
    // isVisibleTo ignores whether the window itself is on screen; isVisible() would be false while
    // the window is hidden, and the library would miss the new input.
    if (launcherGames_->isVisibleTo(this)) launcherGames_->setInput(selectedLauncher(), toolbar_->search());
    refreshPlay();
}

// Combines launch state with Steam state. launchChanged leads only to refreshColumn and
// steamChanged calls refreshGames, so both of those methods end by calling this.
void MainView::refreshPlay() {
    const LaunchState& launch = state_.launch();
    games_->setLaunching(launch.launchingAppID, launch.isLaunching || state_.steam().isStoppingSteam);
}

void MainView::retryLaunch() {
    switch (launchRetry(state_.lastLaunchWasEpic(), state_.lastGameAppID().has_value(), state_.epic().isEpicInstalled)) {
        case LaunchRetry::steamClient: state_.launchSteam(); break;
        // Dereferenced without a check: this relies on launchRetry choosing steamGame only when it
        // was told that a last game exists.
        case LaunchRetry::steamGame: state_.launchGame(*state_.lastGameAppID()); break;
        case LaunchRetry::epicLaunch: state_.launchEpic(); break;
        case LaunchRetry::epicInstall: state_.installEpic(); break;
    }
}

// Takes over the sheet and deletes the one open before, so a caller must not use an earlier sheet
// after this call.
void MainView::presentSheet(QWidget* sheet) {
    delete sheet_;
    sheet_ = sheet;
    connect(sheet, &QObject::destroyed, this, [this, sheet] {
        // Clears the pointer only for the sheet still held, so openSheet() does not return a
        // deleted widget and the next call does not delete it twice.
        if (sheet_ == sheet) sheet_ = nullptr;
    });
    if (auto* dialog = qobject_cast<QDialog*>(sheet)) {
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        // deleteLater waits for the event loop, so the dialog outlives the handlers of its own
        // finished signal.
        connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
        // open() shows the dialog window-modal and returns at once, so callers carry on before the
        // user has answered.
        dialog->open();
    } else {
        sheet->show();
    }
}

void MainView::presentSteamSettings() {
    // steamSettings_ is a QPointer and turns null when the sheet is destroyed. Further
    // sheetsChanged signals therefore do not stack a second sheet, yet a later request can open a
    // new one.
    if (!launchers_.sheets().showMainSteamSettings || steamSettings_) return;
    auto* sheet = new MainSteamLauncherSettings(*launcherSheets_, state_, {state_.guiExecutor(), state_.workerExecutor()},
                                                MainSteamLauncherSettings::coreLoader(), this);
    steamSettings_ = sheet;
    presentSheet(sheet);
}

void MainView::presentGameSettings() {
    const auto& wanted = launchers_.sheets().gameSettings;
    if (!wanted) {
        // The model has withdrawn its request, so the sheet is closed from here. reject() emits
        // finished, and the handler below then finds no request left to clear.
        if (gameSettings_) gameSettings_->reject();
        return;
    }
    if (gameSettings_) return;
    auto* sheet = ManagedGameSettingsSheet::make(state_, launchers_, *wanted, this);
    // Recorded before presentSheet, so a sheetsChanged that arrives while the sheet is being put
    // up finds it and makes no second one.
    gameSettings_ = sheet;
    connect(sheet, &QDialog::finished, this, [this] {
        // Clears the request when the user closed the sheet, otherwise the next sheetsChanged
        // would open it again. The check avoids a needless edit, and another round of signals,
        // when the model cleared it first.
        if (launchers_.sheets().gameSettings)
            launchers_.editSheets([](LauncherSheets& sheets) { sheets.gameSettings.reset(); });
    });
    presentSheet(sheet);
}

// Runs on each showing, not just the first, so the runtime information is asked for again when the
// window comes back.
void MainView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    state_.refreshRuntimeInfo();
}

}  // namespace kw::app
