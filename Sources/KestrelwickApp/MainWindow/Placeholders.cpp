#include "MainWindow/Placeholders.hpp"

#include "DesignSystem/BrandMarks.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "State/SetupModel.hpp"
#include "Updates/WhatsNewController.hpp"

#include <QBoxLayout>
#include <QPainter>

namespace kw::app {

PlaceholderSheet::PlaceholderSheet(const QString& title, const QString& text, QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::WindowModal);
    setPlainWindowTitle(*this, title);
    setMinimumWidth(440);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    column->addWidget(new DialogHeader(title, text, [this] { accept(); }, this));
}

ScreenPlaceholder::ScreenPlaceholder(const QString& title, const QString& text, const QString& backTitle,
                                     std::function<void()> onBack, QWidget* parent)
    : QWidget(parent) {
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(12);
    if (onBack) {
        auto* back = new SecondaryButton(backTitle, ButtonSize::regular, this);
        connect(back, &QAbstractButton::clicked, this, [onBack] { onBack(); });
        column->addWidget(back, 0, Qt::AlignLeft);
    }
    column->addWidget(new TokenLabel(title, DS::ink, DesignFonts::system(24, QFont::DemiBold), this));
    auto* detail = new TokenLabel(text, DS::inkSecondary, DesignFonts::system(13), this);
    detail->setWordWrap(true);
    column->addWidget(detail);
    column->addStretch(1);
}

OnboardingPlaceholder::OnboardingPlaceholder(SetupModel& setup, QWidget* parent) : QWidget(parent), setup_(setup) {
    setAccessibleName(QStringLiteral("Set up Halvorn"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(48, 48, 48, 48);
    column->setSpacing(16);
    column->addStretch(1);
    column->addWidget(new LogoMark(72, this), 0, Qt::AlignHCenter);
    column->addWidget(new TokenLabel(QStringLiteral("Welcome to Halvorn Duro"), DS::ink, DesignFonts::system(24, QFont::DemiBold), this),
                      0, Qt::AlignHCenter);
    auto* text = new TokenLabel(QStringLiteral("Halvorn prepares an environment for Steam, then installs it."),
                                DS::inkSecondary, DesignFonts::system(13), this);
    column->addWidget(text, 0, Qt::AlignHCenter);
    auto* button = new PrimaryButton(QStringLiteral("Set Up"), ButtonSize::large, this);
    connect(button, &QAbstractButton::clicked, this, [this] { setup_.runSetup(); });
    button_ = button;
    column->addWidget(button_, 0, Qt::AlignHCenter);
    progress_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(12), this);
    column->addWidget(progress_, 0, Qt::AlignHCenter);
    // The whole width, its lines centred: a wrapping label placed by alignment gets the width of
    // a narrow guess and the height of fewer lines, and cuts the sentence off.
    auto* error = new TokenLabel(QString(), DS::bad, DesignFonts::system(12), this);
    error->setWordWrap(true);
    error->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    error_ = error;
    column->addWidget(error_);
    column->addStretch(2);
    connect(&setup_, &SetupModel::changed, this, [this] { refresh(); });
    refresh();
}

// The first-run screen is on the canvas, as the splash that fades out over it is.
void OnboardingPlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), DS::canvas.resolved(this));
}

void OnboardingPlaceholder::refresh() {
    const SetupState& setup = setup_.state();
    button_->setEnabled(!setup.isInstalling);
    auto* progress = static_cast<QLabel*>(progress_);
    setPlainText(*progress, setup.setupProgress ? QString::fromStdString(setup.setupProgress->message) : QString());
    progress->setVisible(setup.setupProgress.has_value());
    auto* error = static_cast<QLabel*>(error_);
    setPlainText(*error, QString::fromStdString(setup.setupError.value_or(std::string())));
    error->setVisible(setup.setupError.has_value());
}

StartupSplash::StartupSplash(QWidget* parent) : QWidget(parent) {
    setAccessibleName(QStringLiteral("Starting Halvorn Duro"));
    auto* column = new QVBoxLayout(this);
    column->addStretch(1);
    column->addWidget(new LogoMark(96, this), 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Clicks, keys and the pointer stop here: nothing beneath reacts while the splash shows.
    setFocusPolicy(Qt::StrongFocus);
}

void StartupSplash::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), DS::canvas.resolved(this));
}

WhatsNewWindowRegistration::WhatsNewWindowRegistration(WhatsNewController&, QWidget* parent) : QWidget(parent) {
    setFixedSize(0, 0);
}

}  // namespace kw::app
