#pragma once

#include <QObject>

#include <functional>
#include <memory>

namespace kw::app {

class AppState;
class LauncherModel;

// The application's two long-lived models, each made on its first read and kept until the
// process ends; nothing else makes them, so the animation preview (which never reads them) has
// neither. The window reads state() before launchers(). GUI thread.
class LazyAppState {
public:
    using StateFactory = std::function<std::unique_ptr<AppState>()>;
    using LaunchersFactory = std::function<std::unique_ptr<LauncherModel>()>;

    LazyAppState(StateFactory makeState, LaunchersFactory makeLaunchers);
    ~LazyAppState();

    AppState& state();
    LauncherModel& launchers();
    bool hasState() const { return state_ != nullptr; }
    bool hasLaunchers() const { return launchers_ != nullptr; }

private:
    StateFactory makeState_;
    LaunchersFactory makeLaunchers_;
    std::unique_ptr<AppState> state_;
    std::unique_ptr<LauncherModel> launchers_;
};

}  // namespace kw::app
