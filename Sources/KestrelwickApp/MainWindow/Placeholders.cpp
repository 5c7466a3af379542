#include "MainWindow/Placeholders.hpp"

#include "DesignSystem/BrandMarks.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/TokenLabel.hpp"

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

LauncherRailPlaceholder::LauncherRailPlaceholder(std::function<void()> onSettings, std::function<void()> onGraphics,
                                                 std::function<void()> onCommand, QWidget* parent)
    : QWidget(parent) {
    setFixedWidth(232);
    setAccessibleName(QStringLiteral("Launchers"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 20, 16, 16);
    column->setSpacing(8);
    column->addWidget(new BrandLockup(28, 14, BrandLockup::applicationVersion(), this));
    column->addSpacing(16);
    column->addWidget(new TokenLabel(QStringLiteral("Libraries"), DS::inkSecondary, DesignFonts::caption(QFont::DemiBold), this));
    column->addWidget(new TokenLabel(QStringLiteral("Steam"), DS::ink, DesignFonts::system(13, QFont::DemiBold), this));
    column->addStretch(1);
    auto add = [&](const QString& title, std::function<void()> action) {
        auto* button = new SecondaryButton(title, ButtonSize::regular, this);
        connect(button, &QAbstractButton::clicked, this, [action] {
            if (action) action();
        });
        column->addWidget(button);
    };
    add(QString::fromUtf8("Run Windows executable\u2026"), std::move(onCommand));
    add(QString::fromUtf8("Apple graphics\u2026"), std::move(onGraphics));
    add(QStringLiteral("Settings"), std::move(onSettings));
}

void LauncherRailPlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), DS::inset.resolved(this));
    painter.fillRect(QRectF(width() - 1, 0, 1, height()), DS::hairline.resolved(this));
}

}  // namespace kw::app
