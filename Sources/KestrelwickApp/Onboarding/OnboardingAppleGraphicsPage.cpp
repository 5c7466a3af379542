// The optional import of the user's own Apple toolkit: its status, the three steps and the
// notice. Detection and the import run in the toolkit road; the page starts them and draws
// what they publish.

#include "Onboarding/OnboardingPages.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/Shapes.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Concurrency/Async.hpp"
#include "State/AppState.hpp"

#include <QBoxLayout>
#include <QCheckBox>
#include <QLinearGradient>
#include <QPainter>

#include <chrono>

namespace kw::app {

namespace {

// Both attention states share the warning colour. The add state leaves the switch and takes the
// info colour below, and with no default label a compiler can still warn about a status that is
// not handled.
const ColorToken& appleGraphicsStatusColor(OnboardingAppleGraphicsPage::Status status) {
    switch (status) {
        case OnboardingAppleGraphicsPage::Status::ready:
            return DS::good;
        case OnboardingAppleGraphicsPage::Status::importedNeedsAttention:
        case OnboardingAppleGraphicsPage::Status::foundNeedsAttention:
            return DS::warn;
        case OnboardingAppleGraphicsPage::Status::add:
            break;
    }
    return DS::info;
}

// The status tile: the status colour at 12 % behind the status symbol.
class AppleGraphicsStatusTile : public QWidget {
public:
    // The symbol and its colour are fixed here for the tile's whole life. A tile has no way to
    // change its status, so refresh() puts a new one in its place.
    AppleGraphicsStatusTile(OnboardingAppleGraphicsPage::Status status, QWidget* parent)
        : QWidget(parent), status_(status) {
        setFixedSize(46, 46);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new SymbolView(status == OnboardingAppleGraphicsPage::Status::ready
                                             ? QStringLiteral("checkmark.circle.fill")
                                             : QStringLiteral("apple.logo"),
                                         appleGraphicsStatusColor(status), 20, 0, this),
                          0, Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The colour token is resolved on each paint and not stored, and only this local copy is
        // made translucent.
        QColor fill = appleGraphicsStatusColor(status_).resolved(this);
        fill.setAlphaF(0.12f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawPath(Shapes::continuousRoundedRect(QRectF(rect()), 12));
    }

private:
    OnboardingAppleGraphicsPage::Status status_;
};

// "RECOMMENDED" on an info-tinted capsule.
class AppleGraphicsBadge : public TokenLabel {
public:
    explicit AppleGraphicsBadge(QWidget* parent)
        : TokenLabel(QStringLiteral("RECOMMENDED"), DS::info, DesignFonts::system(9.5, QFont::Bold), parent) {
        // The margins are the padding between the text and the capsule's edge, since the fill
        // covers the whole widget. The fixed size policy keeps the capsule at its hint, so spare
        // width in the title row goes to the stretch after it.
        setContentsMargins(7, 3, 7, 3);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = DS::info.resolved(this);
        fill.setAlphaF(0.12f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        // A radius of half the height makes both ends full half circles, whatever height the font
        // gives.
        painter.drawRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
        // This painter must end before the base class paints, because a widget can have only one
        // active painter at a time. The order also puts the text on top of the fill.
        painter.end();
        TokenLabel::paintEvent(event);
    }
};

// The step number on a circle in the brand gradient.
class AppleGraphicsStepNumber : public QWidget {
public:
    AppleGraphicsStepNumber(int number, QWidget* parent) : QWidget(parent), number_(number) { setFixedSize(23, 23); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The gradient runs from the top left to the bottom right corner, here from (0, 0) to (23,
        // 23).
        QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
        gradient.setColorAt(0, DS::halvineStart.resolved(this));
        gradient.setColorAt(1, DS::halvineEnd.resolved(this));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(QRectF(rect()));
        // The circle was drawn with no pen to avoid an outline. Text is drawn with the pen, so
        // without this line the number would not appear.
        painter.setPen(Qt::white);
        painter.setFont(DesignFonts::system(11, QFont::Bold));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    }

private:
    int number_;
};

class AppleGraphicsDivider : public QWidget {
public:
    explicit AppleGraphicsDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), DS::hairline.resolved(this));
    }
};

// Builds one row: the number at the left, then the title, the wrapped detail and the control in a
// column. The row belongs to the given parent and takes ownership of the control, which callers
// create without a parent.
QWidget* appleGraphicsStep(int number, const QString& title, const QString& detail, QWidget* control, QWidget* parent) {
    auto* step = new QWidget(parent);
    auto* row = new QHBoxLayout(step);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new AppleGraphicsStepNumber(number, step), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(new TokenLabel(title, DS::ink, DesignFonts::system(13, QFont::DemiBold), step));
    auto* detailLabel = new TokenLabel(detail, DS::inkSecondary, DesignFonts::system(10.5), step);
    detailLabel->setWordWrap(true);
    texts->addWidget(detailLabel);
    texts->addSpacing(4);
    // The text column is not yet part of the row's layout and so has no widget to give the
    // control. Setting the parent here gives it an owner at once.
    control->setParent(step);
    texts->addWidget(control, 0, Qt::AlignLeft);
    // The stretch of 1 hands the text column all the width left beside the number, which the
    // wrapped detail needs.
    row->addLayout(texts, 1);
    return step;
}

}  // namespace

const char* OnboardingAppleGraphicsPage::appleDownloadAddress = "https://developer.apple.com/games/game-porting-toolkit/";

QString OnboardingAppleGraphicsPage::title(Status status) {
    switch (status) {
        case Status::ready:
            return QStringLiteral("Apple graphics is ready");
        case Status::importedNeedsAttention:
        case Status::foundNeedsAttention:
            return QString::fromUtf8("Imported \u2014 launch route needs attention");
        case Status::add:
            break;
    }
    return QStringLiteral("Add Apple Game Porting Toolkit");
}

// Groups the states just as title() does, so the heading and the sentence beneath it always
// describe the same case.
QString OnboardingAppleGraphicsPage::detail(Status status) {
    switch (status) {
        case Status::ready:
            return QStringLiteral("Your imported Apple graphics component is ready for compatible per-game profiles.");
        case Status::importedNeedsAttention:
        case Status::foundNeedsAttention:
            return QStringLiteral("Halvorn found an Apple graphics component, but the complete per-game route is not "
                                  "ready yet. You can review it later in Settings.");
        case Status::add:
            break;
    }
    return QStringLiteral("This unlocks an additional high-performance graphics path for compatible games. It remains "
                          "a per-game choice.");
}

// Works out the status afresh from the app state, strongest case first, so the order of the tests
// matters. Ready needs both the import route and the managed runtime. With an import recorded but
// the runtime not ready, the first test fails and the second gives importedNeedsAttention. A
// toolkit that was found but not imported reaches the third test, and with none of these the
// answer is add.
OnboardingAppleGraphicsPage::Status OnboardingAppleGraphicsPage::status() const {
    const ToolkitState& toolkit = state_.toolkit();
    if (toolkit.d3dMetalImportRouteReady && state_.runtimeFacts().d3dMetalManagedRuntimeReady) return Status::ready;
    if (toolkit.gptkImport) return Status::importedNeedsAttention;
    if (toolkit.gptk) return Status::foundNeedsAttention;
    return Status::add;
}

// Builds all the widgets first, then connects to the state, fills in the texts through refresh()
// and last of all starts detection. refresh() uses nearly every member made here, so nothing may
// call it before they exist.
OnboardingAppleGraphicsPage::OnboardingAppleGraphicsPage(AppState& state, FileChooser chooser,
                                                         std::function<bool()> acknowledged,
                                                         std::function<void(bool)> setAcknowledged, QWidget* parent)
    : QWidget(parent), state_(state), chooser_(std::move(chooser)), acknowledged_(std::move(acknowledged)),
      setAcknowledged_(std::move(setAcknowledged)) {
    setAccessibleName(QStringLiteral("Apple graphics"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(18);
    column->addWidget(makeOnboardingHeader(
        QStringLiteral("Apple graphics"),
        QStringLiteral("Optional, but highly recommended for many modern DirectX 11 and 12 games."), this));

    // The status card.
    auto* statusContent = new QWidget(this);
    auto* statusRow = new QHBoxLayout(statusContent);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(13);
    // The first tile is made from the current status, and shown_ is set to match at the end, so
    // the first refresh() has no need to replace it.
    tile_ = new AppleGraphicsStatusTile(status(), statusContent);
    statusRow->addWidget(tile_, 0, Qt::AlignTop);
    auto* statusTexts = new QVBoxLayout;
    statusTexts->setSpacing(4);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(7);
    // The title and the detail start empty; refresh() is the one place that writes them.
    statusTitle_ = new TokenLabel(QString(), DS::ink, DesignFonts::system(15, QFont::DemiBold), statusContent);
    titleRow->addWidget(statusTitle_);
    badge_ = new AppleGraphicsBadge(statusContent);
    titleRow->addWidget(badge_, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    statusTexts->addLayout(titleRow);
    statusDetail_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(11.5), statusContent);
    statusDetail_->setWordWrap(true);
    statusTexts->addWidget(statusDetail_);
    statusRow->addLayout(statusTexts, 1);
    column->addWidget(new Card(statusContent, 18, 16, this));

    // The steps card.
    auto* steps = new QWidget(this);
    auto* stepColumn = new QVBoxLayout(steps);
    stepColumn->setContentsMargins(0, 0, 0, 0);
    stepColumn->setSpacing(14);
    download_ = new SecondaryButton(QStringLiteral("Open Apple download page"), ButtonSize::regular);
    download_->setSymbol(QStringLiteral("arrow.up.right"));
    connect(download_, &QAbstractButton::clicked, this, [this] {
        // The host service may be absent, and a click then does nothing.
        if (const auto& host = state_.services().host) host->openURL(appleDownloadAddress);
    });
    stepColumn->addWidget(appleGraphicsStep(
        1, QStringLiteral("Download it from Apple"),
        QStringLiteral("Open Apple's official page, sign in to Apple Developer and download Game Porting Toolkit yourself."),
        download_, steps));
    stepColumn->addWidget(new AppleGraphicsDivider(steps));
    licence_ = new QCheckBox(QStringLiteral("I downloaded it from Apple and accepted Apple's licence"));
    licence_->setFont(DesignFonts::system(10.5));
    licence_->setAccessibleName(licence_->text());
    // The stored answer is restored before the signal is connected. Otherwise a box restored as
    // checked would write the answer back and call refresh() while the import button, the error
    // label and the steps card are not yet made. Without an acknowledged_ callback the box starts
    // unchecked.
    licence_->setChecked(acknowledged_ && acknowledged_());
    connect(licence_, &QCheckBox::toggled, this, [this](bool on) {
        if (setAcknowledged_) setAcknowledged_(on);
        // The import button's enabled state depends on this box, so it has to be worked out again
        // after each toggle.
        refresh();
    });
    stepColumn->addWidget(appleGraphicsStep(
        2, QStringLiteral("Review Apple's licence"),
        QStringLiteral("Continue only after downloading the toolkit from Apple and accepting Apple's terms."), licence_,
        steps));
    stepColumn->addWidget(new AppleGraphicsDivider(steps));
    import_ = new PrimaryButton(QString::fromUtf8("Choose GPTK DMG\u2026"), ButtonSize::regular);
    connect(import_, &QAbstractButton::clicked, this, &OnboardingAppleGraphicsPage::pickAndImport);
    stepColumn->addWidget(appleGraphicsStep(
        3, QStringLiteral("Import your local DMG"),
        QStringLiteral("Select the original disk image. Halvorn stages the graphics component locally on this Mac."),
        import_, steps));
    // The error stands under the third step inside the steps card, so it disappears with that card
    // once an import is recorded.
    importError_ = new TokenLabel(QString(), DS::bad, DesignFonts::system(11), steps);
    importError_->setWordWrap(true);
    stepColumn->addWidget(importError_);
    stepsCard_ = new Card(steps, 18, 16, this);
    column->addWidget(stepsCard_);

    // The notice sits in the page's own column, outside the steps card, so it stays when refresh()
    // hides the steps.
    auto* notice = new TokenLabel(
        QStringLiteral("Halvorn never downloads or distributes Apple Game Porting Toolkit. You can skip this step and use "
                       "the bundled open-source graphics options, then add your own toolkit later in Settings."),
        DS::inkSecondary, DesignFonts::system(10.5), this);
    notice->setWordWrap(true);
    notice->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    notice->setContentsMargins(14, 0, 14, 0);
    column->addWidget(notice);

    // Both signals are needed because status() reads from both the toolkit state and the runtime
    // facts. They are connected before detection starts, so no change it publishes is missed.
    connect(&state_, &AppState::toolkitChanged, this, &OnboardingAppleGraphicsPage::refresh);
    connect(&state_, &AppState::runtimeFactsChanged, this, &OnboardingAppleGraphicsPage::refresh);
    // shown_ names the status the present tile was drawn for. It must be set before refresh(),
    // which compares against it.
    shown_ = status();
    refresh();
    // Detection runs again each time the page comes into view.
    state_.refreshGPTK();
}

// Brings every changing part in line with the app state and the licence box. It keeps no history
// apart from shown_, so it can run at any time and as often as needed once the page is built.
void OnboardingAppleGraphicsPage::refresh() {
    const ToolkitState& toolkit = state_.toolkit();
    const Status now = status();
    if (now != shown_) {
        auto* fresh = new AppleGraphicsStatusTile(now, tile_->parentWidget());
        // replaceWidget() hands the old layout item back to the caller but does not delete the old
        // widget, so the two are deleted separately. The parent is reached through tile_, so the
        // old tile has to live until the swap is done.
        delete tile_->parentWidget()->layout()->replaceWidget(tile_, fresh);
        delete tile_;
        tile_ = fresh;
        shown_ = now;
    }
    setPlainText(*statusTitle_, title(now));
    setPlainText(*statusDetail_, detail(now));
    // The badge and the steps follow the import record and not the status. An import that still
    // needs attention hides them, while a toolkit that was found but not imported leaves them in
    // view.
    badge_->setVisible(!toolkit.gptkImport);
    stepsCard_->setVisible(!toolkit.gptkImport);
    importError_->setVisible(toolkit.gptkImportError.has_value());
    // With no error the label is emptied as well as hidden, so an old message does not linger in
    // it.
    setPlainText(*importError_, QString::fromStdString(toolkit.gptkImportError.value_or(std::string())));
    import_->setShowsSpinner(toolkit.isImportingGPTK);
    setPlainText(*import_, toolkit.isImportingGPTK ? QString::fromUtf8("Importing\u2026") : QString::fromUtf8("Choose GPTK DMG\u2026"));
    // The accessible name is taken again from the text just set, so a screen reader hears the
    // importing label while the import runs.
    import_->setAccessibleName(import_->text());
    // With the licence box checked and no import running the button is enabled. Unchecking the box
    // or starting an import disables it, which also keeps a second import from being started here.
    import_->setEnabled(licence_->isChecked() && !toolkit.isImportingGPTK);
}

// Checks the licence box again by itself and does not rely on the button being disabled. Without a
// chooser there is no way to ask for a file, so it returns too.
void OnboardingAppleGraphicsPage::pickAndImport() {
    if (!licence_->isChecked() || !chooser_) return;
    FileRequest request;
    request.title = QStringLiteral("Select the Game Porting Toolkit .dmg you downloaded from Apple.");
    request.prompt = QStringLiteral("Import");
    request.filters = {QStringLiteral("Disk images (*.dmg)")};
    // The panel answers when it closes; the page may be gone by then.
    chooser_(request, window(), guarded(this, [this](std::optional<std::filesystem::path> chosen) {
                 // An empty answer means no file was chosen; nothing is imported and the page
                 // stays as it was.
                 if (!chosen) return;
                 // The moment the user confirmed the panel stands for their confirmation of Apple's terms.
                 state_.importGPTK(*chosen, std::chrono::system_clock::now());
             }));
}

}  // namespace kw::app
