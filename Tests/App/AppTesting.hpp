#pragma once

// The one QApplication of an application test program, made on first use (offscreen, as the
// build runs these tests), with the design system's animations off so that looks settle at once.
// The palette it starts with is the desktop's: the "system" appearance a new user gets.

#include "DesignSystem/Appearance.hpp"
#include "DesignSystem/DesignEnvironment.hpp"

#include <QApplication>
#include <QDir>
#include <QPalette>
#include <QString>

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
