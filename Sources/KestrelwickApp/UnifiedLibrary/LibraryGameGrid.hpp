#pragma once

// The unified library's game grid: one list view in icon mode over a list model of the visible
// games, its tiles painted by a delegate (the game's landscape picture and its title), so a
// library of thousands of games makes no widget per tile. A tile's picture is asked for when the
// tile is first painted, that is when it comes into view. GUI thread.

#include "LibraryLandscapeArtwork/LandscapeGameArt.hpp"
#include "UnifiedLibraryModel/LibraryOffer.hpp"

#include <QAbstractListModel>
#include <QListView>
#include <QPointer>
#include <QStyledItemDelegate>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kw::app {

class GameArtworkStore;
class LibraryLandscapeArtwork;

class LibraryGameListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { gameIDRole = Qt::UserRole + 1 };
    using QAbstractListModel::QAbstractListModel;

    // Lists the games of `all` at `rows`, in that order; the list is shared, not copied, so a
    // search that changes only the rows copies no game. The same games in the same order only
    // repaint.
    void setGames(std::shared_ptr<const std::vector<UnifiedGame>> all, std::vector<std::size_t> rows);
    // Lists every game of `games`.
    void setGames(std::vector<UnifiedGame> games);
    // The listed games, copied.
    std::vector<UnifiedGame> games() const;
    // The game of `row`, or null.
    const UnifiedGame* game(int row) const;
    int indexOfGame(const std::string& id) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: the title; accessible text: "Details for " and the title; gameIDRole: the id.
    QVariant data(const QModelIndex& index, int role) const override;

private:
    std::shared_ptr<const std::vector<UnifiedGame>> all_ = std::make_shared<const std::vector<UnifiedGame>>();
    std::vector<std::size_t> rows_;
};

// What the tiles paint with: the shared picture stores and the application state's context.
struct LibraryTileArt {
    QPointer<LibraryLandscapeArtwork> landscapes;
    QPointer<GameArtworkStore> covers;
    std::function<LandscapeArtContext()> context;
};

class LibraryGameGrid : public QListView {
    Q_OBJECT
public:
    static constexpr int minimumColumn = 174;
    static constexpr int maximumColumn = 280;
    static constexpr int columnGap = 20;
    static constexpr int rowGap = 25;
    static constexpr int sideMargin = 28;

    struct Columns {
        int count = 1;
        int width = minimumColumn;
    };
    // As many columns of at least 174 as fit in `width` between the side margins with 20
    // between them, each widened up to 280.
    static Columns columnsFor(int width);

    LibraryGameGrid(LibraryTileArt art, QWidget* parent = nullptr);

    LibraryGameListModel& games() { return model_; }
    const LibraryTileArt& art() const { return art_; }
    // The stores the tiles paint from (none: placeholders); tiles repaint as pictures arrive.
    void setArt(LibraryTileArt art);
    void setGames(std::shared_ptr<const std::vector<UnifiedGame>> all, std::vector<std::size_t> rows);
    void setGames(std::vector<UnifiedGame> games);
    Columns columns() const { return columns_; }
    // The tile's rectangle in the viewport (the picture and the title, without the gaps).
    QRect tileRect(int row) const;

Q_SIGNALS:
    // A tile was clicked, or Return or Space pressed on the current one.
    void gameChosen(const QString& id);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    void relayout();

    LibraryGameListModel model_;
    LibraryTileArt art_;
    std::vector<QMetaObject::Connection> artConnections_;
    Columns columns_;
};

}  // namespace kw::app
