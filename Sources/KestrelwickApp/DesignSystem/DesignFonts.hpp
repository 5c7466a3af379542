#pragma once

// The type of the design system: DejaVu at the macOS text-style sizes, taken as pixel sizes
// (a macOS point is one logical pixel here). body 13, headline 13 semibold, callout 12, caption 10.

#include <QFont>

namespace kw::app::DesignFonts {

QFont system(double pixelSize, QFont::Weight weight = QFont::Normal);
QFont monospaced(double pixelSize, QFont::Weight weight = QFont::Normal);

QFont body(QFont::Weight weight = QFont::Normal);
QFont headline(QFont::Weight weight = QFont::DemiBold);
QFont callout(QFont::Weight weight = QFont::Normal);
QFont caption(QFont::Weight weight = QFont::Normal);

}  // namespace kw::app::DesignFonts
