#pragma once

#include "Concurrency/Executor.hpp"

#include <QObject>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw::app {

class LogSink;

// The in-memory activity log every road writes to: at most 400 trimmed, non-empty lines, oldest
// first, on the GUI thread. Its sink takes lines from any thread; each batch the sink delivers
// may also name a launch stage, which the log reports for the launch to show.
class ActivityLog : public QObject {
    Q_OBJECT

public:
    static constexpr size_t limit = 400;

    explicit ActivityLog(Executor& gui, QObject* parent = nullptr);
    ~ActivityLog() override;

    const std::vector<std::string>& lines() const { return lines_; }
    void append(const std::string& line);
    void append(const std::vector<std::string>& lines);
    void clear();
    // A line handler for core callbacks, callable from any thread; lines keep their order. Holds
    // this log weakly: lines that arrive after it is gone are dropped.
    std::function<void(const std::string&)> sink();

    // The stage text of one output line, or none (first matching row wins).
    static std::optional<std::string> stage(const std::string& line);

Q_SIGNALS:
    void changed();
    // A batch from the sink named a stage (the last one in it that did), after it was logged.
    void stageReported(const std::string& stage);

private:
    friend class LogSink;
    void deliver(const std::vector<std::string>& lines);

    std::vector<std::string> lines_;
    std::shared_ptr<LogSink> sink_;
};

}  // namespace kw::app
