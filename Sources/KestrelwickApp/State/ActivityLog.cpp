/*
 * Keeps a bounded list of log lines and carries lines from other threads to it. A line given to
 * the sink waits in a mutex-guarded queue until a task on the GUI executor takes the whole queue,
 * appends it and reports the stage it names. Lines appended directly skip the queue and report no
 * stage.
 */
#include "State/ActivityLog.hpp"

#include "Foundation/TextTrimming.hpp"
#include "State/LogSink.hpp"

#include <array>
#include <utility>

namespace kw::app {

ActivityLog::ActivityLog(Executor& gui, QObject* parent)
    : QObject(parent), sink_(std::make_shared<LogSink>(QPointer<ActivityLog>(this), gui)) {}

ActivityLog::~ActivityLog() = default;

std::optional<std::string> ActivityLog::stage(const std::string& line) {
    static const std::array<std::pair<const char*, const char*>, 7> rows{{
        {"First launch: Steam will download", "Updating the Steam client — this first run takes a few minutes…"},
        {"Launching Steam client", "Starting Steam…"},
        {"Starting Steam", "Starting Steam…"},
        {"Waiting for Steam sign-in", "Waiting for Steam sign-in…"},
        {"signed in — launching", "Steam is ready — launching the game…"},
        {"under the D3DMetal engine", "Starting the game with Apple D3DMetal…"},
        {"Launching app", "Launching the game via Steam…"},
    }};
    // Rows match as case-sensitive substrings, so a more specific pattern must stand before one
    // that could match the same line.
    for (const auto& [pattern, text] : rows) {
        if (line.find(pattern) != std::string::npos) return std::string(text);
    }
    return std::nullopt;
}

void ActivityLog::append(const std::string& line) { append(std::vector<std::string>{line}); }

void ActivityLog::append(const std::vector<std::string>& lines) {
    bool changed = false;
    for (const auto& line : lines) {
        std::string trimmed = trimmingWhitespaceAndNewlines(line);
        if (trimmed.empty()) continue;
        lines_.push_back(std::move(trimmed));
        changed = true;
    }
    // Trimmed once per batch: 390 lines plus 25 new ones make 415, so the oldest 15 go.
    if (lines_.size() > limit) {
        lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(lines_.size() - limit));
    }
    if (changed) Q_EMIT this->changed();
}

void ActivityLog::clear() {
    if (lines_.empty()) return;
    lines_.clear();
    Q_EMIT changed();
}

std::function<void(const std::string&)> ActivityLog::sink() {
    auto sink = sink_;
    return [sink](const std::string& line) { sink->accept(line); };
}

void ActivityLog::deliver(const std::vector<std::string>& lines) {
    append(lines);
    std::optional<std::string> latest;
    for (const auto& line : lines) {
        // A later match overwrites an earlier one, so a batch naming two stages reports one.
        if (auto text = stage(line)) latest = std::move(text);
    }
    if (latest) Q_EMIT stageReported(*latest);
}

void LogSink::accept(const std::string& line) {
    bool schedule = false;
    {
        std::lock_guard lock(mutex_);
        pending_.push_back(line);
        // Only the first line since the last delivery posts a task; lines arriving before it runs
        // join the same batch.
        if (!scheduled_) schedule = scheduled_ = true;
    }
    if (schedule) {
        gui_.post([self = shared_from_this()] { self->deliver(); });
    }
}

void LogSink::deliver() {
    std::vector<std::string> lines;
    {
        std::lock_guard lock(mutex_);
        lines.swap(pending_);
        // Cleared under the lock that empties the queue, so a line arriving afterwards posts a new
        // task instead of waiting unseen.
        scheduled_ = false;
    }
    ActivityLog* log = log_.data();
    if (log == nullptr) return;  // the log is gone: lines are dropped
    log->deliver(lines);
}

}  // namespace kw::app
