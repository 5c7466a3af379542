/*
 * Supplies what launcher sheets share: the display title of a launcher kind, and a header row with
 * an optional logo beside a title and subtitle.
 */
#include "Settings/LauncherSheetViews.hpp"

#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherBrandAssets/LauncherLogo.hpp"
#include "Settings/SettingsWidgets.hpp"

#include <QBoxLayout>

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
    // Only a value outside the enumerators gets here; a kind added to the enum needs its own case
    // above, or it takes this general title.
    return QStringLiteral("Launcher");
}

QWidget* sheetHeader(std::optional<LauncherKind> kind, int logoSize, const QString& title, const QString& subtitle,
                     QWidget* parent) {
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 24, 24, 24);
    row->setSpacing(12);
    // Without a kind there is no logo, and the title starts at the row's left margin.
    if (kind) row->addWidget(new LauncherLogo(*kind, logoSize, header), 0, Qt::AlignVCenter);
    auto* dialogHeader = new DialogHeader(title, subtitle, {}, header);
    // Names come from launcher records: plain text, and named for assistive technology.
    settingsui::setLabelText(*dialogHeader->titleLabel(), title);
    // The subtitle label can be null, so it is tested first. A subtitle too long for the row is
    // cut at its end with an ellipsis.
    if (auto* below = dialogHeader->subtitleLabel()) {
        settingsui::setLabelText(*below, subtitle);
        below->setElideMode(Qt::ElideRight);
    }
    row->addWidget(dialogHeader, 1);
    return header;
}

}  // namespace kw::app
