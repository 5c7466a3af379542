/*
 * Gives assistive technology a tree of the tiles that a grid paints without widgets. The grid's
 * interface is a list whose children are the drawn tiles, followed by its child widgets where
 * listsWidgets() says so; it makes a tile's interface on first request and keeps it by key. A tile
 * interface stores its key, not its facts, and asks the shared PaintedGridTiles again at each
 * question, so its answers follow the grid's present state. A registry joins widget class names to
 * makers, which the factory calls when Qt asks for an interface.
 */
#include "GameLibraryGrid/PaintedGridAccessible.hpp"

#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <utility>

namespace kw::app {

// PaintedTileAccessible

template <typename Key>
PaintedTileAccessible<Key>::PaintedTileAccessible(QWidget* grid, std::shared_ptr<PaintedGridTiles<Key>> tiles, Key key)
    : grid_(grid), tiles_(std::move(tiles)), key_(std::move(key)) {}

// The one way to a tile's title, labels and rectangle. When it gives nothing, isValid() is false
// and the text, rectangle and action names come back empty.
template <typename Key>
std::optional<PaintedTileFacts> PaintedTileAccessible<Key>::facts() const {
    // The grid's tiles answer only while the grid lives; a tile interface can outlive it.
    if (!grid_) return std::nullopt;
    return tiles_->drawnTile(key_);
}

template <typename Key>
bool PaintedTileAccessible<Key>::isValid() const {
    return facts().has_value();
}

template <typename Key>
QWindow* PaintedTileAccessible<Key>::window() const {
    return grid_ ? grid_->window()->windowHandle() : nullptr;
}

template <typename Key>
QAccessibleInterface* PaintedTileAccessible<Key>::parent() const {
    return grid_ ? QAccessible::queryAccessibleInterface(grid_.data()) : nullptr;
}

template <typename Key>
QString PaintedTileAccessible<Key>::text(QAccessible::Text kind) const {
    const auto tile = facts();
    if (!tile) return {};
    if (kind == QAccessible::Name) return tile->title;
    if (kind == QAccessible::Help) return tile->playLabel + QLatin1Char(' ') + tile->title;
    return {};
}

template <typename Key>
QRect PaintedTileAccessible<Key>::rect() const {
    const auto tile = facts();
    if (!tile) return {};
    return QRect(grid_->mapToGlobal(tile->rect.topLeft()), tile->rect.size());
}

// Focus needs both the current key and a grid with keyboard focus, while selection follows the
// current key alone and so remains when focus goes elsewhere.
template <typename Key>
QAccessible::State PaintedTileAccessible<Key>::state() const {
    QAccessible::State state;
    state.focusable = true;
    state.selectable = true;
    if (!grid_) return state;
    const bool isCurrent = tiles_->currentKey() == key_;
    state.focused = isCurrent && grid_->hasFocus();
    state.selected = isCurrent;
    return state;
}

template <typename Key>
void* PaintedTileAccessible<Key>::interface_cast(QAccessible::InterfaceType type) {
    // The cast to the action base must come before the result becomes a void pointer: with several
    // bases its address may differ from this, and Qt casts the pointer straight back to that type.
    return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
}

template <typename Key>
QStringList PaintedTileAccessible<Key>::actionNames() const {
    const auto tile = facts();
    if (!tile) return {};
    QStringList names;
    if (tile->canPlay) names << pressAction();
    names << showMenuAction();
    return names;
}

template <typename Key>
QString PaintedTileAccessible<Key>::localizedActionName(const QString& name) const {
    const auto tile = facts();
    if (!tile) return {};
    if (name == pressAction()) return tile->playLabel;
    if (name == showMenuAction()) return QStringLiteral("Settings for ") + tile->title;
    return {};
}

// Names other than press and show menu do nothing. The grid is checked first because the tiles
// answer only while it lives.
template <typename Key>
void PaintedTileAccessible<Key>::doAction(const QString& name) {
    if (!grid_) return;
    if (name == pressAction()) tiles_->play(key_);
    if (name == showMenuAction()) tiles_->showMenu(key_);
}

// PaintedGridAccessible

template <typename Key>
PaintedGridAccessible<Key>::PaintedGridAccessible(QWidget* grid, std::shared_ptr<PaintedGridTiles<Key>> tiles,
                                                  PaintedGridChildren children)
    : QAccessibleWidget(grid, QAccessible::List), tiles_(std::move(tiles)), children_(children) {}

// Registration handed the tile interfaces to QAccessible, so they are deleted through their ids
// rather than directly.
template <typename Key>
PaintedGridAccessible<Key>::~PaintedGridAccessible() {
    for (const auto& [key, handle] : interfaces_) QAccessible::deleteAccessibleInterface(handle);
}

// Tiles come first and widgets after them, an order that child() and indexOfChild() share. With 12
// tiles, index 12 is the first child widget, where widgets are listed.
template <typename Key>
int PaintedGridAccessible<Key>::childCount() const {
    const int tiles = static_cast<int>(tiles_->drawnTiles().size());
    return listsWidgets() ? tiles + QAccessibleWidget::childCount() : tiles;
}

template <typename Key>
QAccessibleInterface* PaintedGridAccessible<Key>::child(int index) const {
    const auto tiles = tiles_->drawnTiles();
    if (index < 0) return nullptr;
    if (index < static_cast<int>(tiles.size())) return tile(tiles[static_cast<size_t>(index)].key);
    return listsWidgets() ? QAccessibleWidget::child(index - static_cast<int>(tiles.size())) : nullptr;
}

// Comparing pointers works because tile() returns the same interface for a key each time. The
// search also makes interfaces for the tiles it passes that have none yet.
template <typename Key>
int PaintedGridAccessible<Key>::indexOfChild(const QAccessibleInterface* child) const {
    const auto tiles = tiles_->drawnTiles();
    for (size_t i = 0; i < tiles.size(); ++i) {
        if (tile(tiles[i].key) == child) return static_cast<int>(i);
    }
    if (!listsWidgets()) return -1;
    const int widget = QAccessibleWidget::indexOfChild(child);
    return widget < 0 ? -1 : widget + static_cast<int>(tiles.size());
}

template <typename Key>
QAccessibleInterface* PaintedGridAccessible<Key>::childAt(int x, int y) const {
    // Qt asks in screen coordinates, while the tiles' rectangles are in the grid's own. Tiles are
    // tried before widgets, so a tile wins where the two overlap.
    const QPoint point = widget()->mapFromGlobal(QPoint(x, y));
    for (const PaintedTileSpot<Key>& spot : tiles_->drawnTiles()) {
        if (spot.rect.contains(point)) return tile(spot.key);
    }
    return listsWidgets() ? QAccessibleWidget::childAt(x, y) : nullptr;
}

// Null when the grid lacks focus, when there is no current key, or when the current tile is not
// among those drawn.
template <typename Key>
QAccessibleInterface* PaintedGridAccessible<Key>::focusChild() const {
    if (!widget()->hasFocus()) return nullptr;
    const auto current = tiles_->currentKey();
    if (!current || !tiles_->drawnTile(*current)) return nullptr;
    return tile(*current);
}

// Makes the interface on first request and keeps its id until the grid's interface is destroyed,
// even if the tile stops being drawn. A tile drawn again under the same key thus has the same
// interface.
template <typename Key>
QAccessibleInterface* PaintedGridAccessible<Key>::tile(const Key& key) const {
    auto found = interfaces_.find(key);
    if (found == interfaces_.end()) {
        auto* made = new PaintedTileAccessible<Key>(widget(), tiles_, key);
        found = interfaces_.emplace(key, QAccessible::registerAccessibleInterface(made)).first;
    }
    return QAccessible::accessibleInterface(found->second);
}

// The template bodies are in this source file, so the key types in use are instantiated here;
// another key type needs its own pair of lines or it will not link.
template class PaintedTileAccessible<std::int64_t>;
template class PaintedTileAccessible<std::string>;
template class PaintedGridAccessible<std::int64_t>;
template class PaintedGridAccessible<std::string>;

// The factory

namespace {

// A static inside the function is built at the first call, so registration works even during
// static initialisation.
std::vector<std::pair<QString, PaintedGridAccessibleMaker>>& paintedGridMakers() {
    static std::vector<std::pair<QString, PaintedGridAccessibleMaker>> makers;
    return makers;
}

QAccessibleInterface* paintedGridAccessibleFactory(const QString& className, QObject* object) {
    // The cast below relies on this check. Null, here or for an unregistered name, leaves the
    // object to Qt's other factories.
    if (!object || !object->isWidgetType()) return nullptr;
    for (const auto& [name, make] : paintedGridMakers()) {
        if (name == className) return make(static_cast<QWidget*>(object));
    }
    return nullptr;
}

}  // namespace

// Qt gets one factory, installed at the first registration while the list is still empty. The
// first maker for a class name stays; registering that name again changes nothing.
void installPaintedGridAccessible(const QString& className, PaintedGridAccessibleMaker make) {
    auto& makers = paintedGridMakers();
    if (makers.empty()) QAccessible::installFactory(paintedGridAccessibleFactory);
    const bool known = std::any_of(makers.begin(), makers.end(), [&](const auto& entry) { return entry.first == className; });
    if (!known) makers.emplace_back(className, make);
}

}  // namespace kw::app
