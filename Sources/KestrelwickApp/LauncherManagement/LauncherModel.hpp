#pragma once

#include <QObject>
#include <QPointer>

#include <optional>
#include <set>
#include <string>

namespace kw::app {

class AppState;

// Stand-in for the launcher management model until it is built: exactly the fields start-up and
// the update gate read, an empty library, and a poll that publishes that empty library once.
// The real model keeps this constructor and these members. GUI thread.
class LauncherModel : public QObject {
    Q_OBJECT

public:
    explicit LauncherModel(QObject* parent = nullptr) : QObject(parent) {}

    bool hasLoaded = false;                   // the first library snapshot is published
    bool busy = false;                        // a launcher operation runs
    std::set<std::string> stoppingIDs;        // environments being stopped
    std::set<std::string> running;            // environments whose launcher runs
    std::optional<std::string> gameRestart;   // the restart prompt is open
    std::optional<std::string> gameSettings;  // a launcher game's settings sheet is open
    bool anyEnvironmentRunning = false;
    QPointer<AppState> application;           // set by start-up before poll()

    // Starts the model's polling for the life of the window.
    void poll() {
        if (hasLoaded) return;
        hasLoaded = true;
        Q_EMIT changed();
    }
    // Tests and the real model: announce a change of any field above.
    void notifyChanged() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
};

}  // namespace kw::app
