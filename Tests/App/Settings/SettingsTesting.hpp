#pragma once

// What the settings screen's and the launcher sheets' tests share: widgets found by accessible
// name, the Tab walk of a window, screenshots in the three appearances, and a fake of the
// update controller.

#include "App/AppTesting.hpp"
#include "Settings/SettingsPorts.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kw::app::settingstest {

// The visible widget with this accessible name under `root`, or null.
inline QWidget* shown(QWidget* root, const QString& name) {
    QApplication::processEvents();
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (w->accessibleName() == name && w->isVisibleTo(root)) return w;
    }
    return nullptr;
}

inline QAbstractButton* button(QWidget* root, const QString& name) {
    return qobject_cast<QAbstractButton*>(shown(root, name));
}

// Every visible accessible name under `root`, in creation order: for "is this text there".
inline bool showsText(QWidget* root, const QString& text) { return shown(root, text) != nullptr; }

// The accessible names of the focus chain from the widget focused now, `steps` Tab presses on.
inline std::vector<QString> tabWalk(QWidget* window, int steps) {
    std::vector<QString> names;
    for (int i = 0; i < steps; ++i) {
        QWidget* focused = QApplication::focusWidget();
        names.push_back(focused ? focused->accessibleName() : QStringLiteral("<none>"));
        QTest::keyClick(focused ? focused : window, Qt::Key_Tab);
        QApplication::processEvents();
    }
    return names;
}

// Saves `widget` as <screenshots>/<name>-<appearance>.png in each appearance, running `before`
// after each switch (it may rebuild what the palette cannot reach).
inline void shootAppearances(QWidget* widget, const QString& name, const std::function<void()>& before = {}) {
    for (const auto& [appearance, palette] : test::appearances()) {
        QApplication::setPalette(palette);
        QApplication::processEvents();
        if (before) before();
        QApplication::processEvents();
        const QString file = test::screenshotFolder() + QStringLiteral("/") + name + QStringLiteral("-") + appearance +
                             QStringLiteral(".png");
        EXPECT_TRUE(widget->grab().toImage().save(file)) << file.toStdString();
    }
    QApplication::setPalette(test::systemPalette());
    QApplication::processEvents();
}

// The alert open over `parent` now, or null.
inline QMessageBox* openAlert(QWidget* parent) {
    QApplication::processEvents();
    for (QMessageBox* box : parent->findChildren<QMessageBox*>()) {
        if (box->isVisible()) return box;
    }
    return nullptr;
}

inline QAbstractButton* alertButton(QMessageBox* alert, const QString& title) {
    for (QAbstractButton* b : alert->buttons()) {
        if (b->text() == title) return b;
    }
    return nullptr;
}

class FakeSettingsUpdates : public SettingsUpdates {
public:
    bool canCheck = true;
    bool appConfigured = true;
    std::string appDetail;
    bool deferred = false;
    bool engineConfigured = true;
    EnginePhase phase;
    bool canRollback = false;
    bool automaticEngine = true;
    bool automaticDownloads = false;
    std::string engineDescription = "Bundled compatibility engine";
    std::vector<std::string> calls;

    void publish() { Q_EMIT changed(); }

    bool canCheckForAppUpdates() const override { return canCheck; }
    bool appUpdatesConfigured() const override { return appConfigured; }
    std::string appUpdateStatusDetail() const override { return appDetail; }
    bool appInstallDeferred() const override { return deferred; }
    bool engineUpdatesConfigured() const override { return engineConfigured; }
    EnginePhase enginePhase() const override { return phase; }
    bool canRollbackEngine() const override { return canRollback; }
    bool automaticEngineUpdates() const override { return automaticEngine; }
    void setAutomaticEngineUpdates(bool automatic) override {
        automaticEngine = automatic;
        calls.push_back(automatic ? "automaticEngine:on" : "automaticEngine:off");
    }
    bool automaticallyDownloadsUpdates() const override { return automaticDownloads; }
    void setAutomaticallyDownloadsUpdates(bool automatic) override {
        automaticDownloads = automatic;
        calls.push_back(automatic ? "automaticDownloads:on" : "automaticDownloads:off");
    }
    std::string installedEngineDescription() const override { return engineDescription; }
    void checkForAppUpdates() override { calls.push_back("checkForAppUpdates"); }
    void checkForEngineUpdates() override { calls.push_back("checkForEngineUpdates"); }
    void installAvailableEngine() override { calls.push_back("installAvailableEngine"); }
    void rollbackEngine() override { calls.push_back("rollbackEngine"); }
};

}  // namespace kw::app::settingstest
