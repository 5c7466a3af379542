// The welcome, system check and done pages, and the header the pages share.

#include "Onboarding/OnboardingPages.hpp"

#include "DesignSystem/BrandMarks.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Foundation/Brand.hpp"
#include "Platform/HostTranslation.hpp"
#include "State/AppState.hpp"

#include <QBoxLayout>
#include <QLinearGradient>
#include <QPainter>

namespace kw::app {

namespace {

// Builds the welcome, system check and done pages, plus the centred title block that the sign-in
// page also places at its top. The welcome and done pages are laid out once and follow no state.
// The system page makes its cards and an empty row box in its constructor, then lets refresh()
// fill them from the setup state, and refresh() runs again on every setupChanged. The Rosetta
// button just calls into AppState; what comes of it reaches the page through that signal. The
// colours of the divider and the badge are resolved while painting.
TokenLabel* onboardingCentredText(const QString& text, const ColorToken& token, const QFont& font, QWidget* parent) {
    auto* label = new TokenLabel(text, token, font, parent);
    // Wrapping lets a long sentence fold inside the page, which the flow holds to at most 560
    // wide.
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

// A hairline between two status rows.
class OnboardingRowDivider : public QWidget {
public:
    // The height alone is fixed, so the layout stretches the line across the full row width.
    explicit OnboardingRowDivider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The token is resolved on each paint, so a repaint after an appearance change picks up
        // the new colour.
        painter.fillRect(rect(), DS::hairline.resolved(this));
    }
};

// The finish badge: a tinted circle with the check in the brand gradient.
class OnboardingDoneBadge : public QWidget {
public:
    explicit OnboardingDoneBadge(QWidget* parent) : QWidget(parent) {
        setFixedSize(110, 110);
        setAccessibleName(QString());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = DS::halvineFlat.resolved(this);
        // The alpha is lowered on a local copy, which leaves the shared token at full strength.
        fill.setAlphaF(0.12f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawEllipse(rect());
        const QRectF mark(rect().center().x() - 23 + 0.5, rect().center().y() - 23 + 0.5, 46, 46);
        // The black is a placeholder: the mask step below uses the alpha of this picture and drops
        // its colour.
        QPixmap check = SystemSymbol::pixmap(QStringLiteral("checkmark"), Qt::black, 46, devicePixelRatioF());
        QPixmap tinted(check.size());
        // With the ratio copied, both pictures share one logical scale, so the 46 by 46 gradient
        // and the check line up on high-density screens too. The transparent fill that follows is
        // needed because a new pixmap starts with undefined contents.
        tinted.setDevicePixelRatio(check.devicePixelRatio());
        tinted.fill(Qt::transparent);
        {
            // The inner block ends this painter before the pixmap is drawn on the badge; a pixmap
            // should not be read while a painter is still active on it.
            QPainter gradientPainter(&tinted);
            QLinearGradient gradient(QPointF(0, 0), QPointF(46, 46));
            gradient.setColorAt(0, DS::halvineStart.resolved(this));
            gradient.setColorAt(1, DS::halvineEnd.resolved(this));
            gradientPainter.fillRect(QRectF(0, 0, 46, 46), gradient);
            // DestinationIn keeps the gradient already painted, multiplied by the alpha of what is
            // drawn next. Where the check is opaque the gradient stays, and where it is clear the
            // gradient vanishes. The gradient therefore has to be painted first.
            gradientPainter.setCompositionMode(QPainter::CompositionMode_DestinationIn);
            gradientPainter.drawPixmap(0, 0, check);
        }
        painter.drawPixmap(mark.topLeft(), tinted);
    }
};

}  // namespace

// The header belongs to the given parent, and both labels belong to the header, so the caller just
// adds the result to a layout.
QWidget* makeOnboardingHeader(const QString& title, const QString& subtitle, QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto* heading = onboardingCentredText(title, DS::ink, DesignFonts::system(28, QFont::Bold), header);
    heading->setAccessibleName(title);
    column->addWidget(heading);
    column->addWidget(onboardingCentredText(subtitle, DS::inkSecondary, DesignFonts::system(15), header));
    return header;
}

// Welcome

OnboardingWelcomePage::OnboardingWelcomePage(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Welcome"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);
    column->addWidget(new LogoMark(64, this), 0, Qt::AlignHCenter);
    // A nested layout keeps the name and the tagline 10 apart, while the page's own column spaces
    // its parts by 24.
    auto* names = new QVBoxLayout;
    names->setSpacing(10);
    names->addWidget(onboardingCentredText(QString::fromUtf8(Brand::appName), DS::ink, DesignFonts::system(38, QFont::Bold), this));
    names->addWidget(onboardingCentredText(QStringLiteral("Your Windows game library. On your Mac."), DS::inkSecondary,
                                           DesignFonts::system(19), this));
    column->addLayout(names);
    column->addWidget(onboardingCentredText(QStringLiteral("One-click setup, then play the Windows games you already own.\n"
                                                           "All you need is your Steam account."),
                                            DS::inkSecondary, DesignFonts::system(15), this));
}

// System check

bool OnboardingSystemPage::processorIsSupported(const AppState& state) {
    // Static, so the flow can ask for its Continue button without holding a page, and refresh()
    // uses the same answer for the processor row and the cards. Both therefore agree.
    const SystemInfo& info = state.setup().systemInfo;
    return platform::processorIsSupported(info.isAppleSilicon, info.rosettaInstalled);
}

// The widget pointers have no initial values, so all four must be set before refresh() runs at the
// end.
OnboardingSystemPage::OnboardingSystemPage(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setAccessibleName(QStringLiteral("System check"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->addWidget(makeOnboardingHeader(QStringLiteral("System check"),
                                           QStringLiteral("A quick look at this Mac before we begin."), this));
    rowBox_ = new QWidget(this);
    auto* rows = new QVBoxLayout(rowBox_);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    column->addWidget(new Card(rowBox_, 22, 16, this));

    processorCard_ = new ErrorCard(QStringLiteral("Apple Silicon required"),
                                   QString::fromUtf8(Brand::appName) + QStringLiteral(" needs an Apple Silicon Mac (M1 or newer)."),
                                   QStringLiteral("Retry"), {}, {}, this);
    column->addWidget(processorCard_);

    rosettaButton_ = new PrimaryButton(QStringLiteral("Install Rosetta"), ButtonSize::regular);
    connect(rosettaButton_, &QAbstractButton::clicked, this, [this] { state_.installRosetta(); });
    auto* note = new InfoNote(QString::fromUtf8("Rosetta 2 is Apple's free translation layer \u2014 required once, installs in seconds."),
                              rosettaButton_);
    // The member points at the outer card, so hiding it takes the note and the button along.
    rosettaCard_ = new Card(note, 16, 16, this);
    column->addWidget(rosettaCard_);

    // Connected before the host facts are requested, so a setupChanged raised during that request
    // already reaches the page.
    connect(&state_, &AppState::setupChanged, this, &OnboardingSystemPage::refresh);
    refresh();
    // The facts are taken again each time the page comes into view; the last ones show meanwhile.
    state_.refreshSystemInfo();
}

// Looks the rows up afresh instead of keeping a list, because refresh() deletes and remakes them.
// The returned pointers are good until the next refresh(). Dividers are left out by the type
// filter.
std::vector<StatusRow*> OnboardingSystemPage::rows() const {
    std::vector<StatusRow*> found;
    for (auto* row : rowBox_->findChildren<StatusRow*>(QString(), Qt::FindDirectChildrenOnly)) found.push_back(row);
    return found;
}

// Rebuilds the status rows from nothing but merely updates the cards and the button, so pointers
// to those stay valid for the page's lifetime.
void OnboardingSystemPage::refresh() {
    const SetupState& setup = state_.setup();
    const SystemInfo& info = setup.systemInfo;
    const bool supported = processorIsSupported(state_);
    auto* layout = rowBox_->layout();
    // takeAt hands over the item without freeing it, so both the widget and its item are deleted
    // here; it returns null once the layout is empty, which ends the loop. Deleting at once, not
    // later, keeps rows() from finding old rows beside new ones.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // A running install outranks the installed flag: while Rosetta is still missing but being
    // installed, the row reads pending instead of warn.
    const StatusRow::State rosetta = setup.isInstallingRosetta ? StatusRow::State::pending
                                     : info.rosettaInstalled   ? StatusRow::State::ok
                                                               : StatusRow::State::warn;
    struct Row {
        const char* icon;
        const char* label;
        QString value;
        StatusRow::State state;
    };
    // Each row names what it measured on this platform.
    const platform::SystemCheckNames& names = platform::systemCheckNames();
    // The processor row is the one that can fail. Low disk space merely warns: 24 GB gives warn,
    // 25 GB gives ok, and neither holds back Continue, which depends on the processor check.
    const Row rows[] = {
        {"desktopcomputer", names.systemLabel, QString::fromStdString(info.macOSVersion), StatusRow::State::ok},
        {"cpu", names.processorLabel, QString::fromStdString(info.architecture),
         supported ? StatusRow::State::ok : StatusRow::State::fail},
        {"arrow.triangle.2.circlepath", names.translationLabel,
         QString::fromUtf8(info.rosettaInstalled ? names.translationPresent : names.translationMissing), rosetta},
        {"internaldrive", "Free disk space", QString::number(info.freeDiskGB) + QStringLiteral(" GB"),
         info.freeDiskGB < 25 ? StatusRow::State::warn : StatusRow::State::ok},
    };
    // The divider goes before every row but the first, so four rows get three dividers and none at
    // the ends.
    bool first = true;
    for (const Row& row : rows) {
        if (!first) layout->addWidget(new OnboardingRowDivider(rowBox_));
        first = false;
        layout->addWidget(new StatusRow(QString::fromUtf8(row.icon), QString::fromUtf8(row.label), row.value, row.state, rowBox_));
    }
    // At most one of these two cards shows. An unsupported processor hides the Rosetta offer even
    // when Rosetta is missing.
    processorCard_->setVisible(!supported);
    rosettaCard_->setVisible(supported && !info.rosettaInstalled);
    // The card stays up during the install, since the installed flag is still false, so the button
    // is disabled and relabelled to prevent a second start. When the install ends without success,
    // the next refresh offers it again.
    rosettaButton_->setEnabled(!setup.isInstallingRosetta);
    setPlainText(*rosettaButton_, setup.isInstallingRosetta ? QString::fromUtf8("Installing\u2026") : QStringLiteral("Install Rosetta"));
}

// Done

OnboardingDonePage::OnboardingDonePage(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("You're ready to play!"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(22);
    column->addWidget(new OnboardingDoneBadge(this), 0, Qt::AlignHCenter);
    // The heading and its sentence sit 8 apart in their own layout, closer than the 22 that
    // separates them from the badge.
    auto* texts = new QVBoxLayout;
    texts->setSpacing(8);
    texts->addWidget(onboardingCentredText(QStringLiteral("You're ready to play!"), DS::ink, DesignFonts::system(30, QFont::Bold), this));
    texts->addWidget(onboardingCentredText(
        QString::fromUtf8("Your library lives in Steam \u2014 install your games there, then start them from Halvorn so "
                          "each one gets its tuned engine."),
        DS::inkSecondary, DesignFonts::system(15), this));
    column->addLayout(texts);
}

}  // namespace kw::app
