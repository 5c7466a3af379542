/*
 * Lays out, paints and drives a grid of game cards inside one widget. The visible area gives a
 * range of rows, and painting, hit testing, tooltips and accessibility share tileRect and tileAt,
 * so what is drawn and what reacts agree. Changes of list, artwork, size, position or visibility
 * lead to realize, which asks the store for covers of cards newly in view, trims the drawn faces
 * and places the spinner. Play and settings leave the widget as signals. Card indexes refer to the
 * current list, so hover, faces, menus and the launching game go by app ID instead.
 */
#include "MainWindow/SteamGamesSection.hpp"

#include "DesignSystem/SymbolView.hpp"
#include "GameLibraryGrid/GameArtworkCard.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "GameLibraryGrid/PaintedGridAccessible.hpp"
#include "GameLibraryGrid/PaintedGridInput.hpp"

#include <QAccessible>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>


namespace kw::app {

namespace {

// Covers drawn into faces are kept for this many games beyond those in view, so that a search
// typed and erased again finds them ready.
constexpr size_t keptSteamFaces = 64;

// Hover and the drawn faces are keyed by text: 42 becomes "42", and std::stoll turns it back, so a
// key must always be a plain decimal number.
std::string steamKey(int64_t appID) { return std::to_string(appID); }

const QString& steamPlayLabel() {
    static const QString label = QStringLiteral("Play");
    return label;
}

QString steamMenuName(const QString& title) { return QStringLiteral("Settings for ") + title; }

// What the grid draws, to assistive technology: each card named by its title, with "Play" (while
// play is possible) and its menu; the grid's own children (the empty state, the spinner) come
// after the cards.
class SteamPaintedTiles final : public PaintedGridTiles<int64_t> {
public:
    explicit SteamPaintedTiles(SteamGamesSection* grid) : grid_(grid) {}

    std::vector<PaintedTileSpot<int64_t>> drawnTiles() const override {
        std::vector<PaintedTileSpot<int64_t>> spots;
        for (const SteamGameTile& tile : grid_->tiles()) spots.push_back({tile.game.appID, tile.rect});
        return spots;
    }
    std::optional<PaintedTileFacts> drawnTile(const int64_t& appID) const override {
        const auto tile = grid_->tile(appID);
        if (!tile) return std::nullopt;
        return PaintedTileFacts{tile->game.title, steamPlayLabel(), tile->rect, !tile->blocked};
    }
    std::optional<int64_t> currentKey() const override {
        const auto& games = grid_->games();
        const int current = grid_->currentIndex();
        // An empty grid keeps its current index at 0, and 0 >= 0 then gives no key.
        if (current < 0 || current >= static_cast<int>(games.size())) return std::nullopt;
        return games[static_cast<size_t>(current)].appID;
    }
    void play(const int64_t& appID) override { grid_->activatePlay(appID); }
    void showMenu(const int64_t& appID) override { grid_->showMenu(appID); }

private:
    SteamGamesSection* grid_;
};

QAccessibleInterface* makeSteamGridAccessible(QWidget* grid) {
    // The cast is valid only for a SteamGamesSection, which is why the factory is installed under
    // that class's name.
    return new PaintedGridAccessible<int64_t>(grid, std::make_shared<SteamPaintedTiles>(static_cast<SteamGamesSection*>(grid)),
                                              PaintedGridChildren::tilesThenWidgets);
}

}  // namespace


// SteamGamesSection

SteamGamesSection::SteamGamesSection(QWidget* parent)
    : QWidget(parent), hover_(*this, [this](const std::string& key) {
          // Repaints just the card with this key; a game filtered out meanwhile has index -1 and
          // needs nothing.
          if (const int index = indexOf(std::stoll(key)); index >= 0) update(tileRect(static_cast<size_t>(index)));
      }) {
    installPaintedGridAccessible(QStringLiteral("kw::app::SteamGamesSection"), makeSteamGridAccessible);
    setAccessibleName(QStringLiteral("Games"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, move events come only while a button is held, and no card would react to a
    // passing pointer.
    setMouseTracking(true);
    spinner_ = new Spinner(GameCardPainting::spinnerSide, this);
    spinner_->setTint(Qt::white);
    spinner_->hide();
}

SteamGamesSection::~SteamGamesSection() = default;

int SteamGamesSection::rowHeight(double tileWidth) { return CardGrid::rowHeight(tileWidth); }

std::pair<int, double> SteamGamesSection::gridColumns(double width) { return CardGrid::columns(width); }

std::optional<int64_t> SteamGamesSection::hoveredAppID() const {
    const auto entered = hover_.entered();
    return entered ? std::optional<int64_t>(std::stoll(*entered)) : std::nullopt;
}


// Worked out from the present width on each call, so there is no stored layout to go stale after a
// resize.
QRect SteamGamesSection::tileRect(size_t index) const { return CardGrid::tileRect(index, width()); }

void SteamGamesSection::setGames(const SteamGameItems& installed, const SteamGameItems& filtered) {
    // A keystroke that leaves the same games (a longer word matching the same titles) changes
    // nothing on screen.
    const bool emptyNow = installed.empty() || filtered.empty();
    const QString emptyTitle = installed.empty() ? QStringLiteral("No installed games") : QStringLiteral("No results");
    // While the grid is empty only the message decides, so two different searches without a match
    // keep the same "No results" view.
    if (emptyNow ? (empty_ && empty_->title() == emptyTitle) : (!empty_ && games_ == filtered)) return;
    delete empty_;
    empty_ = nullptr;
    if (emptyNow) {
        games_.clear();
        empty_ = new LibraryEmptyState(emptyTitle, !installed.empty(), this);
        empty_->setGeometry(0, 0, width(), empty_->sizeHint().expandedTo(empty_->minimumSize()).height());
        empty_->show();
    } else {
        games_ = filtered;
    }
    // The keyboard's place is an index, so a shorter list pulls it in: 7 in a list of 3 becomes 2.
    // For an empty list the max raises -1 to 0, since std::clamp needs its upper bound no lower
    // than its lower one.
    current_ = std::clamp(current_, 0, std::max(0, static_cast<int>(games_.size()) - 1));
    // The index of a press begun on the old list may now mean another game, so the coming release
    // must not play it.
    pressed_ = -1;
    // Hover goes by app ID and so survives a change of order; it is dropped only when its game has
    // left the list.
    if (hover_.last() && indexOf(std::stoll(*hover_.last())) < 0) hover_.forget();
    updateGeometry();
    realize();
    update();
}

// The two values act apart: the ID chooses the card that carries the spinner, while isLaunching
// blocks play on every card, so play can be blocked with no spinner showing.
void SteamGamesSection::setLaunching(std::optional<int64_t> launchingAppID, bool isLaunching) {
    if (launchingAppID_ == launchingAppID && isLaunching_ == isLaunching) return;
    launchingAppID_ = launchingAppID;
    isLaunching_ = isLaunching;
    placeSpinner();
    update();
}

void SteamGamesSection::setArtwork(GameArtworkStore* covers, const std::optional<std::string>& bottlePath) {
    if (covers != covers_) {
        // The old store may live on, and its signals must no longer repaint this grid.
        disconnect(coverConnection_);
        covers_ = covers;
        faces_.drop();
        if (covers_) {
            coverConnection_ = connect(covers_, &GameArtworkStore::imageStored, this, [this](qint64 appID) { coverStored(appID); });
        }
        // Every card in view asks the new store.
        inView_.clear();
    } else if (bottlePath != bottlePath_) {
        // A moved bottle asks again for every card in view, as the store answers per bottle.
        inView_.clear();
    }
    // Set before realize, which passes this path along with each request.
    bottlePath_ = bottlePath;
    realize();
    update();
}

// paintEvent reads the image from the store itself, so repainting the card is enough. Covers for
// games not in the list are ignored.
void SteamGamesSection::coverStored(int64_t appID) {
    if (const int index = indexOf(appID); index >= 0) update(tileRect(static_cast<size_t>(index)));
}

std::vector<SteamGameTile> SteamGamesSection::tiles() const {
    std::vector<SteamGameTile> shown;
    const auto [first, last] = rowsInView();
    for (size_t i = first; i < last; ++i) shown.push_back(tileAt(i));
    return shown;
}

// Also gives nothing for a game that is listed but out of view, so the spinner and the menu are
// placed only on cards in or next to the visible rows.
std::optional<SteamGameTile> SteamGamesSection::tile(int64_t appID) const {
    const int index = indexOf(appID);
    const auto [first, last] = rowsInView();
    if (index < 0 || static_cast<size_t>(index) < first || static_cast<size_t>(index) >= last) return std::nullopt;
    return tileAt(static_cast<size_t>(index));
}

SteamGameTile SteamGamesSection::tileAt(size_t index) const {
    SteamGameTile tile;
    tile.game = games_.at(index);
    tile.rect = tileRect(index);
    // The art is measured from the card's size alone, so the result is then moved to where the
    // card stands.
    const QRectF art = GameCardPainting::artRect(tile.rect.size()).translated(tile.rect.topLeft());
    tile.artRect = art.toRect();
    // The play control is measured differently under the pointer, so the area that takes a click
    // follows the hover state too.
    const bool wide = hover_.isEntered(steamKey(tile.game.appID));
    tile.playRect = GameCardPainting::playControlRect(art, wide, steamPlayLabel());
    tile.menuRect = GameCardPainting::menuButtonRect(art);
    tile.hasImage = covers_ && !covers_->image(tile.game.appID).isNull();
    tile.launching = launchingAppID_ == tile.game.appID;
    tile.blocked = isLaunching_;
    return tile;
}

int SteamGamesSection::indexOf(int64_t appID) const {
    for (size_t i = 0; i < gameCount(); ++i) {
        if (games_.at(i).appID == appID) return static_cast<int>(i);
    }
    return -1;
}

int SteamGamesSection::tileIndexAt(const QPoint& point) const {
    const auto [first, last] = rowsInView();
    for (size_t i = first; i < last; ++i) {
        if (tileRect(i).contains(point)) return static_cast<int>(i);
    }
    return -1;
}

int SteamGamesSection::heightForWidth(int width) const {
    if (empty_) return empty_->sizeHint().expandedTo(empty_->minimumSize()).height();
    return CardGrid::height(gameCount(), width);
}

QSize SteamGamesSection::sizeHint() const { return QSize(600, heightForWidth(600)); }

QScrollArea* SteamGamesSection::scrollArea() const {
    // Found once and remembered. The QPointer empties if the area is destroyed, and the search
    // then runs again.
    if (!area_) {
        for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(w)) {
                area_ = area;
                break;
            }
        }
    }
    return area_;
}

QRect SteamGamesSection::visibleArea() const {
    QScrollArea* area = scrollArea();
    if (!area) return rect();
    QWidget* viewport = area->viewport();
    // The viewport's corner in grid coordinates: with the grid's top 500 pixels above a viewport
    // 400 high, the shown part runs from y = 500 to 899.
    const QRect shown(mapFrom(viewport, viewport->rect().topLeft()), viewport->size());
    return shown.intersected(rect());
}

std::pair<size_t, size_t> SteamGamesSection::rowsInView() const {
    if (games_.empty()) return {0, 0};
    const QRect shown = visibleArea();
    if (shown.isEmpty()) return {0, 0};
    // One row more on each side, so that a short scroll finds its covers asked for.
    return CardGrid::cardsBetween(shown.top(), shown.bottom(), gameCount(), width(), 1);
}

void SteamGamesSection::resizeEvent(QResizeEvent*) {
    if (empty_) empty_->setGeometry(0, 0, width(), empty_->sizeHint().expandedTo(empty_->minimumSize()).height());
    realize();
}

// A move within the scrolled content changes which rows the viewport shows, though the size stays
// the same.
void SteamGamesSection::moveEvent(QMoveEvent*) { realize(); }

// Inside a scroll area the rows coming into view ask for their covers as they scroll in.
void SteamGamesSection::showEvent(QShowEvent*) {
    // A widget can be shown many times; the flag keeps a second connection from running realize
    // twice per scroll step. If no area is found, the next show looks again.
    if (!watchingScroll_) {
        if (QScrollArea* area = scrollArea()) {
            connect(area->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { realize(); });
            watchingScroll_ = true;
        }
    }
    // Coming into view is an appearance: every card in view asks again.
    inView_.clear();
    realize();
}

void SteamGamesSection::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The faces carry the palette's colours (and the disabled group's while disabled).
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::EnabledChange) {
        faces_.drop();
        update();
    }
}

// Brings requests, cached faces and the spinner into line with the rows in view. Clearing inView_
// beforehand makes every card in view count as new.
void SteamGamesSection::realize() {
    const auto [first, last] = rowsInView();
    std::vector<int64_t> seen;
    std::vector<std::string> seenKeys;
    seen.reserve(last - first);
    // Only a shown grid asks: a hidden one (another library on screen) loads nothing.
    const bool asking = covers_ && isVisible();
    for (size_t i = first; i < last; ++i) {
        const int64_t id = games_.at(i).appID;
        seen.push_back(id);
        seenKeys.push_back(steamKey(id));
        // Only cards that have just come in and have no image are requested: if games 1 to 6 were
        // in view and now 4 to 9 are, at most 7, 8 and 9 are asked for.
        if (asking && std::find(inView_.begin(), inView_.end(), id) == inView_.end() && covers_->image(id).isNull()) {
            covers_->load(id, bottlePath_);
        }
    }
    // A hidden grid with a store leaves the old list alone, so cards are not marked as asked for
    // when no request went out.
    if (asking || !covers_) inView_ = std::move(seen);
    faces_.keepFor(seenKeys, keptSteamFaces);
    placeSpinner();
}

void SteamGamesSection::paintEvent(QPaintEvent* event) {
    if (games_.empty()) return;
    QPainter painter(this);
    const QRect dirty = event->rect();
    const auto [first, last] = CardGrid::cardsBetween(dirty.top(), dirty.bottom(), gameCount(), width(), 0);
    const bool focused = hasFocus();
    std::vector<PaintedCard> cards;
    for (size_t i = first; i < last; ++i) {
        const SteamGameTile tile = tileAt(i);
        // The range holds whole rows, so cards beside a narrow dirty area are skipped here.
        if (!tile.rect.intersects(dirty)) continue;
        const std::string key = steamKey(tile.game.appID);
        const QImage cover = covers_ ? covers_->image(tile.game.appID) : QImage();
        cards.push_back(PaintedCard{key, tile.game.title, steamPlayLabel(), cover, tile.rect, tile.playRect, tile.menuRect,
                                    tile.launching, tile.blocked, focused && static_cast<int>(i) == current_,
                                    hover_.progress(key), hover_.isEntered(key)});
    }
    std::vector<std::string> live;
    if (hover_.last()) live.push_back(*hover_.last());
    if (launchingAppID_) live.push_back(steamKey(*launchingAppID_));
    faces_.paint(painter, cards, live, *this);
}

void SteamGamesSection::placeSpinner() {
    // A launching game that is filtered out or scrolled away has no tile, so the spinner hides
    // with its card and returns through a later realize.
    const auto shown = launchingAppID_ ? tile(*launchingAppID_) : std::nullopt;
    if (!shown || empty_) {
        spinner_->hide();
        return;
    }
    // While the game starts the spinner takes its play control's place.
    spinner_->setAccessibleName(QStringLiteral("Starting ") + shown->game.title);
    const QSize side = spinner_->sizeHint();
    // QRectF gives the true middle: 100 pixels from 0 centre on 50, where QRect::center() would
    // round to 49.
    const QPointF centre = QRectF(shown->artRect).center();
    spinner_->setGeometry(QRect(static_cast<int>(centre.x() - side.width() / 2.0), static_cast<int>(centre.y() - side.height() / 2.0),
                                side.width(), side.height()));
    spinner_->show();
}

// Mouse, keyboard, menu and accessibility all come through here, so this one test stops a further
// play request while a launch is under way. The index test covers a game that left the list while
// its menu was open.
void SteamGamesSection::activatePlay(int64_t appID) {
    if (indexOf(appID) < 0 || isLaunching_) return;
    Q_EMIT playRequested(appID);
}

QMenu* SteamGamesSection::menu(int64_t appID) {
    const int index = indexOf(appID);
    if (index < 0) return nullptr;
    delete menu_;
    const SteamGameItem game = games_.at(static_cast<size_t>(index));
    menu_ = new QMenu(this);
    menu_->setAccessibleName(steamMenuName(game.title));
    // The action keeps the app ID and not the index, which could mean another game once the list
    // changes.
    QAction* play = menu_->addAction(steamPlayLabel(), this, [this, id = game.appID] { activatePlay(id); });
    // This state is fixed when the menu is made; activatePlay tests again when the action is
    // chosen.
    play->setEnabled(!isLaunching_);
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("Compatibility settings\u2026"), this,
                     [this, id = game.appID] { Q_EMIT settingsRequested(id); });
    return menu_;
}

void SteamGamesSection::showMenu(int64_t appID) {
    const auto shown = tile(appID);
    if (!shown) return;
    if (QMenu* m = menu(appID)) m->popup(mapToGlobal(shown->menuRect.bottomLeft() + QPoint(0, 4)));
}

void SteamGamesSection::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const int index = tileIndexAt(at);
    // Only the art counts: over the rest of the card the hover is cleared.
    if (index >= 0 && tileAt(static_cast<size_t>(index)).artRect.contains(at)) {
        hover_.set(steamKey(games_.at(static_cast<size_t>(index)).appID));
    } else {
        hover_.set(std::nullopt);
    }
    QWidget::mouseMoveEvent(event);
}

void SteamGamesSection::leaveEvent(QEvent* event) {
    hover_.set(std::nullopt);
    QWidget::leaveEvent(event);
}

void SteamGamesSection::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    pressed_ = tileIndexAt(at);
    if (pressed_ >= 0) {
        // Any button moves the keyboard's place. That may scroll the grid, but the point and the
        // card are both in grid coordinates and still match.
        moveCurrent(pressed_);
        const SteamGameTile shown = tileAt(static_cast<size_t>(pressed_));
        if (event->button() == Qt::LeftButton && shown.menuRect.contains(at)) {
            // The menu opens on the press, so the release that follows must not count as a click
            // on the card.
            pressed_ = -1;
            showMenu(shown.game.appID);
        }
    }
    QWidget::mousePressEvent(event);
}

void SteamGamesSection::mouseReleaseEvent(QMouseEvent* event) {
    // Cleared whatever the outcome, so one press leads to at most one play.
    const int pressed = std::exchange(pressed_, -1);
    const QPoint at = event->position().toPoint();
    if (event->button() == Qt::LeftButton && pressed >= 0 && pressed == tileIndexAt(at)) {
        const SteamGameTile shown = tileAt(static_cast<size_t>(pressed));
        // On the starting card the spinner stands over the play control; other blocked cards are
        // refused in activatePlay.
        if (!shown.launching && shown.playRect.contains(at)) activatePlay(shown.game.appID);
    }
    QWidget::mouseReleaseEvent(event);
}

void SteamGamesSection::moveCurrent(int to) {
    if (games_.empty()) return;
    current_ = std::clamp(to, 0, static_cast<int>(games_.size()) - 1);
    const QRect rect = tileRect(static_cast<size_t>(current_));
    if (QScrollArea* area = scrollArea(); area && area->widget()) {
        const QPoint inContent = mapTo(area->widget(), rect.center());
        // Half the card plus 8 as margins around its centre brings the whole card in: one 200 wide
        // centred on x = 300 asks for 192 to 408.
        area->ensureVisible(inContent.x(), inContent.y(), rect.width() / 2 + 8, rect.height() / 2 + 8);
    }
    update();
    if (QAccessible::isActive()) {
        QAccessibleEvent focus(this, QAccessible::Focus);
        // Child numbers count from the first card in range after the scroll above: if the range
        // starts at card 8, card 12 is child 4.
        focus.setChild(current_ - static_cast<int>(rowsInView().first));
        QAccessible::updateAccessibility(&focus);
    }
}

void SteamGamesSection::keyPressEvent(QKeyEvent* event) {
    const PaintedGridPosition position{static_cast<int>(games_.size()), current_, gridColumns(width()).first};
    const PaintedGridKeySteps steps{[this](int to) { moveCurrent(to); },
                                    [this] { activatePlay(games_.at(static_cast<size_t>(current_)).appID); },
                                    [this] { showMenu(games_.at(static_cast<size_t>(current_)).appID); }};
    if (!pressPaintedGridKey(*event, position, PaintedGridHomeAndEnd::jump, steps)) QWidget::keyPressEvent(event);
}

void SteamGamesSection::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    // Moving to the same card scrolls it into view, draws its focus mark and announces it.
    moveCurrent(current_);
}

void SteamGamesSection::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // The focus mark depends on hasFocus(), so it disappears only with a repaint.
    update();
}

bool SteamGamesSection::event(QEvent* event) {
    // The cards are not widgets with tips of their own, so the grid finds the card under the point
    // and answers for it.
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    auto* help = static_cast<QHelpEvent*>(event);
    std::optional<PaintedTileTips> tips;
    if (const int index = tileIndexAt(help->pos()); index >= 0) {
        const SteamGameTile shown = tileAt(static_cast<size_t>(index));
        tips = PaintedTileTips{shown.playRect, steamPlayLabel() + QLatin1Char(' ') + shown.game.title, !shown.launching,
                               shown.menuRect, steamMenuName(shown.game.title)};
    }
    showPaintedTileTip(*this, *help, tips);
    return true;
}

}  // namespace kw::app
