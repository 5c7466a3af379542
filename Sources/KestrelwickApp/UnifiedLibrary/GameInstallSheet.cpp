/*
 * Builds and runs the dialog that confirms an install, and decides from the offer whether it can
 * be handed over or its launcher has to be set up first. The constructor lays out everything that
 * depends on the offer alone. The picture and the free-space reading wait for the first show,
 * which is why the models are to be set before it. The free space is read on the launcher model's
 * worker and adds a line to the sheet when it lands. Confirming ends in the host's callback or,
 * for an offer that can't be handed over, in closing the sheet and selecting the launcher.
 */
#include "UnifiedLibrary/GameInstallSheet.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Foundation/ByteCountText.hpp"
#include "Foundation/KWPaths.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherBrandAssets/LauncherLogo.hpp"
#include "Platform/DiskSpace.hpp"
#include "State/AppState.hpp"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QPainter>

#include <limits>

namespace kw::app {

namespace {

constexpr int installArtWidth = 138;

QString kindTitle(LauncherKind kind) { return QString::fromStdString(title(kind)); }

}  // namespace

// An Epic offer needs both its record and its launcher: with the record alone the button reads
// "Set up …" and confirm() takes the set-up path. A Steam id is enough by itself.
bool GameInstallSheet::canInstall(const LibraryOffer& offer) {
    return offer.steamID.has_value() || (offer.epic.has_value() && offer.launcherID.has_value());
}

QString GameInstallSheet::confirmTitle(const LibraryOffer& offer) {
    if (!canInstall(offer)) return QStringLiteral("Set up ") + kindTitle(offer.kind);
    // The library hands over to exactly two launchers, whatever else the offer carries.
    return QStringLiteral("Continue in ") +
           (offer.kind == LauncherKind::steam ? QStringLiteral("Steam") : QStringLiteral("Epic Games"));
}

GameInstallSheet::GameInstallSheet(LibraryOffer offer, std::function<void(const LibraryOffer&)> onInstall,
                                   QWidget* parent)
    : QDialog(parent), offer_(std::move(offer)), onInstall_(std::move(onInstall)) {
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Install game"));
    setFixedWidth(width);
    // Runs on the worker, so it captures nothing of the sheet.
    freeSpaceReader_ = [] { return platform::freeDiskSpaceBytes(KWPaths::appSupport()); };
    const QString kind = kindTitle(offer_.kind);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new DialogHeader(QStringLiteral("Install game"), {}, {}, this);
    auto* headerBox = new QVBoxLayout();
    headerBox->setContentsMargins(24, 24, 24, 24);
    headerBox->addWidget(header);
    column->addLayout(headerBox);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(24, 0, 24, 24);
    body->setSpacing(20);

    auto* gameRow = new QHBoxLayout();
    gameRow->setSpacing(16);
    artSlot_ = new QWidget(this);
    // 16:9 in whole pixels: 138 * 9 / 16 gives 77.
    artSlot_->setFixedSize(installArtWidth, installArtWidth * 9 / 16);
    auto* artBox = new QVBoxLayout(artSlot_);
    artBox->setContentsMargins(0, 0, 0, 0);
    gameRow->addWidget(artSlot_, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(6);
    auto* gameTitle = new TokenLabel(QString::fromStdString(offer_.title), DS::ink, DesignFonts::system(15, QFont::DemiBold), this);
    gameTitle->setObjectName(QStringLiteral("installTitle"));
    gameTitle->setWordWrap(true);
    // Two lines at most: the label is as tall as two lines of its font.
    gameTitle->setMaximumHeight(QFontMetrics(gameTitle->font()).lineSpacing() * 2 + 2);
    // With Maximum as its vertical policy a one-line title takes one line, not the room of two.
    gameTitle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    titles->addWidget(gameTitle);
    auto* launcherRow = new QHBoxLayout();
    launcherRow->setSpacing(6);
    launcherRow->addWidget(new LauncherLogo(offer_.kind, 18, this));
    launcherRow->addWidget(new TokenLabel(kind, DS::inkSecondary, DesignFonts::system(12), this));
    launcherRow->addStretch(1);
    titles->addLayout(launcherRow);
    gameRow->addLayout(titles, 1);
    body->addLayout(gameRow);

    auto* location = new QWidget(this);
    auto* lines = new QVBoxLayout(location);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(7);
    heading_ = new TokenLabel(QStringLiteral("Location"), DS::ink, DesignFonts::system(12, QFont::DemiBold), location);
    lines->addWidget(heading_);
    auto* environmentRow = new QHBoxLayout();
    environmentRow->setSpacing(6);
    environmentRow->addWidget(new SymbolView(QStringLiteral("folder"), DS::ink, 14, 0, location));
    auto* environment = new TokenLabel(kind + QStringLiteral(" environment"), DS::ink, DesignFonts::system(13), location);
    environment_ = environment;
    environmentRow->addWidget(environment, 1);
    lines->addLayout(environmentRow);
    available_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::caption(), location);
    // Stays hidden until a reading lands, so a sheet that can't tell the free space shows no empty
    // line.
    available_->hide();
    lines->addWidget(available_);
    note_ = new TokenLabel(QStringLiteral("Choose the final folder in ") + kind + QStringLiteral("."), DS::inkSecondary,
                           DesignFonts::caption(), location);
    note_->setWordWrap(true);
    lines->addWidget(note_);
    body->addWidget(new SettingsGroup(16, location, this));
    column->addLayout(body);

    column->addWidget(new LibraryHairline(this));
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(24, 16, 24, 16);
    footer->addStretch(1);
    cancel_ = new SecondaryButton(QStringLiteral("Cancel"), ButtonSize::regular, this);
    footer->addWidget(cancel_);
    confirm_ = new PrimaryButton(confirmTitle(offer_), ButtonSize::regular, this);
    confirm_->setAccessibleName(confirm_->text());
    footer->addWidget(confirm_);
    column->addLayout(footer);

    connect(cancel_, &QAbstractButton::clicked, this, [this] { reject(); });
    connect(confirm_, &QAbstractButton::clicked, this, [this] { confirm(); });
    setTabOrder(cancel_, confirm_);
    confirm_->setFocus(Qt::OtherFocusReason);
}

void GameInstallSheet::setEnvironment(AppState& state, LauncherModel& launchers) {
    state_ = &state;
    launchers_ = &launchers;
    artSources_.context = LandscapeGameArt::contextOf(state);
    // A picture already on show was made with the old context, so it is made again.
    if (art_) placeArt();
}

void GameInstallSheet::setArtSources(LibraryArtSources sources) {
    // Sources without a context borrow the one of the state already set. A later setEnvironment()
    // writes its own context over whatever was given here.
    if (!sources.context && state_) sources.context = LandscapeGameArt::contextOf(*state_);
    artSources_ = std::move(sources);
    if (art_) placeArt();
}

void GameInstallSheet::setFreeSpaceReader(FreeSpaceReader reader) { freeSpaceReader_ = std::move(reader); }

QAbstractButton* GameInstallSheet::confirmButton() const { return confirm_; }
QAbstractButton* GameInstallSheet::cancelButton() const { return cancel_; }

QStringList GameInstallSheet::locationLines() const {
    QStringList shown{heading_->text(), environment_->text()};
    // isHidden() reports only an explicit hide, so the answer is right even while the sheet itself
    // is not on screen; isVisible() would be false then.
    if (!available_->isHidden()) shown << available_->text();
    shown << note_->text();
    return shown;
}

QSize GameInstallSheet::sizeHint() const {
    // The title and the note wrap, so the height is asked of the layout for the fixed width.
    return QSize(width, layout() ? layout()->totalHeightForWidth(width) : 0);
}

// The picture asks its stores when it first shows, so it is made then: a sheet built and thrown
// away unseen touches no store.
void GameInstallSheet::placeArt() {
    // Deleting the old picture also takes it out of the slot's layout; on the first call there is
    // none and the delete does nothing.
    delete art_;
    art_ = artSources_.make(offer_, artSlot_);
    artSlot_->layout()->addWidget(art_);
    // A child added to a parent that is already visible stays hidden until it is shown.
    art_->show();
}

void GameInstallSheet::showEvent(QShowEvent* event) {
    // Made before the base class handles the event, so the picture is in place when the sheet
    // appears.
    if (!art_) placeArt();
    QDialog::showEvent(event);
    confirm_->setFocus(Qt::OtherFocusReason);
    readFreeSpace();
}

// Once per presentation, on the worker; the answer lands only while the sheet lives.
void GameInstallSheet::readFreeSpace() {
    // The flag is raised only once a model and a reader are there, so a show before
    // setEnvironment() does not use up the one reading.
    if (freeSpaceAsked_ || !launchers_ || !freeSpaceReader_) return;
    freeSpaceAsked_ = true;
    // The worker gets its own copy of the reader, so replacing the member meanwhile does not touch
    // the call under way.
    async(launchers_->executors(), this, [reader = freeSpaceReader_] { return reader(); },
          [this](Outcome<std::optional<uint64_t>> bytes) {
              // Two ways to have no answer: the reader threw, or it returned none. The line stays
              // hidden in both.
              if (!bytes || !bytes.value()) return;
              const uint64_t count = *bytes.value();
              // The formatter gets a signed count. A value above the int64_t maximum is held at
              // that maximum; a plain cast would turn it negative.
              const auto shown = static_cast<int64_t>(
                  std::min<uint64_t>(count, static_cast<uint64_t>(std::numeric_limits<int64_t>::max())));
              freeSpace_ = QString::fromStdString(formattedByteCount(shown));
              available_->setText(*freeSpace_ + QStringLiteral(" available"));
              available_->show();
              // The new line makes the content taller and the dialog does not grow for it by
              // itself. The layout's cached sizes are dropped first, so that sizeHint() measures
              // with the line in place.
              if (layout()) {
                  layout()->invalidate();
                  layout()->activate();
                  resize(sizeHint());
              }
          });
}

void GameInstallSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), DS::canvas.resolved(this));
}

// Return presses the confirming button wherever the focus is, as a sheet's default button does;
// Escape reaches reject(), which is Cancel.
void GameInstallSheet::keyPressEvent(QKeyEvent* event) {
    // The keypad's Enter carries KeypadModifier, so that one is masked out. With Shift, Control or
    // another modifier the key goes on to QDialog.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
        (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        confirm_->click();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void GameInstallSheet::confirm() {
    if (!canInstall(offer_)) {
        setUp();
        return;
    }
    // The host closes the sheet from the callback; copies keep the call whole if it goes.
    const auto onInstall = onInstall_;
    const LibraryOffer offer = offer_;
    if (onInstall) onInstall(offer);
}

// The sheet closes first; the launcher is chosen a turn later, and its "Manage launcher" sheet is
// opened once that choice has landed, only when it landed on a launcher of this kind without an
// error (a failed choice leaves an earlier launcher selected, whose sheet would clear the error).
void GameInstallSheet::setUp() {
    // What the choice needs is taken first: a host may delete the sheet as it closes.
    QPointer<LauncherModel> launchers = launchers_;
    const LauncherKind kind = offer_.kind;
    // Closes the sheet as Cancel does; onInstall_ is not called on this path.
    reject();
    if (!launchers) return;
    launchers->executors().gui.post(guarded(launchers.data(), [launchers, kind] {
        launchers->selectLauncher(kind, [launchers, kind] {
            if (!launchers || launchers->operation().error) return;
            // The selection may be empty or of another kind by the time the choice lands; nothing
            // is opened then.
            const auto selected = launchers->library().selected();
            if (selected && selected->kind == kind) launchers->open(*selected);
        });
    }));
}

}  // namespace kw::app
