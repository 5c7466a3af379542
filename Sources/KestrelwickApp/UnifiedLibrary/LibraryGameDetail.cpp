/*
 * Fills a scrolling detail page for one game from whichever of its offers is shown, and routes the
 * button presses to the models or to callbacks. State flows one way: setters, the source picker
 * and four model signals each end in refresh(), which works out the offer again and rewrites the
 * widgets from it. The press handlers work it out again too, instead of relying on what was last
 * drawn. The launcher entry and game behind an offer are looked up on demand, while the game's
 * location comes back later through a callback that runs refresh() once more.
 */
#include "UnifiedLibrary/LibraryGameDetail.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "State/AppState.hpp"
#include "UnifiedLibraryModel/UnifiedLibraryModel.hpp"

#include <QBoxLayout>
#include <QComboBox>
#include <QSignalBlocker>

namespace kw::app {

// Picks in falling priority: the offer with the given id, the first installed one, the first owned
// one, then the first in the list. With offers A (owned) and B (installed) and an id matching
// neither, B is returned although A comes first. A chosen source that has dropped out of the game
// therefore falls back without an error; only a game without offers gives nullopt.
std::optional<LibraryOffer> LibraryGameDetail::shownOffer(const UnifiedGame& game, const std::string& sourceID) {
    const auto& offers = game.offers;
    for (const LibraryOffer& offer : offers) {
        if (offer.id == sourceID) return offer;
    }
    for (const LibraryOffer& offer : offers) {
        if (offer.installed()) return offer;
    }
    for (const LibraryOffer& offer : offers) {
        if (offer.owned) return offer;
    }
    if (offers.empty()) return std::nullopt;
    return offers.front();
}

// Installed outranks owned, so an offer that is both reads as installed. refreshPicker() also
// compares these texts to detect change, so whatever state is shown here decides when the picker
// is rebuilt.
QString LibraryGameDetail::sourceTitle(const LibraryOffer& offer) {
    const QString kind = QString::fromStdString(title(offer.kind));
    if (offer.installed()) return kind + QString::fromUtf8(" \u00b7 Installed");
    if (offer.owned) return kind + QString::fromUtf8(" \u00b7 In your library");
    return kind + QString::fromUtf8(" \u00b7 Store");
}

LibraryGameDetail::LibraryGameDetail(UnifiedLibraryModel& library, AppState& state, LauncherModel& launchers,
                                     std::function<void(const LibraryOffer&)> onInstall,
                                     std::function<void(const CompatProfile&)> onCompatibility, QWidget* parent)
    : QScrollArea(parent),
      library_(library),
      state_(state),
      launchers_(launchers),
      onInstall_(std::move(onInstall)),
      onCompatibility_(std::move(onCompatibility)),
      artSources_(LibraryArtSources::of(state)),
      files_(LibraryGameFiles::desktop(state.services().host, launchers.executors(), this)) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    useDesignScrollBars(*this);
    viewport()->setAutoFillBackground(false);

    auto* page = new QWidget(this);
    page->setAutoFillBackground(false);
    setWidget(page);
    auto* pageRow = new QHBoxLayout(page);
    pageRow->setContentsMargins(28, 0, 28, 28);
    pageRow->setSpacing(0);
    content_ = new QWidget(page);
    // On a wide window the content stops growing at this width and the trailing stretch takes the
    // remainder, which keeps the column at the left.
    content_->setMaximumWidth(maximumContentWidth);
    pageRow->addWidget(content_, 1, Qt::AlignTop);
    pageRow->addStretch(0);

    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    // The art widget can only be made once there is an offer, and setArtSources() deletes it
    // again. This slot holds its place at the top of the column meanwhile.
    artSlot_ = new QWidget(content_);
    auto* artBox = new QVBoxLayout(artSlot_);
    artBox->setContentsMargins(0, 0, 0, 0);
    column->addWidget(artSlot_);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(16);
    picker_ = new QComboBox(content_);
    picker_->setAccessibleName(QStringLiteral("Source"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    actions->addWidget(picker_);
    actions->addSpacing(8);
    actions->addStretch(1);
    primary_ = new PrimaryButton(QStringLiteral("Play"), ButtonSize::regular, content_);
    actions->addWidget(primary_);
    column->addLayout(actions);

    note_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(12), content_);
    column->addWidget(note_);
    settings_ = new LibraryLinkButton(QStringLiteral("slider.horizontal.3"), QStringLiteral("Compatibility settings"), content_);
    column->addWidget(settings_, 0, Qt::AlignLeft);
    developer_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(12, QFont::Medium), content_);
    developer_->setWordWrap(true);
    column->addWidget(developer_);
    description_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(13), content_);
    description_->setWordWrap(true);
    description_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(description_);
    filesButton_ = new LibraryLinkButton(QStringLiteral("folder"), QStringLiteral("Show game files"), content_);
    column->addWidget(filesButton_, 0, Qt::AlignLeft);

    // QComboBox emits activated only when the user picks an item, so index changes made by
    // refreshPicker() never come back here as a choice. The item data carries the offer id.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        chooseSource(picker_->itemData(index).toString().toStdString());
    });
    connect(primary_, &QAbstractButton::clicked, this, [this] { pressPrimary(); });
    connect(settings_, &QAbstractButton::clicked, this, [this] { pressSettings(); });
    connect(filesButton_, &QAbstractButton::clicked, this, [this] { pressFiles(); });

    // The buttons depend on all four sources: pending requests, the running launch, the launcher's
    // library and its current operation. The direct call at the end sets the first state before
    // any signal arrives.
    connect(&library_, &UnifiedLibraryModel::requestsChanged, this, [this] { refresh(); });
    connect(&state_, &AppState::launchChanged, this, [this] { refresh(); });
    connect(&launchers_, &LauncherModel::libraryChanged, this, [this] { refresh(); });
    connect(&launchers_, &LauncherModel::operationChanged, this, [this] { refresh(); });
    refresh();
}

void LibraryGameDetail::setGame(const UnifiedGame& game) {
    // The chosen source survives a new copy of the same game, so a routine library update does not
    // switch the page to another offer. Only a different game id drops it.
    if (hasGame_ && game.id != game_.id) sourceID_.clear();
    hasGame_ = true;
    game_ = game;
    refresh();
}

void LibraryGameDetail::setArtSources(LibraryArtSources sources) {
    // Sources passed without a context borrow the one made from the app state. The existing art
    // was built from the old sources, so it is deleted and its pointer nulled, which makes
    // refresh() build a new one.
    if (!sources.context) sources.context = LibraryArtSources::of(state_).context;
    artSources_ = std::move(sources);
    delete art_;
    art_ = nullptr;
    refresh();
}

void LibraryGameDetail::setFiles(LibraryGameFiles files) { files_ = std::move(files); }

void LibraryGameDetail::chooseSource(const std::string& offerID) {
    sourceID_ = offerID;
    refresh();
}

// Has three outcomes that callers tell apart: nothing, an entry alone, or an entry with its game.
// A game is never returned without its entry.
LibraryGameDetail::LauncherTarget LibraryGameDetail::launcherTarget(const LibraryOffer& offer) const {
    LauncherTarget target;
    if (!offer.launcherID) return target;
    const LauncherLibrary& library = launchers_.library();
    for (const LauncherEntry& entry : library.entries) {
        if (entry.id == *offer.launcherID) {
            target.entry = entry;
            break;
        }
    }
    if (!target.entry) return target;
    const auto games = library.installedGames.find(target.entry->id);
    if (games == library.installedGames.end()) return target;
    for (const LauncherGame& game : games->second) {
        // Either the game id or the observed executable is enough, and the first game in list
        // order that meets one of them wins. The executable covers offers that carry no matching
        // game id.
        if ((offer.gameID && game.id == *offer.gameID) ||
            (offer.observation && offer.observation->executable && game.executable == *offer.observation->executable)) {
            target.game = game;
            break;
        }
    }
    return target;
}

void LibraryGameDetail::refreshPicker(const LibraryOffer& shown) {
    // Items change only when the offers do, so an open list is left alone by routine publishes.
    bool same = picker_->count() == static_cast<int>(game_.offers.size());
    // Compares id and title position by position, so a reordering counts as a change, and so does
    // an offer going from "Store" to "Installed" under the same id.
    for (int i = 0; same && i < picker_->count(); ++i) {
        const LibraryOffer& offer = game_.offers[static_cast<size_t>(i)];
        same = picker_->itemData(i).toString().toStdString() == offer.id && picker_->itemText(i) == sourceTitle(offer);
    }
    const QSignalBlocker blocker(picker_);
    if (!same) {
        picker_->clear();
        for (const LibraryOffer& offer : game_.offers) {
            picker_->addItem(sourceTitle(offer), QString::fromStdString(offer.id));
        }
    }
    // Needed after a rebuild, because adding to an empty combo box selects its first item
    // whichever offer is shown. It also moves the selection when the items stayed the same but the
    // shown offer changed.
    const int index = picker_->findData(QString::fromStdString(shown.id));
    if (index != picker_->currentIndex()) picker_->setCurrentIndex(index);
}

// Safe to run repeatedly: it reads the current state and compares before the costlier updates.
// Without an offer the whole content is hidden and the widgets below are left untouched.
void LibraryGameDetail::refresh() {
    const std::optional<LibraryOffer> shown = offer();
    content_->setVisible(shown.has_value());
    if (!shown) return;
    const LibraryOffer& offer = *shown;

    if (!art_) {
        art_ = artSources_.make(offer, artSlot_);
        artSlot_->layout()->addWidget(art_);
    } else if (art_->offer() != offer) {
        art_->setOffer(offer);
    }
    refreshPicker(offer);

    const LauncherOperation& operation = launchers_.operation();
    if (offer.installed()) {
        primary_->setText(offer.opensInLauncher ? QStringLiteral("Open launcher") : QStringLiteral("Play"));
        primary_->setSymbol(QStringLiteral("play.fill"));
        // Playing is held back by a launch under way, a busy launcher operation or anything still
        // being stopped. Installing, below, ignores launches and stops, and waits only for a
        // request being dispatched or a busy operation.
        primary_->setEnabled(!state_.launch().isLaunching && !operation.busy && operation.stoppingIDs.empty());
    } else {
        primary_->setText(QString::fromUtf8("Install\u2026"));
        primary_->setSymbol(QStringLiteral("arrow.down.circle"));
        primary_->setEnabled(!library_.requests().dispatching && !operation.busy);
    }
    primary_->setAccessibleName(primary_->text());
    primary_->updateGeometry();

    note_->setVisible(offer.opensInLauncher);
    note_->setText(QStringLiteral("Play in ") + QString::fromStdString(title(offer.kind)));

    const LauncherTarget target = launcherTarget(offer);
    // The order of these cases must match pressSettings(), or the button would promise something
    // other than it opens: a profile first, then the launcher's game, then the launcher itself. An
    // empty title means there is nothing to open and hides the button.
    QString settingsTitle;
    if (offer.profile) settingsTitle = QStringLiteral("Compatibility settings");
    else if (target.entry && target.game) settingsTitle = QStringLiteral("Game settings");
    else if (target.entry) settingsTitle = QStringLiteral("Launcher settings");
    if (!settingsTitle.isEmpty() && settings_->text() != settingsTitle) {
        settings_->setText(settingsTitle);
        settings_->setAccessibleName(settingsTitle);
        settings_->updateGeometry();
    }
    settings_->setVisible(!settingsTitle.isEmpty());

    const bool hasDeveloper = offer.epic && offer.epic->developer;
    developer_->setVisible(hasDeveloper);
    developer_->setText(hasDeveloper ? QString::fromStdString(*offer.epic->developer) : QString());
    const bool hasDescription = offer.epic && offer.epic->description && !offer.epic->description->empty();
    description_->setVisible(hasDescription);
    description_->setText(hasDescription ? QString::fromStdString(*offer.epic->description) : QString());

    // An observation brings its own location, so nothing has to be asked. Otherwise the button
    // stays hidden until the launcher model has answered with a location.
    if (offer.observation) {
        filesButton_->setVisible(true);
    } else if (target.entry && target.game) {
        askLocation(target);
        filesButton_->setVisible(location_.has_value());
    } else {
        // Forgetting the key makes the same game be asked about afresh if it is shown again. An
        // answer still under way may set location_ once more, but the refresh() it triggers comes
        // back here and clears it.
        locationKey_.clear();
        location_.reset();
        filesButton_->setVisible(false);
    }
}

// The launcher model answers where a game lives from the worker; the answer counts only for the
// game it was asked about.
void LibraryGameDetail::askLocation(const LauncherTarget& target) {
    const LauncherGame& game = *target.game;
    const std::string key = target.entry->id + "\n" + game.id + "\n" + game.executable + "\n" +
                            game.installationDirectory.value_or("");
    // The answer itself calls refresh(), which leads back here; this return ends that cycle. It
    // also means that one question is asked per key, even while the answer is pending or when it
    // was empty. The key has to be stored before the call below for this to hold.
    if (key == locationKey_) return;
    locationKey_ = key;
    location_.reset();
    // Numbers the questions so that late answers can be told apart: if game A was asked as 1 and
    // game B as 2, A's answer finds 2 here and is dropped.
    const int request = ++locationRequest_;
    launchers_.gameLocation(game, *target.entry,
                            guarded(this, [this, request](std::optional<std::filesystem::path> location) {
                                if (request != locationRequest_) return;
                                location_ = std::move(location);
                                refresh();
                            }));
}

// Playing goes straight to the library model, while installing is left to the owner's callback;
// without a callback the press does nothing.
void LibraryGameDetail::pressPrimary() {
    const std::optional<LibraryOffer> shown = offer();
    if (!shown) return;
    if (shown->installed()) {
        library_.play(*shown, state_, launchers_);
    } else if (onInstall_) {
        onInstall_(*shown);
    }
}

void LibraryGameDetail::pressSettings() {
    const std::optional<LibraryOffer> shown = offer();
    if (!shown) return;
    if (shown->profile) {
        if (onCompatibility_) onCompatibility_(*shown->profile);
        return;
    }
    const LauncherTarget target = launcherTarget(*shown);
    if (target.entry && target.game) {
        LauncherGameSettings chosen;
        chosen.game = *target.game;
        chosen.entry = *target.entry;
        // The lambda holds chosen by reference, and chosen ends with this block, so it may only
        // run during the editSheets() call and must not be kept.
        launchers_.editSheets([&chosen](LauncherSheets& sheets) { sheets.gameSettings = chosen; });
    } else if (target.entry) {
        launchers_.open(*target.entry);
    }
}

// Follows the same precedence as refresh(): an observed location is opened, otherwise the location
// the launcher model reported is revealed. Either action may be unset, and then the press has no
// effect.
void LibraryGameDetail::pressFiles() {
    const std::optional<LibraryOffer> shown = offer();
    if (!shown) return;
    if (shown->observation) {
        if (files_.open) files_.open(shown->observation->location);
    } else if (location_ && files_.reveal) {
        files_.reveal(*location_);
    }
}

QAbstractButton* LibraryGameDetail::primaryButton() const { return primary_; }
// These accessors test isHidden() rather than isVisible(), so they report what refresh() decided
// even while the page or its window is not on screen.
QLabel* LibraryGameDetail::launcherNote() const { return note_->isHidden() ? nullptr : note_; }
QAbstractButton* LibraryGameDetail::settingsButton() const { return settings_->isHidden() ? nullptr : settings_; }
QLabel* LibraryGameDetail::developerLabel() const { return developer_->isHidden() ? nullptr : developer_; }
QLabel* LibraryGameDetail::descriptionLabel() const { return description_->isHidden() ? nullptr : description_; }
QAbstractButton* LibraryGameDetail::filesButton() const { return filesButton_->isHidden() ? nullptr : filesButton_; }

}  // namespace kw::app
