/*
 * Lays out a plain screen as one column: an optional back button, a title and a wrapped line of
 * text, all built in the constructor as children of the widget.
 */
#include "MainWindow/Placeholders.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/TokenLabel.hpp"

#include <QBoxLayout>

namespace kw::app {

ScreenPlaceholder::ScreenPlaceholder(const QString& title, const QString& text, const QString& backTitle,
                                     std::function<void()> onBack, QWidget* parent)
    : QWidget(parent) {
    setAccessibleName(title);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(12);
    // An empty std::function counts as false, so without a callback no button is made and
    // backTitle goes unused.
    if (onBack) {
        auto* back = new SecondaryButton(backTitle, ButtonSize::regular, this);
        connect(back, &QAbstractButton::clicked, this, [onBack] { onBack(); });
        column->addWidget(back, 0, Qt::AlignLeft);
    }
    column->addWidget(new TokenLabel(title, DS::ink, DesignFonts::system(24, QFont::DemiBold), this));
    auto* detail = new TokenLabel(text, DS::inkSecondary, DesignFonts::system(13), this);
    detail->setWordWrap(true);
    column->addWidget(detail);
    // The stretch takes the spare height, which keeps the rest at the top.
    column->addStretch(1);
}

}  // namespace kw::app
