#pragma once

// Assistive technology for a grid whose tiles are painted rather than widgets: the grid is a list,
// each tile an item named by its title, with "press" (the play control, while play is possible)
// and "show menu" (its "…" menu) as actions. The grid says what it draws through
// `PaintedGridTiles`; the tiles are keyed by what identifies a game in that grid.

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QRect>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw::app {

// One drawn tile as assistive technology reads it.
struct PaintedTileFacts {
    QString title;
    QString playLabel;     // the play control's label: the name of "press", and the help text's start
    QRect rect;            // in the grid
    bool canPlay = true;   // whether "press" is offered
};

template <typename Key>
struct PaintedTileSpot {
    Key key;
    QRect rect;  // in the grid
};

// What a painted grid tells its accessible. It is only asked while the grid widget lives.
template <typename Key>
class PaintedGridTiles {
public:
    virtual ~PaintedGridTiles() = default;
    // The tiles drawn now, in order.
    virtual std::vector<PaintedTileSpot<Key>> drawnTiles() const = 0;
    // The tile drawn for this key now, if any.
    virtual std::optional<PaintedTileFacts> drawnTile(const Key& key) const = 0;
    // The game the keyboard is on, whether drawn or not.
    virtual std::optional<Key> currentKey() const = 0;
    virtual void play(const Key& key) = 0;
    virtual void showMenu(const Key& key) = 0;
};

// Whether the grid's own child widgets (an empty state, a spinner) are listed after its tiles.
enum class PaintedGridChildren { tilesOnly, tilesThenWidgets };

template <typename Key>
class PaintedTileAccessible final : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PaintedTileAccessible(QWidget* grid, std::shared_ptr<PaintedGridTiles<Key>> tiles, Key key);

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;

    QStringList actionNames() const override;
    QString localizedActionName(const QString& name) const override;
    QString localizedActionDescription(const QString& name) const override { return localizedActionName(name); }
    void doAction(const QString& name) override;
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    std::optional<PaintedTileFacts> facts() const;

    QPointer<QWidget> grid_;
    std::shared_ptr<PaintedGridTiles<Key>> tiles_;
    Key key_;
};

template <typename Key>
class PaintedGridAccessible final : public QAccessibleWidget {
public:
    PaintedGridAccessible(QWidget* grid, std::shared_ptr<PaintedGridTiles<Key>> tiles, PaintedGridChildren children);
    ~PaintedGridAccessible() override;

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QAccessibleInterface* focusChild() const override;

private:
    bool listsWidgets() const { return children_ == PaintedGridChildren::tilesThenWidgets; }
    // One interface a key for the accessible's life, so that a tile keeps its identity while
    // the grid scrolls or lays out again.
    QAccessibleInterface* tile(const Key& key) const;

    std::shared_ptr<PaintedGridTiles<Key>> tiles_;
    PaintedGridChildren children_;
    mutable std::map<Key, QAccessible::Id> interfaces_;
};

extern template class PaintedTileAccessible<std::int64_t>;
extern template class PaintedTileAccessible<std::string>;
extern template class PaintedGridAccessible<std::int64_t>;
extern template class PaintedGridAccessible<std::string>;

// Builds the accessible of a grid widget of the class it was installed for.
using PaintedGridAccessibleMaker = QAccessibleInterface* (*)(QWidget* grid);

// Has assistive technology see each widget of this class (its qualified class name, as its
// meta-object gives it) through what `make` builds. A class installed before keeps its maker.
// Call on the GUI thread.
void installPaintedGridAccessible(const QString& className, PaintedGridAccessibleMaker make);

}  // namespace kw::app
