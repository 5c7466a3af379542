#pragma once

// The one QApplication of an application test program, made on first use (offscreen, as the
// build runs these tests), with the design system's animations off so that looks settle at once.
// The palette it starts with is the desktop's: the "system" appearance a new user gets.

#include "DesignSystem/Appearance.hpp"
#include "DesignSystem/DesignEnvironment.hpp"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QMouseEvent>
#include <QPalette>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ostream>
#include <utility>
#include <vector>

// Colours print as #AARRGGBB in failures.
inline void PrintTo(const QColor& color, std::ostream* out) { *out << color.name(QColor::HexArgb).toStdString(); }
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace kw::app::test {

inline QPalette& startingPalette() {
    static QPalette palette;
    return palette;
}

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "kwtest";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        auto* app = new QApplication(argc, argv);
        DesignEnvironment::setAnimationsEnabled(false);
        startingPalette() = QApplication::palette();
        return app;
    }();
    return *instance;
}

// The palette of the "system" appearance: the one the application started with, whatever the
// tests before set since.
inline QPalette systemPalette() {
    application();
    return startingPalette();
}

// The pixel of `area` that stands out most from `background`: the ink of a text drawn there.
inline QColor strongestPixel(const QImage& image, const QRect& area, const QColor& background) {
    QColor strongest = background;
    int most = -1;
    const QRect inside = area.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            const int distance = std::abs(pixel.red() - background.red()) + std::abs(pixel.green() - background.green()) +
                                 std::abs(pixel.blue() - background.blue());
            if (distance > most) {
                most = distance;
                strongest = pixel;
            }
        }
    }
    return strongest;
}

// The pixels of two pictures of one size whose channels differ by more than `tolerance`.
inline int differingPixels(const QImage& a, const QImage& b, int tolerance) {
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    int differing = 0;
    for (int y = 0; y < std::min(left.height(), right.height()); ++y) {
        for (int x = 0; x < std::min(left.width(), right.width()); ++x) {
            const QColor p = left.pixelColor(x, y);
            const QColor q = right.pixelColor(x, y);
            if (std::abs(p.red() - q.red()) > tolerance || std::abs(p.green() - q.green()) > tolerance ||
                std::abs(p.blue() - q.blue()) > tolerance) {
                ++differing;
            }
        }
    }
    return differing;
}

// How many pixels of the part `rect` of `painter` differ from the whole of `alone`, as both are
// drawn now with neither holding the keyboard (focus rings may differ by design).
inline int differingFromAlone(QWidget& painter, const QRect& rect, QWidget& alone, int tolerance) {
    if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
    QApplication::processEvents();
    const QImage painted = painter.grab(rect).toImage();
    const QImage shown = alone.grab().toImage();
    if (painted.size() != shown.size()) return painted.width() * painted.height() + 1;
    return differingPixels(painted, shown, tolerance);
}

// The pointer moved to `at` over `widget`, no button held.
inline void movePointer(QWidget& widget, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget.mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
}

// The contrast ratio of two opaque colours, as the accessibility guidelines define it (1 to 21).
inline double contrastRatio(const QColor& a, const QColor& b) {
    const auto luminance = [](const QColor& c) {
        const auto channel = [](double v) { return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The three appearances, "system" first: a test that builds before it switches sees the
// application as a new user does.
inline std::vector<std::pair<QString, QPalette>> appearances() {
    return {{QStringLiteral("system"), systemPalette()},
            {QStringLiteral("light"), lightPalette()},
            {QStringLiteral("dark"), darkPalette()}};
}

// Where screenshot tests keep their pictures: <build>/screenshots.
inline QString screenshotFolder() {
    const QString folder = QString::fromUtf8(KW_TEST_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    return folder;
}

}  // namespace kw::app::test
