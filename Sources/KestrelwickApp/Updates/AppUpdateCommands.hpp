#pragma once

// What the menus and the root view ask of the application's update controller: whether a check
// may start, starting it, and whether a downloaded update waits to be installed. AppUpdateController
// answers from the core controller; this base answers that checks are unavailable and nothing
// waits (views under test). GUI thread.

#include <QObject>

namespace kw::app {

class AppUpdateCommands : public QObject {
    Q_OBJECT
public:
    explicit AppUpdateCommands(QObject* parent = nullptr) : QObject(parent) {}
    ~AppUpdateCommands() override = default;

    virtual bool canCheckForAppUpdates() const { return false; }
    virtual void checkForAppUpdates() {}
    virtual bool appInstallDeferred() const { return false; }

Q_SIGNALS:
    // The update state changed (any of the answers above, or the rest of the controller's state).
    void changed();
};

}  // namespace kw::app
