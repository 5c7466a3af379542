/*
 * Builds a one-row strip of an icon and two labels, and paints its own background with a line
 * along the top.
 */
#include "MainWindow/UpdateBanner.hpp"

#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"

#include <QBoxLayout>
#include <QPainter>

namespace kw::app {

UpdateBanner::UpdateBanner(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(10);
    row->addWidget(new SymbolView(QStringLiteral("arrow.down.circle.fill"), DS::halvineText, 13, 0, this));
    row->addWidget(new TokenLabel(QStringLiteral("Update ready"), DS::ink, DesignFonts::system(12, QFont::DemiBold), this));
    row->addWidget(new TokenLabel(QStringLiteral("Close running launchers and finish open tasks to install."),
                                  DS::inkSecondary, DesignFonts::system(12), this));
    // The stretch takes the spare width, so the icon and labels stay together at the leading side.
    row->addStretch(1);
    // Read as one element.
    setAccessibleName(QStringLiteral("Update ready. Close running launchers and finish open tasks to install."));
}

void UpdateBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), DS::canvas.resolved(this));
    // Drawn after the background, which covers the whole widget and would otherwise hide this
    // one-pixel edge.
    painter.fillRect(QRectF(0, 0, width(), 1), DS::hairline.resolved(this));
}

}  // namespace kw::app
