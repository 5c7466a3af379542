#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kw {

// Turns one process's merged output into lines. Bytes are split at line feeds, decoded as UTF-8
// (invalid sequences become U+FFFD) and trimmed of newline characters at both ends. Every line,
// blank ones too, goes into collected() followed by "\n"; non-empty lines also go to onLine.
// Output read from two pipes (standard output and standard error) is split into lines pipe by
// pipe, so that a piece of one never lands in the middle of the other's line: whole lines take
// turns in the order they are ended. The optional process log receives the raw bytes exactly as
// they arrived.
//
// Thread-safe: one lock guards everything, and onLine runs with it held, so onLine must be quick
// and must not call back into the same collector.
class LineCollector {
public:
    using LineHandler = std::function<void(const std::string&)>;

    // collected() is cut back to its last `collectedKeepCharacters` characters each time it grows
    // past `collectedLimitBytes`, so endless output costs bounded memory.
    static constexpr std::size_t collectedLimitBytes = 1'048'576;
    static constexpr std::size_t collectedKeepCharacters = 524'288;
    // A line that reaches this many bytes without a line feed is emitted in pieces of this size,
    // for the same reason (a progress meter that only ever writes carriage returns).
    static constexpr std::size_t maxLineBytes = 1'048'576;

    // With a log file: creates its folder, writes the header "# Halvorn process log\n# Started: "
    // + the time + "\n" (replacing a file of that name, or after what it holds with `appendToLog`)
    // and keeps the file open for the output. A log that cannot be written is left out silently.
    explicit LineCollector(std::optional<std::filesystem::path> logFile = {}, LineHandler onLine = {},
                           bool appendToLog = false);
    ~LineCollector();
    LineCollector(const LineCollector&) = delete;
    LineCollector& operator=(const LineCollector&) = delete;

    // The pipe bytes come from: standard output (or both streams on one pipe), or standard error
    // on a pipe of its own.
    enum class Stream { output, errors };

    // Feeds output bytes read from `stream`; ignored once finish() has run.
    void append(std::string_view bytes, Stream stream = Stream::output);
    // Emits each stream's unterminated remainder as a line and goes on collecting: its writer has
    // ended it (the process exited), whatever else still writes. Does nothing once finished.
    void endLine();
    // Emits each stream's unterminated remainder as its last line (standard output's first) and
    // closes the log. Only the first call acts.
    void finish();

    // The collected text so far.
    std::string collected() const;
    bool isFinished() const;
    // Whether the process log could be opened.
    bool hasLog() const;

    // Adds `line` and a line feed at the end of a process log that a collector made and has
    // closed (a note of how the process ended). A log that is missing or cannot be written is left
    // as it is.
    static void appendToLog(const std::filesystem::path& logFile, std::string_view line);

    // The last `count` characters (code points) of a UTF-8 text, or all of it when shorter.
    static std::string lastCharacters(const std::string& text, std::size_t count);
    // UTF-8 decoding with each maximal invalid subpart replaced by U+FFFD.
    static std::string decodeLossy(std::string_view bytes);

private:
    void emit(std::string_view lineBytes); // lock held
    void writeLog(std::string_view bytes); // lock held
    void emitRemainders();                 // lock held

    mutable std::mutex lock_;
    std::string buffers_[2]; // each stream's output not yet ended by a line feed
    std::string collected_;
    bool finished_ = false;
    LineHandler onLine_;
    int logFd_ = -1;
};

} // namespace kw
