/*
 * Defines the colour tokens and turns one into a concrete colour at paint time. A widget's palette
 * and contrast setting go in; the token's source then decides between its stored light and dark
 * values and a tint of the palette's text colour. Nothing is cached, so the next paint follows a
 * changed palette.
 */
#include "DesignSystem/DesignTokens.hpp"

#include "DesignSystem/DesignEnvironment.hpp"

#include <QWidget>

namespace kw::app {

namespace {

QColor srgb(double red, double green, double blue, double alpha = 1.0) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(alpha));
}

QColor tokenWithAlpha(QColor color, double alpha) {
    color.setAlphaF(static_cast<float>(alpha));
    return color;
}

}  // namespace

bool isDarkPalette(const QPalette& palette) { return palette.color(QPalette::Window).lightnessF() < 0.5; }

// The derived sources replace the text colour's alpha rather than multiply it. A hairline is the
// text colour at 0.1 on a light palette, 0.12 on a dark one, and 0.3 on both with increased
// contrast.
QColor ColorToken::resolved(const QPalette& palette, bool increasedContrast) const {
    const bool dark = isDarkPalette(palette);
    const QColor text = palette.color(QPalette::WindowText);
    switch (source_) {
        case Source::pair:
            return dark ? dark_ : light_;
        case Source::ink:
            return text;
        case Source::inkSecondary:
            return tokenWithAlpha(text, dark ? 0.55 : 0.5);
        case Source::hairline:
            return tokenWithAlpha(text, increasedContrast ? 0.3 : (dark ? 0.12 : 0.1));
    }
    // Each source returns inside the switch; this gives the function a result for a value outside
    // the enum.
    return light_;
}

// Without a widget the default palette is used and increased contrast counts as off.
QColor ColorToken::resolved(const QWidget* widget) const {
    if (!widget) return resolved(QPalette());
    return resolved(widget->palette(), DesignEnvironment::increasedContrast(widget));
}

namespace DS {

const ColorToken halvineStart = ColorToken::fixed(srgb(0.788, 0.255, 0.106));
const ColorToken halvineEnd = ColorToken::fixed(srgb(0.725, 0.165, 0.165));
const ColorToken halvineFlat = ColorToken::fixed(srgb(0.788, 0.255, 0.106));
const ColorToken good = ColorToken::fixed(srgb(0.204, 0.78, 0.349));
const ColorToken warn = ColorToken::fixed(srgb(1.0, 0.624, 0.039));
const ColorToken bad = ColorToken::fixed(srgb(1.0, 0.231, 0.188));
const ColorToken info = ColorToken::fixed(srgb(0.0, 0.478, 1.0));
// These three store no colours of their own: their light and dark members stay invalid, so they
// must be resolved through the palette branches.
const ColorToken ink = ColorToken::fromPalette(ColorToken::Source::ink);
const ColorToken inkSecondary = ColorToken::fromPalette(ColorToken::Source::inkSecondary);
const ColorToken hairline = ColorToken::fromPalette(ColorToken::Source::hairline);

const ColorToken canvas = ColorToken::adaptive(srgb(0.961, 0.961, 0.969), srgb(0.09, 0.09, 0.098));
const ColorToken surface = ColorToken::adaptive(srgb(1, 1, 1), srgb(0.137, 0.137, 0.153));
const ColorToken inset = ColorToken::adaptive(srgb(0.949, 0.949, 0.957), srgb(0.173, 0.173, 0.188));
const ColorToken halvineText = ColorToken::adaptive(srgb(0.69, 0.173, 0.098), srgb(1.0, 0.56, 0.31));

// Black in both appearances, but far more opaque on dark, where a faint shadow would hardly show.
const ColorToken CardShadow::color = ColorToken::adaptive(srgb(0, 0, 0, 0.06), srgb(0, 0, 0, 0.45));

}  // namespace DS

}  // namespace kw::app
