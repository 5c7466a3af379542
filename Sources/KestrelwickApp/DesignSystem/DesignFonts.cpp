/*
 * Builds the design system's fonts: the text styles pass a fixed size to the two family functions,
 * and both end in one helper that sets size, weight and fallback.
 */
#include "DesignSystem/DesignFonts.hpp"

namespace kw::app::DesignFonts {

namespace {

QFont sized(const QString& family, double pixelSize, QFont::Weight weight) {
    QFont font(family);
    // Rounds to whole pixels: 12.4 gives 12, 12.5 gives 13.
    font.setPixelSize(static_cast<int>(pixelSize + 0.5));
    font.setWeight(weight);
    // The hint steers Qt's choice of a substitute when the family is not installed.
    font.setStyleHint(family.contains(QLatin1String("Mono")) ? QFont::Monospace : QFont::SansSerif);
    return font;
}

}  // namespace

QFont system(double pixelSize, QFont::Weight weight) { return sized(QStringLiteral("DejaVu Sans"), pixelSize, weight); }

QFont monospaced(double pixelSize, QFont::Weight weight) {
    return sized(QStringLiteral("DejaVu Sans Mono"), pixelSize, weight);
}

QFont body(QFont::Weight weight) { return system(13, weight); }
QFont headline(QFont::Weight weight) { return system(13, weight); }
QFont callout(QFont::Weight weight) { return system(12, weight); }
QFont caption(QFont::Weight weight) { return system(10, weight); }

}  // namespace kw::app::DesignFonts
