/*
 * Turns the library's download requests, the last scan's install observations and the launcher
 * operation into one scrolling list of rows. LibraryDownloadLists::make joins the data into plain
 * row facts, split into active, completed and external; refresh() then maps those facts to
 * widgets. Model signals, new games, a new environment and new art sources all end in refresh(),
 * so no other path lays out the list. rows_ keeps Row widgets by key so that they survive a
 * refresh, while order_ records what the layout holds now. A widget named in order_ must leave it
 * before it is destroyed, which is why clearStack() precedes the direct deletes.
 */
#include "UnifiedLibrary/LibraryDownloadsView.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/SymbolButton.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Foundation/ByteCountText.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherRail/LauncherOperationStatus.hpp"
#include "State/AppState.hpp"
#include "UnifiedLibraryModel/UnifiedLibraryModel.hpp"

#include <QBoxLayout>
#include <QMenu>
#include <QProgressBar>

#include <algorithm>

namespace kw::app {

namespace {

constexpr int downloadArtWidth = 116;
// The bar works in whole numbers, so a fraction from 0 to 1 is scaled to this many steps: a tenth
// of a percent each.
constexpr int downloadProgressSteps = 1000;

// The result points into one of the two vectors, so it holds only while they stay unchanged; null
// means that no launcher reports the source. The library's own list is searched first and wins
// when both have a match. Owned entries are matched by their own id(), not by the source id of the
// observation inside them.
const LibraryInstallObservation* downloadObservation(
    const std::string& sourceID, const std::vector<LibraryInstallObservation>& observations,
    const std::vector<LauncherOwnedInstallObservation>& ownedObservations) {
    for (const LibraryInstallObservation& observation : observations) {
        if (observation.sourceID == sourceID) return &observation;
    }
    for (const LauncherOwnedInstallObservation& owned : ownedObservations) {
        if (owned.id() == sourceID) return &owned.observation;
    }
    return nullptr;
}

// Joins one request with its observation, which may be null, and with the first game that has an
// offer of the same source id. Without such a game, gameID and offer stay empty, and the row then
// shows neither art nor an open button.
LibraryDownloadRowFacts downloadRowFacts(GameDownloadRequest request, const LibraryInstallObservation* observation,
                                         const std::vector<UnifiedGame>& games, bool removable) {
    LibraryDownloadRowFacts facts;
    for (const UnifiedGame& game : games) {
        const auto offer = std::find_if(game.offers.begin(), game.offers.end(),
                                        [&](const LibraryOffer& candidate) { return candidate.id == request.sourceID; });
        if (offer != game.offers.end()) {
            facts.gameID = game.id;
            facts.offer = *offer;
            break;
        }
    }
    if (observation) facts.observation = *observation;
    const bool downloading = observation && observation->downloading;
    // The order sets the precedence: an error hides completion, and completion hides a download
    // still running. A request with both an error and a completion time therefore reads as failed
    // although make() files it under completed.
    if (request.error) {
        facts.status = *request.error;
        facts.failed = true;
    } else if (request.completedAt) {
        facts.status = "Installed";
    } else if (downloading) {
        facts.status = "Installing in " + request.sourceName;
    } else {
        facts.status = "Waiting for " + request.sourceName;
    }
    // The bar follows the launcher alone: a finished or failed request whose game still
    // downloads shows it too.
    if (downloading && observation->downloadedBytes && observation->totalBytes && *observation->totalBytes >= 1) {
        const double fraction =
            static_cast<double>(*observation->downloadedBytes) / static_cast<double>(*observation->totalBytes);
        // A launcher may report more bytes than its total: 150 of 100 gives 1.5, held to 1.0 here,
        // while the text below still shows both counts as reported.
        facts.progress = std::clamp(fraction, 0.0, 1.0);
        facts.bytes = formattedByteCount(*observation->downloadedBytes) + " / " + formattedByteCount(*observation->totalBytes);
    }
    facts.removable = removable;
    // Moved last because the lines above still read the request's error, completion time and
    // source fields.
    facts.request = std::move(request);
    return facts;
}

}  // namespace

// Requests come first, in their given order; downloads that no request accounts for follow as
// external rows. The lists are built from scratch on each call and hold copies, so they don't
// depend on the arguments afterwards.
LibraryDownloadLists LibraryDownloadLists::make(const std::vector<GameDownloadRequest>& requests,
                                                const std::vector<LibraryInstallObservation>& observations,
                                                const std::vector<LauncherOwnedInstallObservation>& ownedObservations,
                                                const std::vector<UnifiedGame>& games) {
    LibraryDownloadLists lists;
    // Pointers into the two observation vectors, used only during this call to recognise downloads
    // that a request already shows.
    std::vector<const LibraryInstallObservation*> claimed;
    for (const GameDownloadRequest& request : requests) {
        const LibraryInstallObservation* observation =
            downloadObservation(request.sourceID, observations, ownedObservations);
        if (observation) claimed.push_back(observation);
        // The completion time alone decides the list, so a failed request without one stays among
        // the active rows.
        auto& list = request.completedAt ? lists.completed : lists.active;
        list.push_back(downloadRowFacts(request, observation, games, true));
    }
    const auto claimedByRequest = [&](const LibraryInstallObservation& observation) {
        for (const GameDownloadRequest& request : requests) {
            if (request.sourceID == observation.sourceID) return true;
        }
        // The library's list repeats each owned observation: a request that found the owned one
        // already shows this download.
        return std::any_of(claimed.begin(), claimed.end(), [&](const LibraryInstallObservation* found) {
            return *found == observation;
        });
    };
    for (const LibraryInstallObservation& observation : observations) {
        // Installed or idle observations are skipped here; an external row exists only while its
        // launcher is downloading.
        if (!observation.downloading || claimedByRequest(observation)) continue;
        // A stand-alone request gives external downloads the same row code as real ones. Its id is
        // left unset, so refresh() keys these rows by source id, and they are marked as not
        // removable because the model holds no request to erase.
        GameDownloadRequest request;
        request.sourceID = observation.sourceID;
        request.title = observation.title;
        // The prefix picks the name used in the status: a source id of "steam:10" gives
        // "Installing in Steam", and any other prefix gives Epic Games.
        request.sourceName = observation.sourceID.starts_with("steam:") ? "Steam" : "Epic Games";
        lists.external.push_back(downloadRowFacts(std::move(request), &observation, games, false));
    }
    return lists;
}

// Builds the widgets once with empty texts; present() fills them and decides which are visible.
// The callbacks read facts_ when they fire, so a reused row acts on what it shows at that moment.
LibraryDownloadsView::Row::Row(const LibraryArtSources& art, std::function<void(const std::string&)> onOpenGame,
                               std::function<void(const std::string&)> onRemove, QWidget* parent)
    : QWidget(parent), artSources_(art), onOpenGame_(std::move(onOpenGame)), onRemove_(std::move(onRemove)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    auto* line = new QHBoxLayout();
    line->setSpacing(16);
    artSlot_ = new QWidget(this);
    // A 16:9 slot in whole pixels: 116 * 9 / 16 is 65.25, cut to 65. The multiplication has to
    // come first, as 9 / 16 alone is 0 in integers.
    artSlot_->setFixedSize(downloadArtWidth, downloadArtWidth * 9 / 16);
    auto* artBox = new QVBoxLayout(artSlot_);
    artBox->setContentsMargins(0, 0, 0, 0);
    artSlot_->hide();
    line->addWidget(artSlot_, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(6);
    title_ = new TokenLabel(QString(), DS::ink, DesignFonts::system(14, QFont::DemiBold), this);
    title_->setWordWrap(true);
    texts->addWidget(title_);
    status_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(12), this);
    status_->setWordWrap(true);
    texts->addWidget(status_);
    failure_ = new TokenLabel(QString(), DS::bad, DesignFonts::system(12), this);
    failure_->setWordWrap(true);
    // Lets the user select an error message and copy it.
    failure_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(failure_);
    progressGroup_ = new QWidget(this);
    auto* progressColumn = new QVBoxLayout(progressGroup_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(4);
    progress_ = new QProgressBar(progressGroup_);
    progress_->setRange(0, downloadProgressSteps);
    progress_->setTextVisible(false);
    progress_->setMaximumHeight(6);
    progressColumn->addWidget(progress_);
    bytes_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::caption(), progressGroup_);
    progressColumn->addWidget(bytes_);
    texts->addWidget(progressGroup_);
    line->addLayout(texts, 1);

    open_ = new SecondaryButton(QStringLiteral("View game"), ButtonSize::regular, this);
    line->addWidget(open_, 0, Qt::AlignVCenter);
    connect(open_, &QAbstractButton::clicked, this, [this] {
        // The host leaves the downloads from the callback; copies keep the call whole.
        const auto onOpenGame = onOpenGame_;
        const std::optional<std::string> gameID = facts_.gameID;
        if (gameID && onOpenGame) onOpenGame(*gameID);
    });
    options_ = new SymbolButton(QStringLiteral("ellipsis"), QString(), DS::inkSecondary, 22, 14, this);
    line->addWidget(options_, 0, Qt::AlignVCenter);
    menu_ = new QMenu(this);
    QAction* remove = menu_->addAction(QStringLiteral("Remove from list"));
    connect(remove, &QAction::triggered, this, [this] {
        if (onRemove_) onRemove_(facts_.request.id);
    });
    connect(options_, &QAbstractButton::clicked, this,
            [this] { menu_->popup(options_->mapToGlobal(QPoint(0, options_->height()))); });
    column->addLayout(line);
    column->addWidget(new LibraryHairline(this));
}

// Brings the row to new facts without rebuilding it, so an open options menu stays. Each text and
// visibility is set on every call, since the row may have shown another state before.
void LibraryDownloadsView::Row::present(const LibraryDownloadRowFacts& facts) {
    // Must be worked out before facts_ is overwritten on the next line, or the new offer would be
    // compared with itself. A missing offer on either side counts as a change.
    const bool offerChanged = !facts_.offer || !facts.offer || facts_.offer->id != facts.offer->id;
    facts_ = facts;
    if (!facts.offer) {
        delete art_;
        art_ = nullptr;
        artSlot_->hide();
    } else if (!art_ || offerChanged) {
        delete art_;
        // Art is made anew only for a different offer id; with the same id the existing widget
        // just receives the updated offer.
        art_ = artSources_.make(*facts.offer, artSlot_);
        artSlot_->layout()->addWidget(art_);
        artSlot_->show();
    } else {
        art_->setOffer(*facts.offer);
    }
    const QString title = QString::fromStdString(facts.request.title);
    title_->setText(title);
    status_->setText(QString::fromStdString(facts.status));
    // Both labels get the text and exactly one is shown, so switching between normal and failed
    // needs no restyling.
    failure_->setText(QString::fromStdString(facts.status));
    status_->setVisible(!facts.failed);
    failure_->setVisible(facts.failed);
    progressGroup_->setVisible(facts.progress.has_value());
    // Adding 0.5 rounds to the nearest step: 0.4567 gives 456.7, then 457.2, and is cut to 457. No
    // progress sets 0 on the hidden bar.
    progress_->setValue(static_cast<int>(facts.progress.value_or(0) * downloadProgressSteps + 0.5));
    bytes_->setText(QString::fromStdString(facts.bytes));
    // Only the wording differs: "Try again" also runs the open handler, which takes the user to
    // the game and does not restart the download itself.
    const QString openTitle = facts.request.error ? QStringLiteral("Try again") : QStringLiteral("View game");
    if (open_->text() != openTitle) {
        open_->setText(openTitle);
        // The two titles differ in width, so the layout is asked to measure the button again.
        open_->updateGeometry();
    }
    open_->setAccessibleName(openTitle);
    open_->setVisible(facts.gameID.has_value());
    const QString optionsName = QStringLiteral("Options for ") + title;
    options_->setAccessibleName(optionsName);
    setPlainToolTip(*options_, optionsName);
    options_->setVisible(facts.removable);
}

QString LibraryDownloadsView::Row::title() const { return title_->text(); }
QString LibraryDownloadsView::Row::status() const { return facts_.failed ? failure_->text() : status_->text(); }
bool LibraryDownloadsView::Row::statusIsError() const { return facts_.failed; }
// isHidden() reports the row's own choice to hide the part, whereas isVisible() would also be
// false whenever the whole view is off screen. The button accessors below rely on the same
// difference.
QString LibraryDownloadsView::Row::bytes() const { return progressGroup_->isHidden() ? QString() : bytes_->text(); }
QAbstractButton* LibraryDownloadsView::Row::openButton() const { return open_->isHidden() ? nullptr : open_; }
QAbstractButton* LibraryDownloadsView::Row::optionsButton() const { return options_->isHidden() ? nullptr : options_; }

// The heading, placeholder and launcher name widgets are made once and start hidden; refresh()
// moves them in and out of the stack. The first refresh runs before setEnvironment(), so it has to
// cope with having no launcher model or status strip.
LibraryDownloadsView::LibraryDownloadsView(UnifiedLibraryModel& library,
                                           std::function<void(const std::string& gameID)> onOpenGame, QWidget* parent)
    : QScrollArea(parent), library_(library), onOpenGame_(std::move(onOpenGame)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useDesignScrollBars(*this);
    content_ = new QWidget(this);
    content_->setAutoFillBackground(false);
    setWidget(content_);
    viewport()->setAutoFillBackground(false);
    auto* outer = new QVBoxLayout(content_);
    outer->setContentsMargins(28, 0, 28, 28);
    outer->setSpacing(0);
    auto* stackHolder = new QWidget(content_);
    stack_ = new QVBoxLayout(stackHolder);
    stack_->setContentsMargins(0, 0, 0, 0);
    stack_->setSpacing(24);
    outer->addWidget(stackHolder);
    outer->addStretch(1);

    // Its parent is also how setEnvironment() and rowFor() find the stack's holder later, so this
    // label must stay a child of stackHolder.
    launcherName_ = new TokenLabel(QString(), DS::ink, DesignFonts::system(14, QFont::DemiBold), stackHolder);
    launcherName_->hide();

    empty_ = new QWidget(stackHolder);
    empty_->setMinimumHeight(280);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(12);
    emptyColumn->addStretch(1);
    auto* emptySymbol = new SymbolView(QStringLiteral("arrow.down.circle"), DS::inkSecondary, 32, 0, empty_);
    emptyColumn->addWidget(emptySymbol, 0, Qt::AlignHCenter);
    emptyColumn->addWidget(new TokenLabel(QStringLiteral("No downloads yet"), DS::inkSecondary,
                                          DesignFonts::system(15, QFont::Medium), empty_),
                           0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    empty_->hide();

    activeHeading_ = new TokenLabel(QStringLiteral("In progress"), DS::inkSecondary, DesignFonts::system(13, QFont::DemiBold),
                                    stackHolder);
    activeHeading_->hide();
    completedHeading_ = new TokenLabel(QStringLiteral("Completed"), DS::inkSecondary,
                                       DesignFonts::system(13, QFont::DemiBold), stackHolder);
    completedHeading_->hide();

    connect(&library_, &UnifiedLibraryModel::changed, this, [this] { refresh(); });
    refresh();
}

void LibraryDownloadsView::setGames(std::vector<UnifiedGame> games) {
    // An equal list ends here, so repeated publishes of the same games cost a comparison and no
    // refresh.
    if (games == games_) return;
    games_ = std::move(games);
    refresh();
}

void LibraryDownloadsView::setEnvironment(AppState& state, LauncherModel& launchers) {
    // Drops the connections to the earlier model; without this, a second call with the same model
    // would refresh twice per signal.
    if (launchers_) disconnect(launchers_, nullptr, this, nullptr);
    launchers_ = &launchers;
    artSources_.context = LandscapeGameArt::contextOf(state);
    // The list is laid out afresh around the new status strip.
    clearStack();
    // Comes after clearStack() because order_ may name the old strip, and refresh() would then
    // touch a deleted widget.
    delete status_;
    status_ = new LauncherOperationStatus(launchers, launcherName_->parentWidget());
    status_->hide();
    connect(&launchers, &LauncherModel::libraryChanged, this, [this] { refresh(); });
    connect(&launchers, &LauncherModel::operationChanged, this, [this] { refresh(); });
    refresh();
}

void LibraryDownloadsView::setArtSources(LibraryArtSources sources) {
    // Sources given without a context inherit the one already set, so a call after
    // setEnvironment() does not lose it.
    if (!sources.context) sources.context = artSources_.context;
    artSources_ = std::move(sources);
    // Rows keep the stores they were made with; made again, they take the new ones.
    clearStack();
    for (auto& [key, row] : rows_) delete row;
    rows_.clear();
    refresh();
}

// Empties the layout but deletes nothing: rows remain in rows_, and with order_ empty the next
// refresh() sees a difference and adds the wanted widgets again.
void LibraryDownloadsView::clearStack() {
    for (QWidget* widget : order_) {
        stack_->removeWidget(widget);
        widget->hide();
    }
    order_.clear();
}

// Finds the row for the key or makes one, then presents the facts either way. A new row is not in
// the layout yet; refresh() adds and shows it.
LibraryDownloadsView::Row* LibraryDownloadsView::rowFor(const std::string& key, const LibraryDownloadRowFacts& facts) {
    auto found = rows_.find(key);
    if (found == rows_.end()) {
        auto* row = new Row(
            artSources_,
            [this](const std::string& gameID) {
                const auto onOpenGame = onOpenGame_;
                if (onOpenGame) onOpenGame(gameID);
            },
            [this](const std::string& requestID) {
                // Changes the model's list and leaves the widget alone; the row goes when a
                // refresh no longer finds its request.
                library_.editRequests([&requestID](std::vector<GameDownloadRequest>& requests) {
                    std::erase_if(requests, [&](const GameDownloadRequest& request) { return request.id == requestID; });
                });
            },
            launcherName_->parentWidget());
        found = rows_.emplace(key, row).first;
    }
    found->second->present(facts);
    return found->second;
}

void LibraryDownloadsView::refresh() {
    const bool busy = launchers_ && launchers_->operation().busy;
    const bool failed = launchers_ && launchers_->operation().error.has_value();
    const LibraryDownloadLists lists = LibraryDownloadLists::make(
        library_.requests().requests, library_.scan().observations, library_.scan().ownedObservations, games_);

    std::vector<QWidget*> wanted;
    // A failed operation keeps the strip after it stops being busy. status_ exists here because
    // both flags need a launcher model, and setEnvironment() sets the two together.
    if (busy || failed) {
        // The fallback name stays when the operation has no id or its entry is not in the launcher
        // library.
        QString name = QStringLiteral("Launcher");
        const auto& operationID = launchers_->operation().operationID;
        for (const LauncherEntry& entry : launchers_->library().entries) {
            if (operationID && entry.id == *operationID) {
                name = QString::fromStdString(entry.name);
                break;
            }
        }
        launcherName_->setText(name);
        wanted.push_back(launcherName_);
        wanted.push_back(status_);
    }
    // Collects the rows used in this pass; whatever rows_ holds beyond these is dropped below.
    std::map<std::string, Row*> kept;
    const auto place = [&](const std::string& key, const LibraryDownloadRowFacts& facts) {
        Row* row = rowFor(key, facts);
        kept.emplace(key, row);
        wanted.push_back(row);
    };
    // A running operation suppresses the placeholder, but a failed one does not: with no
    // downloads, the strip and "No downloads yet" then appear together.
    if (library_.requests().requests.empty() && lists.external.empty() && !busy) {
        wanted.push_back(empty_);
    } else {
        if (!lists.active.empty()) wanted.push_back(activeHeading_);
        for (const auto& facts : lists.active) place(facts.request.id, facts);
        if (!lists.completed.empty()) wanted.push_back(completedHeading_);
        for (const auto& facts : lists.completed) place(facts.request.id, facts);
    }
    // The prefix keeps these keys apart from request ids, for example "external:steam:10". When a
    // request later claims the source, its row is a new one under the request's id. External rows
    // come last and have no heading.
    for (const auto& facts : lists.external) place("external:" + facts.request.sourceID, facts);

    for (auto& [key, row] : rows_) {
        // Deferred deletion matters twice: order_ still names this row in the loop below, and a
        // refresh set off by the row's own menu action would otherwise destroy it while its
        // handler is running.
        if (!kept.contains(key)) row->deleteLater();
    }
    rows_ = std::move(kept);
    // With the same widgets in the same order, the texts are already up to date and the layout is
    // left untouched.
    if (wanted != order_) {
        for (QWidget* widget : order_) {
            stack_->removeWidget(widget);
            // Only widgets that are no longer wanted are hidden; the others are taken out and put
            // back in the new order. When a request completes, its row moves below the "Completed"
            // heading as the same widget.
            if (std::find(wanted.begin(), wanted.end(), widget) == wanted.end() && widget) widget->hide();
        }
        for (QWidget* widget : wanted) {
            stack_->addWidget(widget);
            widget->show();
        }
        order_ = wanted;
    }
}

// Describes the laid-out list as text, one line per widget from top to bottom, such as "heading:In
// progress" followed by "row:" and a title.
QStringList LibraryDownloadsView::outline() const {
    QStringList lines;
    for (QWidget* widget : order_) {
        if (widget == launcherName_) lines << QStringLiteral("launcher:") + launcherName_->text();
        else if (widget == status_) lines << QStringLiteral("status");
        else if (widget == empty_) lines << QStringLiteral("empty");
        else if (widget == activeHeading_ || widget == completedHeading_)
            lines << QStringLiteral("heading:") + static_cast<TokenLabel*>(widget)->text();
        else lines << QStringLiteral("row:") + static_cast<Row*>(widget)->title();
    }
    return lines;
}

// Takes the rows from order_ rather than rows_, which gives them in display order instead of
// sorted by key.
std::vector<LibraryDownloadsView::Row*> LibraryDownloadsView::rows() const {
    std::vector<Row*> shown;
    for (QWidget* widget : order_) {
        if (auto* row = dynamic_cast<Row*>(widget)) shown.push_back(row);
    }
    return shown;
}

}  // namespace kw::app
