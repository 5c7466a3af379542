#pragma once

// The named colours every screen draws with. A token is a constant; the adaptive ones hold a
// light and a dark value and pick one when they are painted, by the lightness of the palette
// they are painted against, so a change of appearance rebuilds nothing.

#include <QColor>
#include <QPalette>

class QWidget;

namespace kw::app {

class ColorToken {
public:
    enum class Source {
        pair,          // a light and a dark value (equal for the fixed tokens)
        ink,           // the palette's text colour
        inkSecondary,  // the palette's text colour, subdued
        hairline,      // a separator line: text colour at low opacity, stronger with increased contrast
    };

    static ColorToken fixed(QColor color) { return ColorToken(Source::pair, color, color); }
    static ColorToken adaptive(QColor light, QColor dark) { return ColorToken(Source::pair, light, dark); }
    static ColorToken fromPalette(Source source) { return ColorToken(source, {}, {}); }

    // The value for a palette; `increasedContrast` only changes the hairline.
    QColor resolved(const QPalette& palette, bool increasedContrast = false) const;
    // The value for a widget: its palette and its design environment.
    QColor resolved(const QWidget* widget) const;

    Source source() const { return source_; }

private:
    ColorToken(Source source, QColor light, QColor dark) : source_(source), light_(light), dark_(dark) {}
    Source source_;
    QColor light_;
    QColor dark_;
};

// True when the palette is a dark one (its window colour is darker than mid-grey).
bool isDarkPalette(const QPalette& palette);

namespace DS {

// Fixed tokens.
extern const ColorToken halvineStart;
extern const ColorToken halvineEnd;
extern const ColorToken halvineFlat;
extern const ColorToken good;
extern const ColorToken warn;
extern const ColorToken bad;
extern const ColorToken info;
extern const ColorToken ink;
extern const ColorToken inkSecondary;
extern const ColorToken hairline;
// Adaptive tokens.
extern const ColorToken canvas;
extern const ColorToken surface;
extern const ColorToken inset;
extern const ColorToken halvineText;

// The drop shadow of cards (blur 12, offset 0, 4).
struct CardShadow {
    static const ColorToken color;
};

}  // namespace DS

}  // namespace kw::app
