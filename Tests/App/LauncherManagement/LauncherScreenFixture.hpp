#pragma once

// The launcher screens over a real launcher model and application state, both on the recording
// fakes and manual executors: a test sets the model's published state, builds a screen, presses
// its controls and reads what reached the model and its workspace.

#include "App/AppTesting.hpp"
#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "App/State/FakeServices.hpp"
#include "LauncherManagement/LauncherModel.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>

namespace kw::app::test {

// The widget application is made before the fixture's core application would be.
struct WidgetApplicationFirst {
    WidgetApplicationFirst() { application(); }
};

class LauncherScreenFixture : public WidgetApplicationFirst, public AppStateFixture {
protected:
    static constexpr const char* idA = "5C0D1A2B-3E4F-4A5B-8C6D-7E8F00000001";
    static constexpr const char* idB = "5C0D1A2B-3E4F-4A5B-8C6D-7E8F00000002";
    static constexpr const char* idC = "5C0D1A2B-3E4F-4A5B-8C6D-7E8F00000003";

    LauncherModel& model() {
        if (!model_) model_ = std::make_unique<LauncherModel>(LauncherModel::Dependencies{gui, worker, services, defaults});
        return *model_;
    }
    // The application state with Steam installed or not, its status read once.
    AppState& appState(bool steamInstalled = true, bool steamRunning = false, bool wineActivity = false) {
        launch->steamInstalled = steamInstalled;
        launch->clientRunning = steamRunning;
        launch->wineActivity = wineActivity;
        if (!state) make();
        state->pollSteamNow();
        drain();
        return *state;
    }
    static LauncherEntry entry(const std::string& id, const std::string& name, LauncherKind kind, double createdAt = 1) {
        LauncherEntry made(id, name, kind);
        made.createdAt = createdAt;
        return made;
    }
    // The model's library as a snapshot would leave it.
    void library(std::vector<LauncherEntry> entries, std::set<std::string> installed, std::set<std::string> running = {},
                 std::string selection = "steam") {
        model().editLibraryForTesting([&](LauncherLibrary& library) {
            library.hasLoaded = true;
            library.entries = std::move(entries);
            library.installedIDs = std::move(installed);
            library.running = std::move(running);
            library.librarySelection = std::move(selection);
        });
    }
    void operation(const std::function<void(LauncherOperation&)>& edit) { model().editOperation(edit); }
    // Runs the executors and the widget events until neither has work left.
    void settle() {
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
            drain();
        }
        QApplication::processEvents();
    }

    // Lets the event loop run (a button's animated click, a queued step) until `done` holds; gives
    // up after a generous time so that a fault fails instead of hanging.
    bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 500 && !done(); ++i) {
            QTest::qWait(10);
            drain();
        }
        settle();
        return done();
    }

    std::shared_ptr<FakeLauncherServices> services = std::make_shared<FakeLauncherServices>();
    std::unique_ptr<LauncherModel> model_;
};

// A visible widget of `root` with this accessible name, or null.
template <class W = QWidget>
W* named(QWidget* root, const QString& name) {
    QApplication::processEvents();
    for (W* widget : root->findChildren<W*>()) {
        if (widget->accessibleName() == name && widget->isVisibleTo(root)) return widget;
    }
    return nullptr;
}

// The texts of a menu's items, dividers as "-", in order.
inline QStringList menuTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) texts.push_back(action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

inline QAction* menuItem(const QMenu& menu, const QString& text) {
    for (QAction* action : menu.actions()) {
        if (action->text() == text) return action;
    }
    return nullptr;
}

inline QString ellipsized(const char* text) { return QString::fromUtf8(text) + QString::fromUtf8("\u2026"); }

}  // namespace kw::app::test
