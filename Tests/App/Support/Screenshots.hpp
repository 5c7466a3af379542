#pragma once

// The screenshot tests' one way to take a widget's pictures in every appearance.

#include "App/AppTesting.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

namespace kw::app::test {

// Screenshots of `widget` at each of `sizes`: first in the appearance it was built in ("system"
// unless the test chose another), then in light and dark switched at run time; the palette is the
// system one again at the end. `settle` lets the widget draw after each resize; `file` names a
// shot in the screenshot folder by its appearance and size.
inline void shootEveryAppearance(QWidget& widget, const std::vector<QSize>& sizes, const std::function<void()>& settle,
                                 const std::function<QString(const QString& appearance, QSize size)>& file) {
    const auto take = [&](const QString& appearance) {
        for (const QSize size : sizes) {
            widget.resize(size);
            settle();
            const QString path = screenshotFolder() + QLatin1Char('/') + file(appearance, size) + QStringLiteral(".png");
            ASSERT_TRUE(widget.grab().toImage().save(path)) << path.toStdString();
        }
    };
    take(QStringLiteral("system"));
    for (const auto& [appearance, palette] : {std::pair{QStringLiteral("light"), lightPalette()},
                                              std::pair{QStringLiteral("dark"), darkPalette()}}) {
        QApplication::setPalette(palette);
        take(appearance);
    }
    QApplication::setPalette(systemPalette());
}

}  // namespace kw::app::test
