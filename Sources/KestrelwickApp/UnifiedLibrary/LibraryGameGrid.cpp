/*
 * Shows the visible games as a grid of painted tiles and reports the one the user chooses. The
 * list model holds a shared list of games plus the row numbers to show; the delegate reads a game
 * from it by row, asks the picture stores for its art while painting, and takes the tile size from
 * the grid's current columns. relayout works those columns out again whenever the view or its
 * viewport changes size. A picture that arrives later only repaints the viewport, and the next
 * paint picks it up.
 */
#include "UnifiedLibrary/LibraryGameGrid.hpp"

#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "LibraryLandscapeArtwork/LibraryLandscapeArtwork.hpp"

#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace kw::app {

namespace {

constexpr int gridTitleGap = 9;
constexpr int gridTitleHeight = 18;

// A 16:9 picture, the gap and the title line. A column 234 wide gives 234 * 9 / 16 = 131 in whole
// numbers, plus 9 and 18, so 158.
int tileHeightFor(int columnWidth) { return columnWidth * 9 / 16 + gridTitleGap + gridTitleHeight; }

// Paints a tile: the first offer's picture (left out for a game without offers) over the title.
class LibraryTileDelegate : public QStyledItemDelegate {
public:
    explicit LibraryTileDelegate(LibraryGameGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

    // The whole grid cell, gaps included, so the view places tiles at its cells' corners.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return grid_->gridSize(); }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const UnifiedGame* shown = grid_->games().game(index.row());
        if (shown == nullptr) return;
        const UnifiedGame& game = *shown;
        const int width = grid_->columns().width;
        const QRect tile(option.rect.topLeft(), QSize(width, tileHeightFor(width)));
        // The view uses one painter for its tiles, so the font, pen, brush and hint set here must
        // not leak into the next one. The early return above comes before this save, which keeps
        // it paired with the restore.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // A game without offers has no picture, and its title moves up to the top of the tile.
        int titleTop = tile.top();
        if (!game.offers.empty()) {
            const LibraryTileArt& art_ = grid_->art();
            const LibraryOffer& offer = game.offers.front();
            const LandscapeArtContext context = art_.context ? art_.context() : LandscapeArtContext{};
            // Painting means the tile is in view: its picture is asked for now (once per offer).
            LandscapeGameArt::askStores(offer, art_.landscapes.data(), art_.covers.data(), context);
            const QRectF box(tile.left(), tile.top(), width, width * 9.0 / 16.0);
            LandscapeGameArt::paintPicture(
                *painter, box, LandscapeGameArt::chosenImage(offer, art_.landscapes.data(), art_.covers.data(), context),
                grid_);
            titleTop = static_cast<int>(box.bottom()) + gridTitleGap;
        }
        painter->setFont(DesignFonts::system(13, QFont::Medium));
        painter->setPen(DS::ink.resolved(grid_));
        const QRect titleRect(tile.left(), titleTop, width, gridTitleHeight);
        const QString title = QString::fromStdString(game.title);
        painter->drawText(titleRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          painter->fontMetrics().elidedText(title, Qt::ElideRight, width));
        if ((option.state & QStyle::State_HasFocus) && grid_->hasFocus()) {
            QPen ring(DS::halvineFlat.resolved(grid_), 2);
            painter->setPen(ring);
            painter->setBrush(Qt::NoBrush);
            painter->drawRoundedRect(QRectF(tile).adjusted(-3, -3, 3, 3), 12, 12);
        }
        painter->restore();
    }

private:
    LibraryGameGrid* grid_;
};

}  // namespace

// Picks the cheapest update that is still correct: nothing for the same list and rows, dataChanged
// when the same ids stand in the same order, a reset otherwise. A reset makes the view drop its
// current index, so the second path matters for frequent publishes. Each entry of `rows` must be a
// valid index into `all`; they are not checked here. A null list is taken as an empty one, so
// `rows` must then be empty too.
void LibraryGameListModel::setGames(std::shared_ptr<const std::vector<UnifiedGame>> all, std::vector<std::size_t> rows) {
    if (!all) all = std::make_shared<const std::vector<UnifiedGame>>();
    if (all == all_ && rows == rows_) return;
    const auto sameRows = [&] {
        if (rows.size() != rows_.size()) return false;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if ((*all)[rows[i]].id != (*all_)[rows_[i]].id) return false;
        }
        return true;
    };
    if (sameRows()) {
        // The games are compared before the members are replaced, since both lists are needed for
        // it, and the signal goes out after, so a view that reads back at once gets the new games.
        // With no rows the loop never runs, and no signal is sent for an empty range.
        bool changed = false;
        if (all != all_) {
            for (std::size_t i = 0; i < rows.size() && !changed; ++i) changed = (*all)[rows[i]] != (*all_)[rows_[i]];
        }
        all_ = std::move(all);
        rows_ = std::move(rows);
        if (changed) Q_EMIT dataChanged(index(0), index(static_cast<int>(rows_.size()) - 1));
        return;
    }
    beginResetModel();
    all_ = std::move(all);
    rows_ = std::move(rows);
    endResetModel();
}

void LibraryGameListModel::setGames(std::vector<UnifiedGame> games) {
    // Counted before `games` is moved away below.
    std::vector<std::size_t> rows(games.size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    setGames(std::make_shared<const std::vector<UnifiedGame>>(std::move(games)), std::move(rows));
}

std::vector<UnifiedGame> LibraryGameListModel::games() const {
    std::vector<UnifiedGame> listed;
    listed.reserve(rows_.size());
    for (std::size_t row : rows_) listed.push_back((*all_)[row]);
    return listed;
}

const UnifiedGame* LibraryGameListModel::game(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return nullptr;
    // The pointer leads into the shared list and may dangle once setGames replaces that list, so
    // it is for immediate use.
    return &(*all_)[rows_[static_cast<std::size_t>(row)]];
}

int LibraryGameListModel::indexOfGame(const std::string& id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if ((*all_)[rows_[i]].id == id) return static_cast<int>(i);
    }
    return -1;
}

int LibraryGameListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: a valid parent is itself a game and has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant LibraryGameListModel::data(const QModelIndex& index, int role) const {
    const UnifiedGame* shown = index.isValid() ? game(index.row()) : nullptr;
    if (shown == nullptr) return {};
    switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(shown->title);
        case Qt::AccessibleTextRole: return QStringLiteral("Details for ") + QString::fromStdString(shown->title);
        case gameIDRole: return QString::fromStdString(shown->id);
        default: return {};
    }
}

// Each column costs its width plus one gap, except that the last needs no gap, hence the added
// columnGap in the division. Width 800 leaves 744 between the margins: 764 / 194 gives 3 columns,
// and (744 - 40) / 3 makes each 234 wide. A width of 100 still gives one column of 174, wider than
// the space. The upper limit only takes effect with a single column, as a second one fits before
// two could grow past 280.
LibraryGameGrid::Columns LibraryGameGrid::columnsFor(int width) {
    const int available = std::max(0, width - 2 * sideMargin);
    Columns columns;
    columns.count = std::max(1, (available + columnGap) / (minimumColumn + columnGap));
    const int each = (available - columnGap * (columns.count - 1)) / columns.count;
    columns.width = std::clamp(each, minimumColumn, maximumColumn);
    return columns;
}

LibraryGameGrid::LibraryGameGrid(LibraryTileArt art, QWidget* parent) : QListView(parent) {
    setAccessibleName(QStringLiteral("Games"));
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useDesignScrollBars(*this);
    setFrameShape(QFrame::NoFrame);
    setMouseTracking(false);
    setSpacing(0);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // 28 at each side: the last column's 20 of grid gap lies inside the viewport, so the margin
    // on the right is the rest.
    setViewportMargins(sideMargin, 0, sideMargin - columnGap, 0);
    setModel(&model_);
    // The grid is the delegate's parent and deletes it; the view itself does not take ownership.
    setItemDelegate(new LibraryTileDelegate(this));
    setArt(std::move(art));
    verticalScrollBar()->setSingleStep(24);
    connect(this, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid()) Q_EMIT gameChosen(index.data(LibraryGameListModel::gameIDRole).toString());
    });
    // Comes last because it depends on the scroll bar policies and viewport margins set above. It
    // also gives the grid its first valid cell size, which the delegate returns as its size hint.
    relayout();
}

void LibraryGameGrid::setArt(LibraryTileArt art) {
    // Without this, a store replaced here would go on repainting the grid, and setting the same
    // store twice would repaint it twice per picture.
    for (const auto& connection : artConnections_) disconnect(connection);
    artConnections_.clear();
    art_ = std::move(art);
    const auto repaint = [this] { viewport()->update(); };
    if (art_.landscapes) artConnections_.push_back(connect(art_.landscapes, &LibraryLandscapeArtwork::imageStored, this, repaint));
    if (art_.covers) {
        artConnections_.push_back(connect(art_.covers, &GameArtworkStore::imageStored, this, repaint));
        artConnections_.push_back(connect(art_.covers, &GameArtworkStore::titleImageStored, this, repaint));
    }
    viewport()->update();
}

void LibraryGameGrid::setGames(std::vector<UnifiedGame> games) {
    std::vector<std::size_t> rows(games.size());
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i] = i;
    setGames(std::make_shared<const std::vector<UnifiedGame>>(std::move(games)), std::move(rows));
}

void LibraryGameGrid::setGames(std::shared_ptr<const std::vector<UnifiedGame>> all, std::vector<std::size_t> rows) {
    // The keyboard's place stays on its game when the list changes around it.
    std::string current;
    // The id is copied, not pointed to, because the model may release the old list in the next
    // step.
    if (const UnifiedGame* game = model_.game(currentIndex().isValid() ? currentIndex().row() : -1)) current = game->id;
    model_.setGames(std::move(all), std::move(rows));
    if (!current.empty() && (!currentIndex().isValid() ||
                             currentIndex().data(LibraryGameListModel::gameIDRole).toString().toStdString() != current)) {
        // After a reset the current index is gone and is found again by id. A game that is no
        // longer listed gives -1, and the grid is left without a current tile.
        const int row = model_.indexOfGame(current);
        if (row >= 0) setCurrentIndex(model_.index(row));
    }
}

QRect LibraryGameGrid::tileRect(int row) const {
    // Only the corner of the cell is used, as the cell includes the column and row gaps.
    const QRect cell = visualRect(model_.index(row));
    return {cell.topLeft(), QSize(columns_.width, tileHeightFor(columns_.width))};
}

void LibraryGameGrid::relayout() {
    // The width the view lays its rows out in: the viewport without scroll bars, less the scroll
    // bar's extent, which an as-needed bar always keeps free in a wrapping left-to-right flow;
    // with the side margins given back (the last column's gap lies inside) and a pixel of slack.
    const int reserved = verticalScrollBar()->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, verticalScrollBar());
    const int layoutWidth = maximumViewportSize().width() - reserved;
    // columnsFor takes the side margins off again, so layoutWidth - 21 is left for columns. A
    // layout width of 783 leaves 762: 4 columns of 175, whose cells of 195 take 780 and fit. Were
    // they to exceed the layout width, the view would wrap the last column to the next row.
    const Columns columns = columnsFor(layoutWidth + 2 * sideMargin - columnGap - 1);
    // Setting the grid size lays the items out again, which can show or hide the scroll bar and
    // resize the viewport, leading back here. The width above does not depend on whether the bar
    // is showing, so the second pass finds the same columns and stops. The validity test lets the
    // first call through even when the result equals the default columns.
    if (columns.count == columns_.count && columns.width == columns_.width && gridSize().isValid()) return;
    columns_ = columns;
    setGridSize(QSize(columns_.width + columnGap, tileHeightFor(columns_.width) + rowGap));
}

void LibraryGameGrid::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    relayout();
}

bool LibraryGameGrid::viewportEvent(QEvent* event) {
    // The viewport also narrows when the scroll bar appears, without the view being resized.
    if (event->type() == QEvent::Resize) relayout();
    return QListView::viewportEvent(event);
}

void LibraryGameGrid::keyPressEvent(QKeyEvent* event) {
    // With a modifier held, or with no current tile, the key goes on to the list view's own
    // handling.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Space) &&
        event->modifiers() == Qt::NoModifier) {
        if (currentIndex().isValid()) {
            Q_EMIT gameChosen(currentIndex().data(LibraryGameListModel::gameIDRole).toString());
            event->accept();
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void LibraryGameGrid::focusInEvent(QFocusEvent* event) {
    // Arriving by Tab lands on a tile, so arrows and Return act at once.
    if (!currentIndex().isValid() && model_.rowCount() > 0) setCurrentIndex(model_.index(0));
    QListView::focusInEvent(event);
}

}  // namespace kw::app
