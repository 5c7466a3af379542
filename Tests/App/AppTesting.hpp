#pragma once

// The one QApplication of an application test program, made on first use (offscreen, as the
// build runs these tests), with the design system's animations off so that looks settle at once.

#include "DesignSystem/DesignEnvironment.hpp"

#include <QApplication>
#include <QDir>
#include <QString>

namespace kw::app::test {

inline QApplication& application() {
    static int argc = 1;
    static char name[] = "kwtest";
    static char* argv[] = {name, nullptr};
    static QApplication* instance = [] {
        auto* app = new QApplication(argc, argv);
        DesignEnvironment::setAnimationsEnabled(false);
        return app;
    }();
    return *instance;
}

// Where screenshot tests keep their pictures: <build>/screenshots.
inline QString screenshotFolder() {
    const QString folder = QString::fromUtf8(KW_TEST_BINARY_DIR) + QStringLiteral("/screenshots");
    QDir().mkpath(folder);
    return folder;
}

}  // namespace kw::app::test
