/*
 * Builds the library screen: a navigation column, a header, status banners, a stack with the grid,
 * detail and downloads panes, and the launcher inspector beside them. Input handlers record a
 * change in a few fields (filter, search, order, chosen game, downloads flag) and then publish,
 * which reads the models again and brings the widgets in line with both. Signals from the models
 * go through schedulePublish, which folds a burst of them into one queued publish. Apart from
 * that, a refresh loop rescans the libraries while the screen is visible; its results come back as
 * model signals.
 */
#include "UnifiedLibrary/UnifiedLibraryView.hpp"

#include "DesignSystem/BrandMarks.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/FocusRing.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ReturnPress.hpp"
#include "DesignSystem/SelectableRow.hpp"
#include "DesignSystem/Shapes.hpp"
#include "DesignSystem/SymbolButton.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Foundation/Brand.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherRail/SymbolMenuButton.hpp"
#include "LibraryLandscapeArtwork/LandscapeGameArt.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/InfoDictionary.hpp"
#include "Platform/UserDefaults.hpp"
#include "Services/HostServices.hpp"
#include "Settings/LibraryStatusViews.hpp"
#include "State/AppState.hpp"
#include "UnifiedLibrary/GameInstallSheet.hpp"
#include "UnifiedLibrary/LauncherInspector.hpp"
#include "UnifiedLibrary/LibraryDownloadsView.hpp"
#include "UnifiedLibrary/LibraryGameDetail.hpp"
#include "UnifiedLibrary/LibraryGameGrid.hpp"
#include "UnifiedLibraryModel/UnifiedLibraryModel.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "LibraryLandscapeArtwork/LibraryLandscapeArtwork.hpp"

#include <QBoxLayout>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QShortcut>
#include <QStackedWidget>

#include <algorithm>

namespace kw::app {

namespace {

// Turned off by the "Use launcher layout" entry ahead of the onLayoutChanged call, so a listener
// that reads it then finds the new choice if the write went through.
constexpr BoolPreferenceKey libraryExperimentKey{"library.unifiedExperiment"};
constexpr BoolPreferenceKey inspectorCollapsedKey{"library.launcherInspectorCollapsed"};
// Counted from the end of one refresh to the start of the next: a scan that takes 2 s starts about
// every 5 s, not every 3.
constexpr std::chrono::milliseconds libraryRefreshPause{3000};

// fromStdString reads the bytes as UTF-8, the encoding toStdString writes, so search text survives
// the trip between the field and search_.
QString viewText(const std::string& s) { return QString::fromStdString(s); }
QString viewEllipsis(const char* text) { return QString::fromUtf8(text) + QString::fromUtf8("\u2026"); }
// Menu entries take "&" as a mnemonic; names from launcher records keep theirs.
QString viewMenuText(const std::string& text) { return viewText(text).replace(QLatin1Char('&'), QStringLiteral("&&")); }

// Keeps the order and puts the newline only between lines: {"a", "b"} gives two lines with no
// trailing break, and an empty list gives an empty string.
QString joinedLines(const std::vector<std::string>& lines) {
    QStringList joined;
    for (const std::string& line : lines) joined.push_back(viewText(line));
    return joined.join(QLatin1Char('\n'));
}

// "Halvorn Duro · 2.0.0", the version read once from the bundle the build made.
QString logoHelpText() {
    static const QString text = [] {
        QString help = QString::fromUtf8(Brand::appName) + QString::fromUtf8(" \u00b7 ");
        if (const auto bundle = platform::Bundle::main()) {
            if (auto version = platform::infoString(bundle->infoDictionary(), "CFBundleShortVersionString")) {
                help += viewText(*version);
            }
        }
        return help;
    }();
    return text;
}

// A button of the navigation column: a symbol in a 38 by 38 square, on a faint rounded fill
// while selected; it reads as a selectable item to assistive technology.
class LibraryNavButton : public QAbstractButton {
public:
    // Only selectable buttons become checkable. Library and Downloads show which pane is up;
    // Settings merely triggers, and as an uncheckable button it never gets the selected fill.
    LibraryNavButton(const QString& symbol, const QString& title, bool selectable, QWidget* parent)
        : QAbstractButton(parent), symbol_(symbol) {
        setAccessibleName(title);
        setPlainToolTip(*this, title);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setFixedSize(38, 38);
        if (selectable) {
            setCheckable(true);
            exposeAsSelectableRow(this);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box(rect());
        if (isChecked()) {
            // A copy of the ink colour, so that lowering its alpha to 9 percent leaves the
            // symbol's own ink alone.
            QColor fill = DS::ink.resolved(this);
            fill.setAlphaF(0.09);
            painter.fillPath(Shapes::continuousRoundedRect(box, 9), fill);
        }
        const QColor ink = isChecked() ? DS::ink.resolved(this) : DS::inkSecondary.resolved(this);
        // The 18 by 18 symbol sits 10 in from each edge: 10 + 18 + 10 = 38, the fixed size set in
        // the constructor. Changing one means changing the other.
        SystemSymbol::paint(painter, symbol_, QRectF(10, 10, 18, 18), ink);
        // Painted last, over the fill, and one pixel in on each side because a widget cannot paint
        // beyond its own rectangle.
        if (hasFocus()) FocusRing::paint(painter, box.adjusted(1, 1, -1, -1), 9);
    }
    // QAbstractButton would toggle the check on a click. With this empty a click only emits
    // clicked, and publish sets both buttons from downloads_, so pressing the selected one leaves
    // it selected.
    void nextCheckState() override {}  // the screen's state decides the selection
    // pressOnReturn sees the key first; what it turns down goes on to QAbstractButton, which
    // handles Space.
    void keyPressEvent(QKeyEvent* event) override {
        if (!pressOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
    }

private:
    QString symbol_;
};

// The background of the navigation column: the surface colour at half its own alpha, then a
// one-pixel hairline in the last column on the right. The alpha is multiplied rather than set, so
// a token that is already translucent stays in proportion: 0.8 becomes 0.4.
class LibraryNavColumn : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QColor fill = DS::surface.resolved(this);
        fill.setAlphaF(fill.alphaF() * 0.5);
        painter.fillRect(rect(), fill);
        painter.fillRect(QRect(width() - 1, 0, 1, height()), DS::hairline.resolved(this));
    }
};

// The search well: the magnifying glass, the field and, while there is text, the clear button.
class LibrarySearchWell : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // Paints only the rounded fill. The field on top is given a transparent background in
    // buildGridPage; otherwise its own box would cover this one.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = DS::inset.resolved(this);
        fill.setAlphaF(fill.alphaF() * 0.65);
        painter.fillPath(Shapes::continuousRoundedRect(QRectF(rect()), 7), fill);
    }
};

}  // namespace

// The rule belongs to the sheet; confirmInstall uses it to choose between installing the offer and
// setting up its launcher.
bool canInstallFromLibrary(const LibraryOffer& offer) { return GameInstallSheet::canInstall(offer); }

// One run of the refresh loop; cancelled when the screen hides.
struct UnifiedLibraryView::Loop {
    // Callbacks still waiting share this Loop with the view. Each checks the flag of its own run,
    // so a late one stays stopped even when the screen has been shown again and a new Loop has
    // started.
    bool cancelled = false;
    // The scan now running, kept so that stopRefreshLoop can cancel it; null during the pause
    // between scans.
    std::shared_ptr<UnifiedLibraryRefresh> inFlight;
};

// The models in the environment are references, so they must outlive the view. The widgets are all
// built before the signals are connected and before the first publish, because publish touches
// widgets from each of the build steps.
UnifiedLibraryView::UnifiedLibraryView(Environment environment, QWidget* parent)
    : QWidget(parent), env_(std::move(environment)) {
    setAccessibleName(QStringLiteral("Library"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildNavigation());

    auto* main = new QWidget(this);
    auto* column = new QVBoxLayout(main);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    status_ = new QWidget(main);
    statusColumn_ = new QVBoxLayout(status_);
    statusColumn_->setContentsMargins(0, 0, 0, 0);
    statusColumn_->setSpacing(0);
    column->addWidget(status_);
    stage_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::callout(), main);
    stage_->setTextFormat(Qt::PlainText);
    stage_->setContentsMargins(28, 0, 28, 12);
    column->addWidget(stage_);
    content_stack_ = new QStackedWidget(main);
    content_stack_->addWidget(buildGridPage());
    detail_ = new LibraryGameDetail(
        env_.library, env_.state, env_.launchers, [this](const LibraryOffer& offer) { requestInstall(offer); },
        [this](const CompatProfile& profile) {
            // The callbacks in the environment are optional; calling an empty std::function would
            // throw, hence the test before each of them.
            if (env_.onCompatibility) env_.onCompatibility(profile);
        },
        content_stack_);
    content_stack_->addWidget(detail_);
    downloadsView_ = new LibraryDownloadsView(
        env_.library, [this](const std::string& id) { openGameFromDownloads(id); }, content_stack_);
    downloadsView_->setEnvironment(env_.state, env_.launchers);
    content_stack_->addWidget(downloadsView_);
    // buildGridPage has already given the grid its art. This call is for the detail and downloads
    // panes, so it has to come after both exist.
    if (env_.landscapes) setArtwork(env_.landscapes, env_.covers);
    column->addWidget(content_stack_, 1);
    row->addWidget(main, 1);

    // The inspector asks for changes through these callbacks and is handed the result by publish;
    // the collapsed states themselves live in the preferences and in collapsedLauncherIDs_.
    inspector_ = new LauncherInspector(
        LauncherInspector::Environment{env_.state, env_.launchers, env_.library, [this] { setInspectorCollapsed(false); },
                                       [this](const std::string& id, bool collapsed) { setLauncherCollapsed(id, collapsed); }},
        this);
    row->addWidget(inspector_);

    // Ctrl+F: the search field (the grid comes back first when a pane covers it).
    auto* find = new QShortcut(QKeySequence::Find, this, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
    connect(find, &QShortcut::activated, this, [this] {
        // showLibrary publishes at once, so the grid page is current before the field is asked to
        // take the focus. A chosen id whose game has left the list does not count here, since
        // publish shows the grid in that case.
        if (downloads_ || selectedGame()) showLibrary();
        searchField_->setFocus(Qt::ShortcutFocusReason);
        searchField_->selectAll();
    });

    // Queued rather than published directly: one action can emit several signals, and the queued
    // call runs after the emitting code has returned.
    connect(&env_.library, &UnifiedLibraryModel::changed, this, [this] { schedulePublish(); });
    connect(&env_.launchers, &LauncherModel::changed, this, [this] { schedulePublish(); });
    for (auto signal : {&AppState::steamChanged, &AppState::launchChanged, &AppState::epicChanged,
                        &AppState::runtimeFactsChanged}) {
        connect(&env_.state, signal, this, [this] { schedulePublish(); });
    }
    // Runs directly, so the screen is filled before it is first shown and listed_ is set from here
    // on.
    publish();
}

// The loop's callbacks capture a bare this, so their run must be marked cancelled before the
// object goes; a pause that ends later then returns without touching the view.
UnifiedLibraryView::~UnifiedLibraryView() { stopRefreshLoop(); }

QWidget* UnifiedLibraryView::buildNavigation() {
    auto* nav = new LibraryNavColumn(this);
    nav->setFixedWidth(64);
    auto* column = new QVBoxLayout(nav);
    // The fixed width of 64 less 13 on each side leaves 38, the width of the buttons.
    column->setContentsMargins(13, 30, 13, 18);
    column->setSpacing(16);
    auto* logo = new LogoMark(26, nav);
    logo->setToolTip(plainToolTip(logoHelpText()));
    column->addWidget(logo, 0, Qt::AlignHCenter);
    // The layout already puts 16 between the logo and the next button; 6 more makes 22.
    column->addSpacing(22 - 16);
    libraryNav_ = new LibraryNavButton(QStringLiteral("square.grid.2x2"), QStringLiteral("Library"), true, nav);
    column->addWidget(libraryNav_, 0, Qt::AlignHCenter);
    downloadsNav_ = new LibraryNavButton(QStringLiteral("arrow.down.circle"), QStringLiteral("Downloads"), true, nav);
    column->addWidget(downloadsNav_, 0, Qt::AlignHCenter);
    column->addStretch(1);

    auto* add = new SymbolMenuButton(QStringLiteral("plus"), QStringLiteral("Add launcher"), QStringLiteral("Add launcher"),
                                     QSize(38, 34), nav);
    addLauncher_ = add;
    launcherMenu_ = new QMenu(add);
    // Filled as it opens, so a publish never rebuilds an open menu.
    connect(launcherMenu_, &QMenu::aboutToShow, this, [this] { fillLauncherMenu(); });
    add->setMenu(launcherMenu_);
    column->addWidget(add, 0, Qt::AlignHCenter);

    auto* tools = new SymbolMenuButton(QStringLiteral("ellipsis.circle"), QStringLiteral("Library layout and tools"),
                                       QStringLiteral("Library layout and tools"), QSize(38, 34), nav);
    toolsMenu_ = new QMenu(tools);
    connect(toolsMenu_->addAction(QStringLiteral("Use launcher layout")), &QAction::triggered, this, [this] {
        if (env_.preferences) {
            try {
                env_.preferences->setBoolean(libraryExperimentKey, false);
            } catch (const UserDefaultsError&) {
                // The layout still changes for this session; the store reports its own failure.
            }
        }
        if (env_.onLayoutChanged) env_.onLayoutChanged();
    });
    connect(toolsMenu_->addAction(viewEllipsis("Run Windows executable")), &QAction::triggered, this, [this] {
        if (env_.onCommand) env_.onCommand();
    });
    connect(toolsMenu_->addAction(QStringLiteral("Help & community").replace(QLatin1Char('&'), QStringLiteral("&&"))),
            &QAction::triggered, this, [this] {
                // The services may come without a host; the entry then does nothing.
                if (const auto& host = env_.state.services().host) {
                    host->openURL(HalvornLinks::discord().toString().toStdString());
                }
            });
    tools->setMenu(toolsMenu_);
    column->addWidget(tools, 0, Qt::AlignHCenter);

    // This button has no pane here, so publish never touches it and no member keeps it.
    auto* settings = new LibraryNavButton(QStringLiteral("gearshape"), QStringLiteral("Settings"), false, nav);
    column->addWidget(settings, 0, Qt::AlignHCenter);

    connect(libraryNav_, &QAbstractButton::clicked, this, [this] { showLibrary(); });
    connect(downloadsNav_, &QAbstractButton::clicked, this, [this] { showDownloads(); });
    connect(settings, &QAbstractButton::clicked, this, [this] {
        if (env_.onSettings) env_.onSettings();
    });
    return nav;
}

// The texts given here stand only until the constructor's publish; from then on publishHeader
// decides the title, the toggle's label and which buttons are visible.
QWidget* UnifiedLibraryView::buildHeader() {
    auto* header = new QWidget(this);
    header->setFixedHeight(94);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(28, 0, 28, 0);
    row->setSpacing(12);
    back_ = new SymbolButton(QStringLiteral("chevron.left"), QStringLiteral("Back to library"), DS::ink, 28, 16, header);
    setPlainToolTip(*back_, QStringLiteral("Back to library"));
    back_->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(back_);
    title_ = new TokenLabel(QStringLiteral("Library"), DS::ink, DesignFonts::system(22, QFont::DemiBold), header);
    title_->setTextFormat(Qt::PlainText);
    // Ignored keeps the text's width out of the layout's sums, so a long game title takes the room
    // that is left and cannot widen the header.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(title_, 1);
    row->addSpacing(12);
    inspectorToggle_ = new SymbolButton(QStringLiteral("sidebar.right"), QStringLiteral("Collapse launchers"),
                                        DS::inkSecondary, 28, 18, header);
    inspectorToggle_->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(inspectorToggle_);
    connect(back_, &QAbstractButton::clicked, this, [this] { back(); });
    // Negates the stored value as read at the click, not a copy kept by the button.
    connect(inspectorToggle_, &QAbstractButton::clicked, this, [this] { setInspectorCollapsed(!inspectorCollapsed()); });
    return header;
}

// A toolbar over a second stack of four pages: spinner, grid, blank and empty message. publishGrid
// picks the page; the toolbar stays up with each of them, so a search that finds nothing can still
// be changed.
QWidget* UnifiedLibraryView::buildGridPage() {
    gridPage_ = new QWidget(this);
    auto* column = new QVBoxLayout(gridPage_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);

    auto* toolbar = new QWidget(gridPage_);
    auto* row = new QHBoxLayout(toolbar);
    row->setContentsMargins(28, 0, 28, 0);
    row->setSpacing(12);
    filterPicker_ = new QComboBox(toolbar);
    filterPicker_->setAccessibleName(QStringLiteral("Show games"));
    // An item's position equals its filter's position in libraryFilters(). The handler below and
    // publishGrid both convert by index, so the items must not be sorted or added to separately.
    for (LibraryFilter filter : libraryFilters()) filterPicker_->addItem(libraryFilterTitle(filter));
    filterPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    row->addWidget(filterPicker_);
    auto* sort = new SymbolMenuButton(QStringLiteral("arrow.up.arrow.down"), QStringLiteral("Sort games"),
                                      QStringLiteral("Sort games"), QSize(24, 24), toolbar);
    sortMenu_ = new QMenu(sort);
    // A–Z is the merged list in the order the model gives it and Z–A the same list reversed;
    // nothing is sorted here.
    connect(sortMenu_->addAction(QString::fromUtf8("Name A\u2013Z")), &QAction::triggered, this,
            [this] { setReverseSort(false); });
    connect(sortMenu_->addAction(QString::fromUtf8("Name Z\u2013A")), &QAction::triggered, this,
            [this] { setReverseSort(true); });
    sort->setMenu(sortMenu_);
    row->addWidget(sort);
    row->addStretch(1);
    row->addSpacing(8);

    auto* well = new LibrarySearchWell(toolbar);
    well->setFixedSize(160, 30);
    auto* wellRow = new QHBoxLayout(well);
    wellRow->setContentsMargins(10, 0, 10, 0);
    wellRow->setSpacing(7);
    wellRow->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), DS::inkSecondary, 12, 0, well));
    searchField_ = new QLineEdit(well);
    searchField_->setFrame(false);
    searchField_->setPlaceholderText(QStringLiteral("Search games"));
    searchField_->setAccessibleName(QStringLiteral("Search games"));
    searchField_->setFont(DesignFonts::system(12));
    searchField_->setAttribute(Qt::WA_MacShowFocusRect, false);
    searchField_->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    wellRow->addWidget(searchField_, 1);
    clearSearch_ = new SymbolButton(QStringLiteral("xmark.circle.fill"), QStringLiteral("Clear search"), DS::inkSecondary,
                                    16, 12, well);
    wellRow->addWidget(clearSearch_);
    row->addWidget(well);

    auto* addGame = new SymbolMenuButton(QStringLiteral("plus"), QStringLiteral("Add installed game"),
                                         QStringLiteral("Add installed game"), QSize(20, 24), toolbar);
    addGame_ = addGame;
    addGameMenu_ = new QMenu(addGame);
    connect(addGameMenu_, &QMenu::aboutToShow, this, [this] { fillAddGameMenu(); });
    addGame->setMenu(addGameMenu_);
    row->addWidget(addGame);
    column->addWidget(toolbar);

    gridContent_ = new QStackedWidget(gridPage_);
    auto* spinnerHolder = new QWidget(gridContent_);
    auto* spinnerColumn = new QVBoxLayout(spinnerHolder);
    auto* spinner = new Spinner(20, spinnerHolder);
    spinner->setAccessibleName(QStringLiteral("Loading games"));
    spinnerColumn->addWidget(spinner, 0, Qt::AlignCenter);
    spinnerHolder->setMinimumHeight(240);
    spinner_ = spinnerHolder;
    gridContent_->addWidget(spinner_);
    // Either store may still be null at this point; setArtwork hands the grid a new set when they
    // arrive.
    LibraryTileArt art{env_.landscapes, env_.covers, LandscapeGameArt::contextOf(env_.state)};
    grid_ = new LibraryGameGrid(std::move(art), gridContent_);
    gridContent_->addWidget(grid_);
    nothing_ = new QWidget(gridContent_);
    gridContent_->addWidget(nothing_);
    emptyHolder_ = new QWidget(gridContent_);
    auto* emptyColumn = new QVBoxLayout(emptyHolder_);
    emptyColumn->setContentsMargins(28, 0, 28, 28);
    gridContent_->addWidget(emptyHolder_);
    column->addWidget(gridContent_, 1);

    // Connected only after the items are in: adding the first one moves the index from -1 to 0,
    // which would call setFilter and so publish before the other panes exist.
    connect(filterPicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        // Qt reports -1 when no item is current; the range test keeps that from being used as a
        // vector index.
        if (index >= 0 && index < static_cast<int>(libraryFilters().size())) setFilter(libraryFilters()[index]);
    });
    // Unlike textChanged, textEdited is not emitted by setText, so publishGrid can write the field
    // without coming back here.
    connect(searchField_, &QLineEdit::textEdited, this, [this](const QString& text) { setSearch(text.toStdString()); });
    connect(clearSearch_, &QAbstractButton::clicked, this, [this] {
        // On the grid page this empties the field too, because publishGrid sees that its text
        // differs from search_. The clear button hides at the same time, so the focus goes back to
        // the field.
        setSearch({});
        searchField_->setFocus(Qt::OtherFocusReason);
    });
    connect(grid_, &LibraryGameGrid::gameChosen, this, [this](const QString& id) { selectGame(id.toStdString()); });
    return gridPage_;
}

// Replaces the art stores for the grid and the panes. The grid takes what it is given, nulls
// included, while the panes keep their earlier sources unless both stores are there. An install
// sheet copies env_'s stores when it opens, so one already up is not told of the change.
void UnifiedLibraryView::setArtwork(LibraryLandscapeArtwork* landscapes, GameArtworkStore* covers) {
    env_.landscapes = landscapes;
    env_.covers = covers;
    grid_->setArt(LibraryTileArt{landscapes, covers, LandscapeGameArt::contextOf(env_.state)});
    // The panes take the shared stores unless given others.
    if (landscapes && covers) {
        const LibraryArtSources sources{landscapes, covers, LandscapeGameArt::contextOf(env_.state)};
        detail_->setArtSources(sources);
        downloadsView_->setArtSources(sources);
    }
}

// Read from the store on each call, with no field mirroring it. Without a store, or when reading
// throws, the column counts as expanded.
bool UnifiedLibraryView::inspectorCollapsed() const {
    if (!env_.preferences) return false;
    try {
        return env_.preferences->boolean(inspectorCollapsedKey);
    } catch (const UserDefaultsError&) {
        return false;
    }
}

// Works from the models directly, not from listed_, so it can be ahead of the grid while a publish
// is queued.
std::vector<UnifiedGame> UnifiedLibraryView::visibleGames() const {
    return visibleLibraryGames(env_.library.games(env_.state, env_.launchers), filter_, search_, reverseSort_);
}

// Looks the id up each time instead of keeping the game, so the offers are current. The result is
// empty both when nothing is chosen and when the chosen game has left the list; the id is kept in
// the second case, so the detail pane returns if the game does.
std::optional<UnifiedGame> UnifiedLibraryView::selectedGame() const {
    if (!selectedGameID_) return std::nullopt;
    for (const UnifiedGame& game : env_.library.games(env_.state, env_.launchers)) {
        if (game.id == *selectedGameID_) return game;
    }
    return std::nullopt;
}

// Also the way out of a detail pane, since without a chosen id publish falls through to the grid.
// Filter, search and order are kept.
void UnifiedLibraryView::showLibrary() {
    downloads_ = false;
    selectedGameID_.reset();
    publish();
}

// Forgets the chosen game, so leaving the downloads pane by the Library button leads to the grid
// and not to an earlier detail.
void UnifiedLibraryView::showDownloads() {
    downloads_ = true;
    selectedGameID_.reset();
    publish();
}

// Leaves downloads_ alone: the grid that calls this is on screen only while the flag is false.
void UnifiedLibraryView::selectGame(const std::string& id) {
    selectedGameID_ = id;
    publish();
}

// Publishes first, so the grid page is current before it takes the focus, which would otherwise be
// left with the back button that publish has just hidden.
void UnifiedLibraryView::back() {
    selectedGameID_.reset();
    publish();
    grid_->setFocus(Qt::OtherFocusReason);
}

// publish moves the picker to match, so a call from code and a choice in the picker end in the
// same state.
void UnifiedLibraryView::setFilter(LibraryFilter filter) {
    filter_ = filter;
    publish();
}

void UnifiedLibraryView::setSearch(const std::string& search) {
    search_ = search;
    // A full publish is needed while there is no list yet, and also on the detail and downloads
    // panes: publishGrid alone would set content_ to one of the grid page's values while the other
    // pane stays in front.
    if (!listed_ || content_ == Content::detail || content_ == Content::downloads) return publish();
    // A keystroke changes only which tiles the grid lists; the rest of the screen stays as the
    // last publish left it (a change of the models queues a publish of its own).
    publishGrid(visibleLibraryGameRows(*listed_, filter_, search_, reverseSort_, titleFolds_));
}

void UnifiedLibraryView::setReverseSort(bool reverse) {
    reverseSort_ = reverse;
    publish();
}

// Writes the store and lets publish read the value back through inspectorCollapsed.
void UnifiedLibraryView::setInspectorCollapsed(bool collapsed) {
    if (env_.preferences) {
        try {
            env_.preferences->setBoolean(inspectorCollapsedKey, collapsed);
        } catch (const UserDefaultsError&) {
            // The store reports its own failure; the column keeps what it shows.
        }
    }
    publish();
}

// Held in this view only and lost with it, unlike the collapsed state of the whole column, which
// goes to the preferences. Repeating a call changes nothing but still publishes.
void UnifiedLibraryView::setLauncherCollapsed(const std::string& id, bool collapsed) {
    if (collapsed) {
        collapsedLauncherIDs_.insert(id);
    } else {
        collapsedLauncherIDs_.erase(id);
    }
    publish();
}

// One sheet at a time. The earlier one is closed before the new offer is recorded, because
// closeSheet resets installOffer_. open() returns at once, and the user's choice arrives later
// through confirmInstall.
void UnifiedLibraryView::requestInstall(const LibraryOffer& offer) {
    closeSheet();
    installOffer_ = offer;
    auto* sheet = new GameInstallSheet(offer, [this](const LibraryOffer& chosen) { confirmInstall(chosen); }, this);
    // The sheet sets a launcher up itself (closing first) and measures the free space.
    sheet->setEnvironment(env_.state, env_.launchers);
    if (env_.landscapes && env_.covers) {
        sheet->setArtSources(LibraryArtSources{env_.landscapes, env_.covers, LandscapeGameArt::contextOf(env_.state)});
    }
    sheet_ = sheet;
    // The dialog deletes itself once closed, so nothing here does; closeSheet and the handler
    // below only forget the pointer.
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    // The comparison tells a sheet the user closed from one that closeSheet is closing or that a
    // newer sheet has replaced; without it an old sheet's end could wipe the new offer.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        // Closed without installing (Cancel, Escape): the offer goes with it.
        if (sheet_ == sheet) {
            sheet_ = nullptr;
            installOffer_.reset();
        }
    });
    sheet->open();
}

// sheet_ is cleared before close(), which emits finished while it runs; the handler then finds no
// match and leaves the state to this method. The offer is dropped even when no sheet is up.
void UnifiedLibraryView::closeSheet() {
    if (QDialog* sheet = sheet_) {
        sheet_ = nullptr;
        sheet->close();
    }
    installOffer_.reset();
}

// An offer that can be installed brings up the downloads pane and starts the install. For the
// others only the launcher's kind is carried on, to a set-up that runs on a later turn of the
// event loop.
void UnifiedLibraryView::confirmInstall(const LibraryOffer& offer) {
    closeSheet();
    if (!canInstallFromLibrary(offer)) {
        // The set-up path: the sheet has gone; the launcher model takes over once it has.
        const LauncherKind kind = offer.kind;
        // The kind is captured by value, so the call does not depend on the offer. With this as
        // its context, Qt drops the call if the view is destroyed before it runs.
        QMetaObject::invokeMethod(this, [this, kind] { setUpLauncher(kind); }, Qt::QueuedConnection);
        return;
    }
    // The pane changes before the install starts; what the model signals from then on reaches it
    // through schedulePublish.
    downloads_ = true;
    selectedGameID_.reset();
    publish();
    env_.library.install(offer, env_.state, env_.launchers);
}

// Sets the id and also clears downloads_, because publish lets that flag win over a chosen game.
void UnifiedLibraryView::openGameFromDownloads(const std::string& id) {
    downloads_ = false;
    selectedGameID_ = id;
    publish();
}

// In menu order, with the custom launcher last. Steam alone is left out once installed, so the
// menu has eight entries without it and seven with it.
std::vector<LauncherKind> UnifiedLibraryView::offeredLauncherKinds() const {
    std::vector<LauncherKind> kinds;
    for (LauncherKind kind : {LauncherKind::epic, LauncherKind::rockstar, LauncherKind::steam, LauncherKind::gog,
                              LauncherKind::ubisoft, LauncherKind::ea, LauncherKind::battlenet, LauncherKind::custom}) {
        if (kind == LauncherKind::steam && env_.state.steam().isSteamInstalled) continue;
        kinds.push_back(kind);
    }
    return kinds;
}

// clear() deletes the old actions and their connections with them, so handlers do not pile up from
// one opening to the next.
void UnifiedLibraryView::fillLauncherMenu() {
    launcherMenu_->clear();
    for (LauncherKind kind : offeredLauncherKinds()) {
        const QString label = kind == LauncherKind::custom ? viewEllipsis("Custom launcher") : viewMenuText(title(kind));
        connect(launcherMenu_->addAction(label), &QAction::triggered, this, [this, kind] { chooseLauncher(kind); });
    }
}

void UnifiedLibraryView::fillAddGameMenu() {
    addGameMenu_->clear();
    for (const LauncherEntry& entry : env_.launchers.library().installedEntries()) {
        // Only the id is captured and the entry is looked up again on the click, since the
        // launchers may have changed while the menu was open. An id that is no longer installed
        // matches nothing, and the click does nothing.
        connect(addGameMenu_->addAction(viewMenuText(entry.name)), &QAction::triggered, this, [this, id = entry.id] {
            for (const LauncherEntry& current : env_.launchers.library().installedEntries()) {
                if (current.id == id) {
                    env_.launchers.editSheets([&current](LauncherSheets& sheets) { sheets.addingGameTo = current; });
                }
            }
        });
    }
}

void UnifiedLibraryView::chooseLauncher(LauncherKind kind) {
    // The menu finishes closing before anything else is presented.
    QMetaObject::invokeMethod(
        this,
        [this, kind] {
            // Three routes: a custom launcher opens the add sheet, Steam is set up by AppState,
            // and the remaining kinds go through the launcher model's selection.
            switch (kind) {
                case LauncherKind::custom:
                    env_.launchers.editSheets([](LauncherSheets& sheets) {
                        // Both flags change in one edit, so a createdFromSheet left true by
                        // earlier use is never seen together with the new sheet.
                        sheets.createdFromSheet = false;
                        sheets.showAdd = true;
                    });
                    break;
                case LauncherKind::steam: env_.state.beginSteamReinstallation(); break;
                default: setUpLauncher(kind); break;
            }
        },
        Qt::QueuedConnection);
}

// Selects a launcher of this kind and opens it once the selection has finished. The completion may
// come after the view has gone, which the guard detects; beyond that it uses only the model.
void UnifiedLibraryView::setUpLauncher(LauncherKind kind) {
    QPointer<UnifiedLibraryView> guard(this);
    LauncherModel& launchers = env_.launchers;
    launchers.selectLauncher(kind, [guard, &launchers, kind] {
        if (!guard) return;
        // A refused selection (a held lock, an unreadable record) leaves the earlier launcher
        // selected and its failure in `error`: opening that one would show another launcher's
        // sheet and clear the failure just reported.
        if (launchers.operation().error) return;
        // Nothing opens when no launcher is selected or when the selected one is of another kind,
        // as after a quick second choice.
        const auto selected = launchers.library().selected();
        if (selected && selected->kind == kind) launchers.open(*selected);
    });
}

// Repeats the last launch from what AppState remembers. Epic comes first and is installed instead
// when it is absent; otherwise the last game is started by its app id, or Steam alone when no game
// is on record.
void UnifiedLibraryView::retryLaunch() {
    AppState& state = env_.state;
    if (state.lastLaunchWasEpic()) {
        if (state.epic().isEpicInstalled) {
            state.launchEpic();
        } else {
            state.installEpic();
        }
        return;
    }
    if (const auto appID = state.lastGameAppID()) {
        state.launchGame(*appID);
    } else {
        state.launchSteam();
    }
}

// The launchers are read first because the scan takes their entries and should get the ones just
// read. refreshStep, by contrast, rescans with the entries already at hand.
void UnifiedLibraryView::refreshLibraries() {
    QPointer<UnifiedLibraryView> guard(this);
    env_.launchers.refresh([guard] {
        if (guard) guard->env_.library.refresh(guard->env_.launchers.library().entries);
    });
}

// A show event also comes when a minimised window is restored, with the loop still running;
// startRefreshLoop then does nothing.
void UnifiedLibraryView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    startRefreshLoop();
}

void UnifiedLibraryView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A minimised window hides nothing of the screen; only leaving the screen ends the loop.
    if (!isVisible()) stopRefreshLoop();
}

// A non-null loop_ means a run is active, so there is at most one. The first scan starts at once,
// without the pause.
void UnifiedLibraryView::startRefreshLoop() {
    if (loop_) return;
    loop_ = std::make_shared<Loop>();
    refreshStep(loop_);
}

void UnifiedLibraryView::stopRefreshLoop() {
    if (!loop_) return;
    // Set before cancel(): should the completion run inside that call, it returns at once and
    // queues no further pause. During a pause there is no scan to cancel, and the flag alone ends
    // the run.
    loop_->cancelled = true;
    if (loop_->inFlight) loop_->inFlight->cancel();
    loop_.reset();
}

// One round of the loop: scan, pause, then the next round. Each round is started from the
// executor, so the rounds do not nest on the stack. The callbacks hold the Loop, which keeps it
// alive after the view has let go of it.
void UnifiedLibraryView::refreshStep(std::shared_ptr<Loop> loop) {
    if (loop->cancelled) return;
    Executor& gui = env_.state.guiExecutor();
    loop->inFlight = env_.library.refresh(env_.launchers.library().entries, [this, loop, &gui] {
        if (loop->cancelled) return;
        // The scan is over, so a stop during the pause has nothing to cancel.
        loop->inFlight.reset();
        // The pause runs from the end of this refresh, so two refreshes are always 3 s apart.
        gui.postAfter(libraryRefreshPause, [this, loop] {
            // Tested again because the screen may have been hidden during the pause.
            if (!loop->cancelled) refreshStep(loop);
        });
    });
}

// The first signal queues a publish and later ones return until it runs: five signals from one
// handler cost one publish.
void UnifiedLibraryView::schedulePublish() {
    if (publishQueued_) return;
    publishQueued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before publishing, so a change signalled during the publish queues another
            // one and is not lost.
            publishQueued_ = false;
            publish();
        },
        Qt::QueuedConnection);
}

// Sets the screen from the models and the view's own fields. It can be repeated freely: with
// nothing changed, the list keeps its snapshot, the banners keep their widgets and the same pane
// stays in front.
void UnifiedLibraryView::publish() {
    // One merged list for everything this publish shows.
    const std::vector<UnifiedGame>& games = env_.library.games(env_.state, env_.launchers);
    // A constant snapshot shared with the grid. It is replaced only when the games differ, so an
    // unchanged list keeps its pointer and the positions computed from it keep their meaning.
    if (!listed_ || *listed_ != games) listed_ = std::make_shared<const std::vector<UnifiedGame>>(games);
    std::optional<UnifiedGame> selected;
    // Searched in the list just fetched; selectedGame() would ask the model for it again.
    if (selectedGameID_) {
        for (const UnifiedGame& game : games) {
            if (game.id == *selectedGameID_) {
                selected = game;
                break;
            }
        }
    }
    const bool busy = env_.launchers.operation().busy;
    libraryNav_->setChecked(!downloads_);
    downloadsNav_->setChecked(downloads_);
    addLauncher_->setEnabled(!busy);
    publishHeader(selected);
    publishStatus();

    const LaunchState& launch = env_.state.launch();
    // Hidden as soon as launching ends, even if a stage text is still there.
    stage_->setVisible(launch.isLaunching && launch.launchStage.has_value());
    if (launch.launchStage) {
        stage_->setText(viewText(*launch.launchStage));
        stage_->setAccessibleName(stage_->text());
    }

    // The order decides: the downloads flag wins over a chosen game, and a chosen id without a
    // game in the list falls through to the grid.
    if (downloads_) {
        content_ = Content::downloads;
        downloadsView_->setGames(games);
        content_stack_->setCurrentWidget(downloadsView_);
    } else if (selected) {
        content_ = Content::detail;
        detail_->setGame(*selected);
        content_stack_->setCurrentWidget(detail_);
    } else {
        // The page is filled before it is brought to the front, so it does not appear with its
        // earlier tiles first.
        publishGrid(visibleLibraryGameRows(*listed_, filter_, search_, reverseSort_, titleFolds_));
        content_stack_->setCurrentWidget(gridPage_);
    }

    inspector_->setVisible(!downloads_);
    // The hidden column follows the models too, so its cards never hold values older than the
    // state they stand for (whatever reads them, and whenever the column shows again).
    inspector_->publish(inspectorCollapsed(), collapsedLauncherIDs_, games);
}

// Takes the game that was found, not just the id, so an id without a game leaves the title at
// "Library".
void UnifiedLibraryView::publishHeader(const std::optional<UnifiedGame>& selected) {
    back_->setVisible(selectedGameID_.has_value() && !downloads_);
    QString title = QStringLiteral("Library");
    if (downloads_) {
        title = QStringLiteral("Downloads");
    } else if (selected) {
        title = viewText(selected->title);
    }
    title_->setText(title);
    inspectorToggle_->setVisible(!downloads_);
    // The label names what a click will do, not the present state: a collapsed column reads
    // "Expand launchers".
    const QString toggle = inspectorCollapsed() ? QStringLiteral("Expand launchers") : QStringLiteral("Collapse launchers");
    inspectorToggle_->setAccessibleName(toggle);
    setPlainToolTip(*inspectorToggle_, toggle);
}

// Collects the banners as plain items in a fixed order (library read, Steam, the launchers one by
// one, then the failed request, launch and launcher operation) and builds widgets only when that
// list differs from the one shown.
void UnifiedLibraryView::publishStatus() {
    // A readStatus item leaves retryLabel and dismiss empty; only error cards use them. An empty
    // retry marks a problem that another read would not help.
    struct Item {
        enum class Kind { readStatus, errorCard } kind;
        QString title;
        QString detail;
        QString retryLabel;
        std::function<void()> retry;
        std::function<void()> dismiss;
    };
    std::vector<Item> items;
    const LauncherLibrary& launcherLibrary = env_.launchers.library();
    const UnifiedLibraryScan& scan = env_.library.scan();
    // Becomes null with the view, so a banner's callback that runs after that does nothing.
    QPointer<UnifiedLibraryView> guard(this);
    if (launcherLibrary.libraryReadError) {
        items.push_back({Item::Kind::readStatus, QStringLiteral("Couldn't refresh your libraries"),
                         viewText(*launcherLibrary.libraryReadError), {},
                         [guard] {
                             if (guard) guard->env_.launchers.refresh();
                         },
                         {}});
    }
    const auto refreshBoth = [guard] {
        if (guard) guard->refreshLibraries();
    };
    if (!scan.steamObservationIssues.empty()) {
        items.push_back({Item::Kind::readStatus, QStringLiteral("Couldn't refresh Steam"),
                         joinedLines(scan.steamObservationIssues), {}, refreshBoth, {}});
    }
    // Walks the entries rather than the issue maps, so the banners follow the launchers' order,
    // each launcher gets at most one, and an issue whose launcher is no longer listed gets none.
    for (const LauncherEntry& entry : launcherLibrary.entries) {
        const auto fromLaunchers = launcherLibrary.libraryIssues.find(entry.id);
        const auto fromScan = scan.observationIssues.find(entry.id);
        if (fromLaunchers == launcherLibrary.libraryIssues.end() && fromScan == scan.observationIssues.end()) continue;
        // When both sources report on a launcher, the launcher library's lines are shown and the
        // scan's are left out.
        const auto& lines = fromLaunchers != launcherLibrary.libraryIssues.end() ? fromLaunchers->second : fromScan->second;
        // A game the launcher recorded outside its environment is there again on the next read.
        std::function<void()> retry;
        if (libraryRetryCanHelp(lines)) retry = refreshBoth;
        items.push_back({Item::Kind::readStatus, QStringLiteral("Couldn't refresh ") + viewText(entry.name),
                         joinedLines(lines), {}, retry, {}});
    }
    if (const auto& error = env_.library.requests().error) {
        const auto clear = [guard] {
            if (guard) guard->env_.library.setError(std::nullopt);
        };
        // There is nothing to repeat here, so the same callback serves as retry and dismiss, and
        // the button is labelled accordingly.
        items.push_back({Item::Kind::errorCard, QStringLiteral("Couldn't complete the request"), viewText(*error),
                         QStringLiteral("Dismiss"), clear, clear});
    }
    if (const auto& error = env_.state.launch().launchError) {
        items.push_back({Item::Kind::errorCard, QStringLiteral("Launch failed"), viewText(*error), QStringLiteral("Try again"),
                         [guard] {
                             if (guard) guard->retryLaunch();
                         },
                         [guard] {
                             if (guard) guard->env_.state.clearLaunchError();
                         }});
    }
    if (const auto& error = env_.launchers.operation().error) {
        // setError drops the pending unconfirmed game start with the message.
        const auto clear = [guard] {
            if (guard) guard->env_.launchers.setError(std::nullopt);
        };
        items.push_back({Item::Kind::errorCard, QStringLiteral("Launcher needs attention"), viewText(*error),
                         QStringLiteral("Dismiss"), clear, clear});
    }

    const bool refreshing = launcherLibrary.libraryRefreshing;
    std::vector<std::string> signature;
    for (const Item& item : items) {
        // The separator keeps title and detail apart: without it "ab" + "c" and "a" + "bc" would
        // look the same. Only these two texts are compared, so an item field that can change
        // without them has to be added here, or its banner is not rebuilt.
        signature.push_back((item.title + QLatin1Char('\x1f') + item.detail).toStdString());
    }
    // Keeping the widgets also keeps the keyboard focus or a half-finished click on a banner
    // through repeated publishes.
    if (signature == shownStatus_) {
        // Same banners: only their refreshing state moves.
        for (LibraryReadStatus* banner : status_->findChildren<LibraryReadStatus*>()) banner->setRefreshing(refreshing);
        return;
    }
    shownStatus_ = signature;
    // takeAt hands over the layout item, which is deleted here at once. The widget is hidden now
    // but deleted from the event loop, so a handler of one of its buttons that is still on the
    // stack can finish.
    while (QLayoutItem* item = statusColumn_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    for (const Item& item : items) {
        // The holder carries the margins, 12 below each banner included, so the status area takes
        // no height when there are no items.
        auto* holder = new QWidget(status_);
        auto* margins = new QVBoxLayout(holder);
        margins->setContentsMargins(28, 0, 28, 12);
        if (item.kind == Item::Kind::readStatus) {
            margins->addWidget(new LibraryReadStatus(item.title, item.detail, refreshing, item.retry, holder));
        } else {
            margins->addWidget(new ErrorCard(item.title, item.detail, item.retryLabel, item.retry, item.dismiss, holder));
        }
        statusColumn_->addWidget(holder);
    }
}

// The rows are positions in listed_, so they must have been computed from that same list. After
// the toolbar is brought in line, the first case that applies picks the page: spinner, grid,
// blank, empty message. Each records itself in content_, which setSearch reads.
void UnifiedLibraryView::publishGrid(std::vector<std::size_t> rows) {
    const LauncherLibrary& launcherLibrary = env_.launchers.library();
    const UnifiedLibraryScan& scan = env_.library.scan();
    const bool busy = env_.launchers.operation().busy;
    addGame_->setEnabled(!launcherLibrary.installedEntries().empty() && !busy);
    clearSearch_->setVisible(!search_.empty());
    // Written only when it differs, because setText moves the cursor to the end and would disturb
    // typing in the middle of the text.
    if (searchField_->text().toStdString() != search_) searchField_->setText(viewText(search_));
    // The position of filter_ in the picker's order: 1 for the second filter listed.
    const int filterIndex = static_cast<int>(
        std::find(libraryFilters().begin(), libraryFilters().end(), filter_) - libraryFilters().begin());
    if (filterPicker_->currentIndex() != filterIndex) {
        // Without the blocker, setCurrentIndex would lead through setFilter into another publish
        // in the middle of this one.
        const QSignalBlocker quiet(filterPicker_);
        filterPicker_->setCurrentIndex(filterIndex);
    }

    // Both the scan and the launcher library must have been read once. A read error lifts the
    // spinner even so, since the screen would otherwise keep waiting under a banner that reports
    // the failure.
    const bool loaded = scan.loaded && launcherLibrary.hasLoaded;
    if (!loaded && !launcherLibrary.libraryReadError) {
        content_ = Content::loading;
        gridContent_->setCurrentWidget(spinner_);
        return;
    }
    // Taken before the rows are moved into the grid, as a moved-from vector's contents cannot be
    // relied on. The grid is given an empty list too, so it keeps no old tiles behind the page
    // shown instead.
    const bool anyVisible = !rows.empty();
    grid_->setGames(listed_, std::move(rows));
    if (anyVisible) {
        content_ = Content::grid;
        gridContent_->setCurrentWidget(grid_);
        return;
    }
    // With a failed read the list may be empty only because games could not be seen, so a blank
    // page is shown and the banners speak, rather than a message that there are no games.
    const bool problems = launcherLibrary.libraryReadError || !launcherLibrary.libraryIssues.empty() ||
                          !scan.observationIssues.empty() || !scan.steamObservationIssues.empty();
    if (problems) {
        content_ = Content::nothing;
        gridContent_->setCurrentWidget(nothing_);
        return;
    }
    content_ = Content::empty;
    const QString title = search_.empty() ? QStringLiteral("No games here yet") : QStringLiteral("No results");
    // The cast holds because this function is what fills emptyState_, with a LibraryEmptyState.
    // Comparing the title is enough to reuse it: the second constructor argument follows from
    // search_.empty() just as the title does.
    auto* shown = static_cast<LibraryEmptyState*>(emptyState_);
    if (!shown || shown->title() != title) {
        // Deleting the widget also takes it out of the holder's layout, and deleting null does
        // nothing, so the first use needs no case of its own.
        delete emptyState_;
        emptyState_ = new LibraryEmptyState(title, !search_.empty(), emptyHolder_);
        emptyHolder_->layout()->addWidget(emptyState_);
    }
    gridContent_->setCurrentWidget(emptyHolder_);
}

}  // namespace kw::app
