#include "Settings/LauncherSheetViews.hpp"

#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Settings/SettingsWidgets.hpp"

#include <QBoxLayout>
#include <QPainter>

namespace kw::app {

QString launcherKindTitle(LauncherKind kind) {
    switch (kind) {
        case LauncherKind::epic: return QStringLiteral("Epic Games");
        case LauncherKind::rockstar: return QStringLiteral("Rockstar Games");
        case LauncherKind::steam: return QStringLiteral("Steam");
        case LauncherKind::gog: return QStringLiteral("GOG Galaxy");
        case LauncherKind::ubisoft: return QStringLiteral("Ubisoft Connect");
        case LauncherKind::ea: return QStringLiteral("EA app");
        case LauncherKind::battlenet: return QStringLiteral("Battle.net");
        case LauncherKind::custom: return QStringLiteral("Custom launcher");
    }
    return QStringLiteral("Launcher");
}

SheetLauncherLogo::SheetLauncherLogo(LauncherKind kind, int size, QWidget* parent) : QWidget(parent), kind_(kind) {
    setFixedSize(size, size);
    setAccessibleName(launcherKindTitle(kind) + QStringLiteral(" logo"));
}

void SheetLauncherLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor tint = DS::halvineFlat.resolved(this);
    tint.setAlphaF(0.16);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawRoundedRect(QRectF(rect()), width() * 0.22, width() * 0.22);
    painter.setPen(DS::ink.resolved(this));
    painter.setFont(DesignFonts::system(width() * 0.42, QFont::DemiBold));
    painter.drawText(rect(), Qt::AlignCenter, launcherKindTitle(kind_).left(1));
}

QWidget* sheetHeader(std::optional<LauncherKind> kind, int logoSize, const QString& title, const QString& subtitle,
                     QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(12);
    if (kind) row->addWidget(new SheetLauncherLogo(*kind, logoSize, header), 0, Qt::AlignVCenter);
    auto* dialogHeader = new DialogHeader(title, subtitle, {}, header);
    // Names come from launcher records: plain text, and named for assistive technology.
    settingsui::setLabelText(*dialogHeader->titleLabel(), title);
    if (auto* below = dialogHeader->subtitleLabel()) settingsui::setLabelText(*below, subtitle);
    row->addWidget(dialogHeader, 1);
    return header;
}

}  // namespace kw::app
