/*
 * Builds each model through its factory the first time its accessor is called and hands out the
 * same instance from then on, so the returned references stay valid until the destructor runs.
 */
#include "Shell/LazyAppState.hpp"

#include "LauncherManagement/LauncherModel.hpp"
#include "State/AppState.hpp"

namespace kw::app {

LazyAppState::LazyAppState(StateFactory makeState, LaunchersFactory makeLaunchers)
    : makeState_(std::move(makeState)), makeLaunchers_(std::move(makeLaunchers)) {}

LazyAppState::~LazyAppState() {
    // The launcher model holds the state weakly; it goes first.
    launchers_.reset();
    state_.reset();
}

AppState& LazyAppState::state() {
    if (!state_) state_ = makeState_();
    return *state_;
}

LauncherModel& LazyAppState::launchers() {
    if (!launchers_) launchers_ = makeLaunchers_();
    return *launchers_;
}

}  // namespace kw::app
