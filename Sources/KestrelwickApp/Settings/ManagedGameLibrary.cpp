/*
 * Turns launcher model state into either a spinner, an empty-list placeholder or a painted grid of
 * games, with a scan-problem banner on top. Each model change or new input runs one refresh that
 * rebuilds the filtered list and hands it to the grid. The grid keeps only indexes, ids and
 * rectangles: it works out tiles on demand from the game list, the visible region, the hover state
 * and the running operation, so painting, mouse, keyboard and accessibility agree. The set of
 * games last seen in view decides which covers are requested, and must be brought up to date
 * whenever scrolling, size or list changes.
 */
#include "Settings/ManagedGameLibrary.hpp"

#include "DesignSystem/SymbolView.hpp"
#include "GameLibraryGrid/GameArtworkCard.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "GameLibraryGrid/PaintedGridAccessible.hpp"
#include "GameLibraryGrid/PaintedGridInput.hpp"
#include "Settings/LibraryStatusViews.hpp"
#include "State/AppState.hpp"

#include <QAccessible>
#include <QBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace kw::app {

namespace {

QString libraryText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// No entry, or an entry the library has no installed games for, gives an empty list; the caller
// tells "still loading" from "nothing there" by other fields of the library.
std::vector<LauncherGame> ManagedGameLibrary::games(const LauncherLibrary& library,
                                                    const std::optional<LauncherEntry>& entry, const QString& search) {
    std::vector<LauncherGame> shown;
    if (!entry) return shown;
    const auto found = library.installedGames.find(entry->id);
    if (found == library.installedGames.end()) return shown;
    for (const LauncherGame& game : found->second) {
        if (search.isEmpty() || libraryText(game.name).contains(search, Qt::CaseInsensitive)) shown.push_back(game);
    }
    return shown;
}

ManagedGameLibrary::ManagedGameLibrary(LauncherSheetModel& model, AppState& state, GameArtworkStore* covers,
                                       std::optional<LauncherEntry> entry, QString search, QWidget* parent)
    : QWidget(parent), model_(model), state_(state), entry_(std::move(entry)), search_(std::move(search)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(18);
    loading_ = new Spinner(20, this);
    loading_->setAccessibleName(QStringLiteral("Loading games"));
    loading_->setMinimumHeight(280);
    column_->addWidget(loading_, 0, Qt::AlignHCenter);
    grid_ = new ManagedGameGrid(model_, state_, covers, this);
    column_->addWidget(grid_);
    column_->addStretch(1);
    // The model's one change signal covers scans, errors and operations alike, so refresh has to
    // be cheap and must not rebuild widgets whose content stayed the same.
    connect(&model_, &LauncherSheetModel::changed, this, [this] { refresh(); });
    refresh();
}

void ManagedGameLibrary::setInput(std::optional<LauncherEntry> entry, QString search) {
    entry_ = std::move(entry);
    search_ = std::move(search);
    refresh();
}

void ManagedGameLibrary::setCovers(GameArtworkStore* covers) { grid_->setCovers(covers); }

void ManagedGameLibrary::refresh() {
    const LauncherLibrary& library = model_.library();
    // The banner: the launcher's last scan reported problems.
    std::optional<std::vector<std::string>> issues;
    // An entry that is present in the issue map with an empty list counts as having no problems
    // here, so no banner appears for it.
    if (entry_) {
        if (auto found = library.libraryIssues.find(entry_->id); found != library.libraryIssues.end() && !found->second.empty()) {
            issues = found->second;
        }
    }
    QString key;
    if (issues) {
        QStringList lines;
        for (const auto& issue : *issues) lines << libraryText(issue);
        // The key joins name and problems with a null character, so with problems it is never
        // empty and cannot equal the empty key that stands for no banner.
        key = libraryText(entry_->name) + QChar(0) + lines.join(QChar('\n'));
    }
    // The banner is rebuilt only when its text changes; a model change that leaves name and
    // problems alone keeps the same widget on screen.
    if (key != bannerKey_) {
        delete banner_;
        banner_ = nullptr;
        bannerKey_ = key;
        if (issues) {
            QStringList lines;
            for (const auto& issue : *issues) lines << libraryText(issue);
            QPointer<ManagedGameLibrary> self(this);
            std::function<void()> retry;
            if (libraryRetryCanHelp(*issues)) {
                // The guarded pointer makes a retry do nothing once this widget is gone.
                retry = [self] {
                    if (self) self->model_.refresh();
                };
            }
            banner_ = new LibraryReadStatus(QStringLiteral("Couldn't refresh ") + libraryText(entry_->name),
                                            lines.join(QChar('\n')), library.libraryRefreshing, retry, this);
            column_->insertWidget(0, banner_);
        }
    }
    // The refreshing flag is not part of the key, so a kept banner has to be told about it
    // separately on every pass.
    if (banner_) banner_->setRefreshing(library.libraryRefreshing);

    const std::vector<LauncherGame> shown = games(library, entry_, search_);
    Content content = Content::none;
    // The order of these cases matters. A library not yet observed is loading unless reading
    // failed, in which case waiting would never end. Games that are known win over an error, so a
    // failed rescan still shows them below the banner. Only a list that was read without problems
    // may be called empty.
    if (entry_ && !library.observedLibraryIDs.contains(entry_->id) && !library.libraryReadError) {
        content = Content::loading;
    } else if (!shown.empty()) {
        content = Content::grid;
    } else if (library.libraryReadError || (entry_ && library.libraryIssues.contains(entry_->id))) {
        content = Content::none;
    } else {
        content = Content::empty;
    }
    const bool searching = !search_.isEmpty();
    // The placeholder is replaced only when its kind changes: typing a second letter that also
    // matches nothing keeps the "No results" widget, while clearing the search swaps it for "No
    // installed games".
    const bool emptyChanged = content == Content::empty && (!empty_ || empty_->searching() != searching);
    if (content != Content::empty || emptyChanged) {
        delete empty_;
        empty_ = nullptr;
    }
    if (emptyChanged) {
        empty_ = searching ? new LibraryEmptyState(QStringLiteral("No results"), true, this)
                           : new LibraryEmptyState(QStringLiteral("No installed games"), false, this);
        // Inserting at the grid's own index puts the placeholder just above the hidden grid,
        // whether or not a banner shifts the positions.
        column_->insertWidget(column_->indexOf(grid_), empty_);
    }
    content_ = content;
    loading_->setVisible(content == Content::loading);
    // Visibility is set before the games are handed over, because a hidden grid reports no rows in
    // view and would request no covers for the new list.
    grid_->setVisible(content == Content::grid);
    grid_->setGames(content == Content::grid ? shown : std::vector<LauncherGame>{}, entry_);
}

namespace {

// What the grid draws, to assistive technology: each tile named by its title, whose actions are
// the play control (named by its label, while play is possible) and the menu.
class ManagedPaintedTiles final : public PaintedGridTiles<std::string> {
public:
    explicit ManagedPaintedTiles(ManagedGameGrid* grid) : grid_(grid) {}

    // Only rows in view are reported, so the set of accessible children changes as the grid
    // scrolls.
    std::vector<PaintedTileSpot<std::string>> drawnTiles() const override {
        std::vector<PaintedTileSpot<std::string>> spots;
        for (const ManagedGameTile& tile : grid_->tiles()) spots.push_back({tile.game.id, tile.rect});
        return spots;
    }
    // A game that is filtered out or scrolled away has no facts. The last field offers play under
    // the same two conditions that activatePlay checks.
    std::optional<PaintedTileFacts> drawnTile(const std::string& gameID) const override {
        const auto tile = grid_->tile(gameID);
        if (!tile) return std::nullopt;
        return PaintedTileFacts{tile->title, tile->playLabel, tile->rect, !tile->blocked && !tile->launching};
    }
    std::optional<std::string> currentKey() const override {
        const auto& games = grid_->shownGames();
        const int current = grid_->currentIndex();
        // The current index stays 0 for an empty list, so the upper bound check is what prevents
        // reading a missing game.
        if (current < 0 || current >= static_cast<int>(games.size())) return std::nullopt;
        return games[static_cast<size_t>(current)].id;
    }
    void play(const std::string& gameID) override { grid_->activatePlay(gameID); }
    void showMenu(const std::string& gameID) override { grid_->showMenu(gameID); }

private:
    ManagedGameGrid* grid_;
};

// The cast relies on this factory being registered under the class name of ManagedGameGrid only.
QAccessibleInterface* makeManagedGridAccessible(QWidget* grid) {
    return new PaintedGridAccessible<std::string>(grid, std::make_shared<ManagedPaintedTiles>(static_cast<ManagedGameGrid*>(grid)),
                                                  PaintedGridChildren::tilesOnly);
}

}  // namespace

ManagedGameGrid::ManagedGameGrid(LauncherSheetModel& model, AppState& state, GameArtworkStore* covers, QWidget* parent)
    : QWidget(parent),
      model_(model),
      state_(state),
      bottlePath_(state.runtimeFacts().bottlePath),
      hover_(*this, [this](const std::string& gameID) {
          // The hover callback repaints just the one card; a game that has left the list in the
          // meantime is ignored.
          if (const int index = indexOf(gameID); index >= 0) update(tileRect(static_cast<size_t>(index)));
      }) {
    installPaintedGridAccessible(QStringLiteral("kw::app::ManagedGameGrid"), makeManagedGridAccessible);
    setAccessibleName(QStringLiteral("Games"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Only the tiles paint; what lies between them is the background behind the grid.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    spinner_ = new Spinner(GameCardPainting::spinnerSide, this);
    spinner_->setTint(Qt::white);
    spinner_->hide();
    connect(&model_, &LauncherSheetModel::changed, this, [this] { refreshLaunchState(); });
    connect(&state_, &AppState::runtimeFactsChanged, this, [this] {
        // A new main bottle path asks the store again for every tile in view.
        if (state_.runtimeFacts().bottlePath == bottlePath_) return;
        bottlePath_ = state_.runtimeFacts().bottlePath;
        refreshArtwork(true);
    });
    // Covers are looked up with the curated games held in the Steam state, so a change there can
    // alter what a tile shows without any new request.
    connect(&state_, &AppState::steamChanged, this, [this] { refreshArtwork(false); });
    // Comes last because it may request covers and repaint. With a null store it returns at once,
    // since the member already starts as null.
    setCovers(covers);
}

ManagedGameGrid::~ManagedGameGrid() = default;

void ManagedGameGrid::setCovers(GameArtworkStore* covers) {
    if (covers == covers_) return;
    // Connections to the old store are dropped one by one, which leaves this grid's connections to
    // the model and the app state in place.
    for (const auto& connection : coverConnections_) disconnect(connection);
    coverConnections_.clear();
    covers_ = covers;
    if (covers_) {
        // A cover stored under an app id or a title: the tiles in view take what is theirs.
        coverConnections_.push_back(
            connect(covers_, &GameArtworkStore::imageStored, this, [this] { refreshArtwork(false); }));
        coverConnections_.push_back(
            connect(covers_, &GameArtworkStore::titleImageStored, this, [this] { refreshArtwork(false); }));
    }
    refreshArtwork(true);
}

// A null image means no store or no cover yet.
QImage ManagedGameGrid::cover(const LauncherGame& game) const {
    return covers_ ? covers_->image(game.name, state_.steam().curatedGames) : QImage();
}

int ManagedGameGrid::columns() const { return CardGrid::columns(width()).first; }

int ManagedGameGrid::heightForWidth(int width) const { return CardGrid::height(games_.size(), width); }

QSize ManagedGameGrid::sizeHint() const { return {780, heightForWidth(780)}; }

QRect ManagedGameGrid::tileRect(size_t index) const { return CardGrid::tileRect(index, width()); }

// Gives a half-open range of game indexes, first included and last excluded; {0, 0} means nothing
// is in view. The visible region is already clipped by the parents, so inside a scroll area it
// covers just the part scrolled into sight.
std::pair<size_t, size_t> ManagedGameGrid::rowsInView() const {
    if (games_.empty() || !isVisible()) return {0, 0};
    const QRect seen = visibleRegion().boundingRect();
    if (seen.isEmpty()) return {0, 0};
    // One row of margin either side, so a small scroll shows covers already asked for.
    return CardGrid::cardsBetween(seen.top(), seen.bottom(), games_.size(), width(), 1);
}

// Builds the tile from scratch on each call, so the result is a snapshot that goes stale with the
// next hover, resize or operation. The index must be below the number of games; callers check it
// first.
ManagedGameTile ManagedGameGrid::tileAt(size_t index) const {
    const LauncherGame& game = games_[index];
    const auto& operation = model_.operation();
    ManagedGameTile tile;
    tile.game = game;
    tile.title = libraryText(game.name);
    tile.playLabel = game.opensInLauncher ? QStringLiteral("Open launcher") : QStringLiteral("Play");
    tile.rect = tileRect(index);
    const QRectF art = GameCardPainting::artRect(tile.rect.size()).translated(tile.rect.topLeft());
    tile.artRect = art.toRect();
    // The control's rectangle depends on whether the pointer has entered the card, so hit tests
    // match the widened or narrow control being shown.
    tile.playRect = GameCardPainting::playControlRect(art, hover_.isEntered(game.id), tile.playLabel);
    tile.menuRect = GameCardPainting::menuButtonRect(art);
    tile.hasImage = !cover(game).isNull();
    tile.launching = operation.launchingGameID == game.id;
    // Any running operation or pending stop blocks play on all tiles, not only on the game it
    // concerns.
    tile.blocked = operation.busy || !operation.stoppingIDs.empty();
    return tile;
}

std::vector<ManagedGameTile> ManagedGameGrid::tiles() const {
    std::vector<ManagedGameTile> shown;
    const auto [first, last] = rowsInView();
    for (size_t i = first; i < last; ++i) shown.push_back(tileAt(i));
    return shown;
}

// A linear search that returns the first match, or -1 when the game is not in the current list.
int ManagedGameGrid::indexOf(const std::string& gameID) const {
    for (size_t i = 0; i < games_.size(); ++i) {
        if (games_[i].id == gameID) return static_cast<int>(i);
    }
    return -1;
}

// Answers only for games in view, although the list may hold the id. Play, the spinner and the
// popup menu go through here and so do nothing for a tile that is scrolled away.
std::optional<ManagedGameTile> ManagedGameGrid::tile(const std::string& gameID) const {
    const int index = indexOf(gameID);
    const auto [first, last] = rowsInView();
    if (index < 0 || static_cast<size_t>(index) < first || static_cast<size_t>(index) >= last) return std::nullopt;
    return tileAt(static_cast<size_t>(index));
}

// Returns -1 for the gaps between cards as well as for points outside the rows in view.
int ManagedGameGrid::tileIndexAt(const QPoint& point) const {
    const auto [first, last] = rowsInView();
    for (size_t i = first; i < last; ++i) {
        if (tileRect(i).contains(point)) return static_cast<int>(i);
    }
    return -1;
}

void ManagedGameGrid::setGames(std::vector<LauncherGame> games, std::optional<LauncherEntry> entry) {
    // Compared before entry_ is overwritten below. Two missing entries count as the same one.
    const bool sameEntry = entry_.has_value() == entry.has_value() && (!entry || entry_->id == entry->id);
    const bool sameGames = sameEntry && games == games_ && (!entry || entry_->games == entry->games);
    entry_ = std::move(entry);
    // An unchanged list keeps covers, hover and layout. The entry was still replaced above, so
    // play and the menu use the newest record.
    if (sameGames) {
        refreshLaunchState();
        return;
    }
    games_ = std::move(games);
    if (hover_.last() && indexOf(*hover_.last()) < 0) hover_.forget();
    // A new list: every game in view asks for its cover again, as a newly made tile does.
    inView_.clear();
    // Keeps the keyboard position inside the new list: position 7 with three games left becomes 2,
    // and an empty list gives 0.
    current_ = std::min(current_, std::max(0, static_cast<int>(games_.size()) - 1));
    // The minimum height follows the number of rows, which lets an enclosing scroll area see the
    // full length although only some rows are painted.
    setMinimumHeight(heightForWidth(width()));
    updateGeometry();
    realize();
    update();
}

void ManagedGameGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width can change the number of columns, and with it the height and which games are in
    // view.
    setMinimumHeight(heightForWidth(width()));
    realize();
}

void ManagedGameGrid::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The scroll area is looked up on showing, when the grid sits in its final parents. The flag
    // prevents a second connection on later shows; without a scroll area the search is repeated
    // next time.
    if (!watchingScroll_) {
        for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
            if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                connect(scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { realize(); });
                watchingScroll_ = true;
                break;
            }
        }
    }
    realize();
}

void ManagedGameGrid::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The faces carry the palette's colours: a new palette draws them again.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::EnabledChange) {
        faces_.drop();
        update();
    }
}

// Compares the rows in view with those of the last call and requests covers only for the
// newcomers. If A, B, C were in view and now B, C, D are, only D is requested; A is requested
// again if it returns.
void ManagedGameGrid::realize() {
    const auto [first, last] = rowsInView();
    std::vector<std::string> seen;
    seen.reserve(last - first);
    for (size_t i = first; i < last; ++i) {
        const LauncherGame& game = games_[i];
        seen.push_back(game.id);
        // A game that came into view asks the store, as a tile made for it would.
        if (covers_ && std::find(inView_.begin(), inView_.end(), game.id) == inView_.end()) {
            covers_->load(game.name, state_.steam().curatedGames, bottlePath_);
        }
    }
    // Replaced only after the loop, which still needs the previous set to recognise newcomers.
    inView_ = std::move(seen);
    // Faces are kept for the rows in view only.
    faces_.keepFor(inView_, 0);
    // The starting game may have scrolled in or out of view, or moved with the layout.
    placeSpinner();
}

void ManagedGameGrid::paintEvent(QPaintEvent* event) {
    if (games_.empty()) return;
    QPainter painter(this);
    const QRect dirty = event->rect();
    const auto [first, last] = CardGrid::cardsBetween(dirty.top(), dirty.bottom(), games_.size(), width(), 0);
    const bool focused = hasFocus();
    std::vector<PaintedCard> cards;
    for (size_t i = first; i < last; ++i) {
        const ManagedGameTile tile = tileAt(i);
        // The index range spans whole rows, so a repaint of one hovered card also yields its
        // neighbours; they are skipped here.
        if (!tile.rect.intersects(dirty)) continue;
        const std::string& key = tile.game.id;
        cards.push_back(PaintedCard{key, tile.title, tile.playLabel, cover(tile.game), tile.rect, tile.playRect,
                                    tile.menuRect, tile.launching, tile.blocked, focused && static_cast<int>(i) == current_,
                                    hover_.progress(key), hover_.isEntered(key)});
    }
    // Holds up to two ids, the last hovered card and the starting one; the same id can be in it
    // twice.
    std::vector<std::string> live;
    if (hover_.last()) live.push_back(*hover_.last());
    if (const auto& launching = model_.operation().launchingGameID) live.push_back(*launching);
    faces_.paint(painter, cards, live, *this);
}

void ManagedGameGrid::placeSpinner() {
    const std::optional<std::string>& launching = model_.operation().launchingGameID;
    const auto shown = launching ? tile(*launching) : std::nullopt;
    if (!shown) {
        spinner_->hide();
        return;
    }
    // While a game starts the spinner takes its play control's place.
    spinner_->setAccessibleName(QStringLiteral("Starting ") + shown->title);
    // The spinner is a real child widget centred on the art: a 20 by 20 hint about the centre
    // (100, 100) is placed at (90, 90).
    const QSize side = spinner_->sizeHint();
    const QPointF centre = QRectF(shown->artRect).center();
    spinner_->setGeometry(QRect(static_cast<int>(centre.x() - side.width() / 2.0),
                                static_cast<int>(centre.y() - side.height() / 2.0), side.width(), side.height()));
    spinner_->show();
}

void ManagedGameGrid::refreshLaunchState() {
    placeSpinner();
    update();
}

// With reload the store is asked again for each game last seen in view; without it the tiles are
// merely repainted and pick up whatever the store now holds.
void ManagedGameGrid::refreshArtwork(bool reload) {
    if (reload && covers_) {
        for (const std::string& id : inView_) {
            if (const int index = indexOf(id); index >= 0) {
                covers_->load(games_[static_cast<size_t>(index)].name, state_.steam().curatedGames, bottlePath_);
            }
        }
    }
    update();
}

// Checks the state at the moment of the call, so a click, key or menu entry that comes after
// another operation began has no effect.
void ManagedGameGrid::activatePlay(const std::string& gameID) {
    const auto shown = tile(gameID);
    if (!shown || shown->blocked || shown->launching || !entry_) return;
    model_.play(shown->game, *entry_);
}

QMenu* ManagedGameGrid::menu(const std::string& gameID) {
    const int index = indexOf(gameID);
    if (index < 0 || !entry_) return nullptr;
    // Deletes the previous menu, so a pointer returned earlier is invalid after a further
    // successful call. A call that returns null above leaves the old menu alone.
    delete menu_;
    // The game and entry are copied because the actions can fire after setGames has replaced the
    // list.
    const LauncherGame game = games_[static_cast<size_t>(index)];
    const LauncherEntry entry = *entry_;
    menu_ = new QMenu(this);
    menu_->setAccessibleName(QStringLiteral("Settings for ") + libraryText(game.name));
    // The card's own first entry: play, under the label its control carries.
    const ManagedGameTile facts = tileAt(static_cast<size_t>(index));
    QAction* play = menu_->addAction(facts.playLabel, this, [this, id = game.id] { activatePlay(id); });
    // The enabled state is fixed when the menu is built; activatePlay checks again when the entry
    // is chosen.
    play->setEnabled(!facts.blocked);
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Game settings…"), this, [this, game, entry] {
        LauncherGameSettings settings;
        settings.game = game;
        settings.entry = entry;
        model_.editSheets([&settings](LauncherSheets& sheets) { sheets.gameSettings = settings; });
    });
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Show in Finder"), this, [this, game, entry] {
        auto host = state_.services().host;
        const bool isFile = !game.executable.empty();
        // The callback holds the host and the flag by value and nothing of the grid, so it does
        // not depend on the grid when the location arrives. Without a location or a host nothing
        // opens.
        model_.gameLocation(game, entry, [host, isFile](std::optional<std::filesystem::path> location) {
            if (!location || !host) return;
            // The file manager opens the folder that holds the game's program, or the game's folder.
            host->openFolder(isFile ? location->parent_path() : *location);
        });
    });
    // Removal is offered only for games the entry itself lists. An entry without a list is treated
    // as listing none, so games known only from the installed library get no such action.
    const auto& listed = entry.games.value_or(std::vector<LauncherGame>{});
    if (std::any_of(listed.begin(), listed.end(), [&game](const LauncherGame& g) { return g.id == game.id; })) {
        menu_->addAction(QStringLiteral("Remove shortcut"), this, [this, game, entry] { model_.removeGame(game, entry); });
    }
    return menu_;
}

void ManagedGameGrid::showMenu(const std::string& gameID) {
    // The tile must be in view, since its button is what the menu is anchored to.
    const auto shown = tile(gameID);
    if (!shown) return;
    if (QMenu* m = menu(gameID)) m->popup(mapToGlobal(shown->menuRect.bottomLeft()));
}

void ManagedGameGrid::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const int index = tileIndexAt(at);
    // Only the art reacts to the pointer; over the title below it the card counts as not hovered.
    if (index >= 0 && tileAt(static_cast<size_t>(index)).artRect.contains(at)) {
        hover_.set(games_[static_cast<size_t>(index)].id);
    } else {
        hover_.set(std::nullopt);
    }
    QWidget::mouseMoveEvent(event);
}

void ManagedGameGrid::leaveEvent(QEvent* event) {
    hover_.set(std::nullopt);
    QWidget::leaveEvent(event);
}

void ManagedGameGrid::mousePressEvent(QMouseEvent* event) {
    // Remembers the tile for the release. Any button makes the tile current, but only the left one
    // opens the menu.
    pressed_ = tileIndexAt(event->position().toPoint());
    if (pressed_ >= 0) {
        moveCurrent(pressed_);
        const ManagedGameTile shown = tileAt(static_cast<size_t>(pressed_));
        if (event->button() == Qt::LeftButton && shown.menuRect.contains(event->position().toPoint())) {
            // The menu opens on the press, so the press is forgotten first; otherwise the matching
            // release could also count as a click on the tile.
            pressed_ = -1;
            showMenu(shown.game.id);
        }
    }
    QWidget::mousePressEvent(event);
}

void ManagedGameGrid::mouseReleaseEvent(QMouseEvent* event) {
    // Takes the pressed tile and clears it in one step, so a press serves one release. Pressing on
    // tile 2 and releasing over tile 3 does nothing, and the release itself must lie on the play
    // control.
    const int pressed = std::exchange(pressed_, -1);
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && pressed >= 0 && pressed == tileIndexAt(at)) {
        const ManagedGameTile shown = tileAt(static_cast<size_t>(pressed));
        if (!shown.launching && shown.playRect.contains(at)) activatePlay(shown.game.id);
    }
    QWidget::mouseReleaseEvent(event);
}

void ManagedGameGrid::moveCurrent(int to) {
    if (games_.empty()) return;
    current_ = std::clamp(to, 0, static_cast<int>(games_.size()) - 1);
    const QRect rect = tileRect(static_cast<size_t>(current_));
    for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
        if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
            const QPoint inContent = mapTo(scroll->widget(), rect.center());
            // The margins are half the card plus 8, measured from its centre, so the whole card
            // comes into view: a card 200 wide asks for 108 on either side.
            scroll->ensureVisible(inContent.x(), inContent.y(), rect.width() / 2 + 8, rect.height() / 2 + 8);
            break;
        }
    }
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        // Accessible children are counted from the first tile in view: game 12 with the view
        // starting at 8 is child 4. The scrolling above must come first, as it can move that
        // start.
        focus.setChild(current_ - static_cast<int>(rowsInView().first));
        QAccessible::updateAccessibility(&focus);
    }
}

void ManagedGameGrid::keyPressEvent(QKeyEvent* event) {
    // Home and End are not this grid's: they go on to whatever holds it.
    const PaintedGridPosition position{static_cast<int>(games_.size()), current_, columns()};
    const PaintedGridKeySteps steps{[this](int to) { moveCurrent(to); },
                                    [this] { activatePlay(games_[static_cast<size_t>(current_)].id); },
                                    [this] { showMenu(games_[static_cast<size_t>(current_)].id); }};
    // A key the helper does not take goes to the base class, which lets it travel on to the
    // parent.
    if (!pressPaintedGridKey(*event, position, PaintedGridHomeAndEnd::passedOn, steps)) QWidget::keyPressEvent(event);
}

void ManagedGameGrid::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Moving to the position it already has scrolls that tile into view, announces it and draws
    // the focus mark.
    moveCurrent(current_);
}

void ManagedGameGrid::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // The focus mark is drawn from hasFocus(), so losing focus needs a repaint to remove it.
    update();
}

bool ManagedGameGrid::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    std::optional<PaintedTileTips> tips;
    if (const int index = tileIndexAt(help->pos()); index >= 0) {
        const ManagedGameTile shown = tileAt(static_cast<size_t>(index));
        tips = PaintedTileTips{shown.playRect, shown.playLabel + QStringLiteral(" ") + shown.title, !shown.launching,
                               shown.menuRect, QStringLiteral("Settings for ") + shown.title};
    }
    // Also called between tiles, with no tips set, and the event counts as handled either way.
    showPaintedTileTip(*this, *help, tips);
    return true;
}

}  // namespace kw::app
