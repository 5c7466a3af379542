#include "Settings/ManagedGameLibrary.hpp"

#include "DesignSystem/SymbolView.hpp"
#include "Settings/LibraryStatusViews.hpp"
#include "Settings/ManagedGameArtwork.hpp"
#include "State/AppState.hpp"

#include <QBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>

#include <algorithm>

namespace kw::app {

namespace {

constexpr int tileMinimumWidth = 184;
constexpr int tileMaximumWidth = 260;
constexpr int tileColumnSpacing = 22;
constexpr int tileRowSpacing = 26;

QString libraryText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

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

ManagedGameLibrary::ManagedGameLibrary(LauncherSheetModel& model, AppState& state, ManagedGameArtwork& artwork,
                                       std::optional<LauncherEntry> entry, QString search, QWidget* parent)
    : QWidget(parent), model_(model), state_(state), artwork_(artwork), entry_(std::move(entry)), search_(std::move(search)) {
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(18);
    loading_ = new Spinner(20, this);
    loading_->setAccessibleName(QStringLiteral("Loading games"));
    loading_->setMinimumHeight(280);
    column_->addWidget(loading_, 0, Qt::AlignHCenter);
    grid_ = new ManagedGameGrid(model_, state_, artwork_, this);
    column_->addWidget(grid_);
    column_->addStretch(1);
    connect(&model_, &LauncherSheetModel::changed, this, [this] { refresh(); });
    refresh();
}

void ManagedGameLibrary::setInput(std::optional<LauncherEntry> entry, QString search) {
    entry_ = std::move(entry);
    search_ = std::move(search);
    refresh();
}

void ManagedGameLibrary::refresh() {
    const LauncherLibrary& library = model_.library();
    // The banner: the launcher's last scan reported problems.
    std::optional<std::vector<std::string>> issues;
    if (entry_) {
        if (auto found = library.libraryIssues.find(entry_->id); found != library.libraryIssues.end() && !found->second.empty()) {
            issues = found->second;
        }
    }
    QString key;
    if (issues) {
        QStringList lines;
        for (const auto& issue : *issues) lines << libraryText(issue);
        key = libraryText(entry_->name) + QChar(0) + lines.join(QChar('\n'));
    }
    if (key != bannerKey_) {
        delete banner_;
        banner_ = nullptr;
        bannerKey_ = key;
        if (issues) {
            QStringList lines;
            for (const auto& issue : *issues) lines << libraryText(issue);
            QPointer<ManagedGameLibrary> self(this);
            banner_ = new LibraryReadStatus(QStringLiteral("Couldn't refresh ") + libraryText(entry_->name),
                                            lines.join(QChar('\n')), library.libraryRefreshing,
                                            [self] {
                                                if (self) self->model_.refresh();
                                            },
                                            this);
            column_->insertWidget(0, banner_);
        }
    }
    if (banner_) banner_->setRefreshing(library.libraryRefreshing);

    const std::vector<LauncherGame> shown = games(library, entry_, search_);
    Content content = Content::none;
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
    const bool emptyChanged = content == Content::empty && (!empty_ || empty_->searching() != searching);
    if (content != Content::empty || emptyChanged) {
        delete empty_;
        empty_ = nullptr;
    }
    if (emptyChanged) {
        empty_ = searching ? new LibraryEmptyState(QStringLiteral("No results"), true, this)
                           : new LibraryEmptyState(QStringLiteral("No installed games"), false, this);
        column_->insertWidget(column_->indexOf(grid_), empty_);
    }
    content_ = content;
    loading_->setVisible(content == Content::loading);
    grid_->setVisible(content == Content::grid);
    grid_->setGames(content == Content::grid ? shown : std::vector<LauncherGame>{}, entry_);
}

ManagedGameGrid::ManagedGameGrid(LauncherSheetModel& model, AppState& state, ManagedGameArtwork& artwork, QWidget* parent)
    : QWidget(parent), model_(model), state_(state), artwork_(artwork), bottlePath_(state.runtimeFacts().bottlePath) {
    setAccessibleName(QStringLiteral("Games"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    connect(&model_, &LauncherSheetModel::changed, this, [this] { refreshLaunchState(); });
    connect(&artwork_, &ManagedGameArtwork::changed, this, [this] { refreshArtwork(false); });
    connect(&state_, &AppState::runtimeFactsChanged, this, [this] {
        // A new main bottle path asks the store again for every tile in view.
        if (state_.runtimeFacts().bottlePath == bottlePath_) return;
        bottlePath_ = state_.runtimeFacts().bottlePath;
        refreshArtwork(true);
    });
    connect(&state_, &AppState::steamChanged, this, [this] { refreshArtwork(false); });
}

int ManagedGameGrid::columns() const {
    const int available = std::max(width(), tileMinimumWidth);
    return std::max(1, (available + tileColumnSpacing) / (tileMinimumWidth + tileColumnSpacing));
}

int ManagedGameGrid::heightForWidth(int width) const {
    const int available = std::max(width, tileMinimumWidth);
    const int columns = std::max(1, (available + tileColumnSpacing) / (tileMinimumWidth + tileColumnSpacing));
    const int rows = (static_cast<int>(games_.size()) + columns - 1) / columns;
    return rows == 0 ? 0 : rows * ManagedGameCard::tileHeight + (rows - 1) * tileRowSpacing;
}

QSize ManagedGameGrid::sizeHint() const { return {tileMaximumWidth * 3, heightForWidth(width())}; }

void ManagedGameGrid::setGames(std::vector<LauncherGame> games, std::optional<LauncherEntry> entry) {
    const bool sameEntry = entry_.has_value() == entry.has_value() && (!entry || entry_->id == entry->id);
    const bool sameGames = sameEntry && games == games_ && (!entry || entry_->games == entry->games);
    entry_ = std::move(entry);
    if (sameGames) {
        refreshLaunchState();
        return;
    }
    games_ = std::move(games);
    // Tiles are remade for the new list: their menus depend on the record as well.
    for (auto& [id, tile] : tiles_) delete tile;
    tiles_.clear();
    setMinimumHeight(heightForWidth(width()));
    updateGeometry();
    realize();
}

ManagedGameCard* ManagedGameGrid::tile(const std::string& gameID) const {
    auto found = tiles_.find(gameID);
    return found == tiles_.end() ? nullptr : found->second;
}

void ManagedGameGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    setMinimumHeight(heightForWidth(width()));
    realize();
}

void ManagedGameGrid::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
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

void ManagedGameGrid::realize() {
    if (games_.empty() || !isVisible()) {
        for (auto& [id, tile] : tiles_) delete tile;
        tiles_.clear();
        return;
    }
    const int columns = this->columns();
    const int tileWidth =
        std::min(tileMaximumWidth, (width() - tileColumnSpacing * (columns - 1)) / columns);
    const QRect seen = visibleRegion().boundingRect();
    const int rowHeight = ManagedGameCard::tileHeight + tileRowSpacing;
    // One row of margin either side, so a small scroll shows tiles already made.
    const int firstRow = std::max(0, seen.top() / rowHeight - 1);
    const int lastRow = seen.isEmpty() ? -1 : seen.bottom() / rowHeight + 1;
    const size_t first = static_cast<size_t>(firstRow) * static_cast<size_t>(columns);
    const size_t last = std::min(games_.size(), static_cast<size_t>(lastRow + 1) * static_cast<size_t>(columns));
    std::map<std::string, ManagedGameCard*> kept;
    for (size_t i = first; i < last; ++i) {
        const LauncherGame& game = games_[i];
        ManagedGameCard* card = nullptr;
        if (auto found = tiles_.find(game.id); found != tiles_.end()) {
            card = found->second;
            tiles_.erase(found);
        } else {
            card = makeTile(game);
        }
        const int row = static_cast<int>(i) / columns;
        const int column = static_cast<int>(i) % columns;
        card->setGeometry(column * (tileWidth + tileColumnSpacing), row * rowHeight, tileWidth, ManagedGameCard::tileHeight);
        card->show();
        kept.emplace(game.id, card);
    }
    for (auto& [id, tile] : tiles_) delete tile;
    tiles_ = std::move(kept);
}

ManagedGameCard* ManagedGameGrid::makeTile(const LauncherGame& game) {
    const LauncherEntry entry = *entry_;
    auto* menu = new QMenu(this);
    QPointer<ManagedGameGrid> self(this);
    menu->addAction(QStringLiteral("Game settings…"), this, [this, game, entry] {
        LauncherGameSettings settings;
        settings.game = game;
        settings.entry = entry;
        model_.editSheets([&settings](LauncherSheets& sheets) { sheets.gameSettings = settings; });
    });
    menu->addSeparator();
    menu->addAction(QStringLiteral("Show in Finder"), this, [this, game, entry] {
        auto host = state_.services().host;
        const bool isFile = !game.executable.empty();
        model_.gameLocation(game, entry, [host, isFile](std::optional<std::filesystem::path> location) {
            if (!location || !host) return;
            // The file manager opens the folder that holds the game's program, or the game's folder.
            host->openFolder(isFile ? location->parent_path() : *location);
        });
    });
    const auto& listed = entry.games.value_or(std::vector<LauncherGame>{});
    if (std::any_of(listed.begin(), listed.end(), [&game](const LauncherGame& g) { return g.id == game.id; })) {
        menu->addAction(QStringLiteral("Remove shortcut"), this, [this, game, entry] { model_.removeGame(game, entry); });
    }
    const auto& operation = model_.operation();
    auto* card = new ManagedGameCard(
        libraryText(game.name), artwork_.image(game.name, state_.steam().curatedGames), std::nullopt,
        operation.launchingGameID == game.id, operation.busy || !operation.stoppingIDs.empty(),
        [this, game, entry] { model_.play(game, entry); },
        game.opensInLauncher ? QStringLiteral("Open launcher") : QStringLiteral("Play"), menu, this);
    card->setObjectName(libraryText(game.id));
    artwork_.load(game.name, state_.steam().curatedGames, bottlePath_);
    return card;
}

void ManagedGameGrid::refreshLaunchState() {
    const auto& operation = model_.operation();
    const bool blocked = operation.busy || !operation.stoppingIDs.empty();
    for (auto& [id, tile] : tiles_) tile->setLaunchState(operation.launchingGameID == id, blocked);
}

void ManagedGameGrid::refreshArtwork(bool reload) {
    for (const LauncherGame& game : games_) {
        auto found = tiles_.find(game.id);
        if (found == tiles_.end()) continue;
        found->second->setImage(artwork_.image(game.name, state_.steam().curatedGames));
        if (reload) artwork_.load(game.name, state_.steam().curatedGames, bottlePath_);
    }
}

}  // namespace kw::app
