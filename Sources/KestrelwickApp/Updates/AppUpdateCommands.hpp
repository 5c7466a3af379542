#pragma once

// What the menus and the root view ask of the application's update controller: whether a check
// may start, starting it, and whether a downloaded update waits to be installed. This null form
// stands until the update controller's application adapter lands: checks are unavailable and
// nothing waits. GUI thread.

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
    // Any of the answers above changed.
    void changed();
};

}  // namespace kw::app
