#pragma once

#include <QPointer>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kw::app {

class AppState;
class Executor;

// The shared end of AppState::logSink(): lines may come from any thread; they gather here and
// reach the GUI thread in one hop per batch, in the order they were given. A sink whose AppState
// is gone takes lines and drops them.
class LogSink : public std::enable_shared_from_this<LogSink> {
public:
    LogSink(QPointer<AppState> state, Executor& gui) : state_(std::move(state)), gui_(gui) {}
    void accept(const std::string& line);

private:
    void deliver();

    QPointer<AppState> state_;
    Executor& gui_;
    std::mutex mutex_;
    std::vector<std::string> pending_;
    bool scheduled_ = false;
};

}  // namespace kw::app
