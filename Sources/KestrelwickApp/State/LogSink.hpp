#pragma once

#include <QPointer>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kw::app {

class ActivityLog;
class Executor;

// The shared end of ActivityLog::sink(): lines may come from any thread; they gather here and
// reach the GUI thread in one hop per batch, in the order they were given. A sink whose log is
// gone takes lines and drops them.
class LogSink : public std::enable_shared_from_this<LogSink> {
public:
    LogSink(QPointer<ActivityLog> log, Executor& gui) : log_(std::move(log)), gui_(gui) {}
    void accept(const std::string& line);

private:
    void deliver();

    QPointer<ActivityLog> log_;
    Executor& gui_;
    std::mutex mutex_;
    std::vector<std::string> pending_;
    bool scheduled_ = false;
};

}  // namespace kw::app
