/*
 * Splits raw bytes from two streams into text lines, copies them unchanged to an optional log
 * file, and hands each non-empty line to a callback. Bytes reach the log first, then wait in a
 * buffer per stream until a newline or the length cap completes a line, which is decoded, trimmed
 * and added to a bounded tail of recent text. One lock covers the buffers, tail, log descriptor
 * and finished flag, and the callback runs while it is held. Finishing flushes unterminated text
 * and is final: later input is dropped.
 */
#include "Foundation/LineCollector.hpp"

#include "Foundation/FileDescriptor.hpp"
#include "Foundation/ISO8601.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace fs = std::filesystem;

namespace kw {

namespace {

constexpr char replacementCharacter[] = "\xEF\xBF\xBD";

// UTF-8 continuation bytes have the form 10xxxxxx, so a byte that fails this test starts a
// character in valid text.
bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Writes everything or gives up quietly: a log that cannot be written must not stop the process.
void writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = retryingOnInterrupt([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (written < 0) return;
        // write may accept fewer bytes than offered, so the loop goes on with the rest.
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

// Length in bytes of the newline character (LF, VT, FF, CR, U+0085, U+2028, U+2029) that ends
// (atEnd) or begins the text, or 0. The text is valid UTF-8.
std::size_t newlineLength(std::string_view text, bool atEnd) {
    if (text.empty()) return 0;
    unsigned char single = static_cast<unsigned char>(atEnd ? text.back() : text.front());
    if (single >= 0x0A && single <= 0x0D) return 1;
    for (std::string_view candidate : {std::string_view("\xC2\x85"), std::string_view("\xE2\x80\xA8"),
                                       std::string_view("\xE2\x80\xA9")}) {
        if (text.size() < candidate.size()) continue;
        std::string_view part = atEnd ? text.substr(text.size() - candidate.size()) : text.substr(0, candidate.size());
        if (part == candidate) return candidate.size();
    }
    return 0;
}

} // namespace

// Logging is optional: if the file cannot be opened, lines are still collected and delivered. The
// header is written in append mode too, so it separates successive runs in one file.
LineCollector::LineCollector(std::optional<fs::path> logFile, LineHandler onLine, bool appendToLog)
    : onLine_(std::move(onLine)) {
    if (!logFile) return;
    std::error_code ec;
    if (logFile->has_parent_path()) fs::create_directories(logFile->parent_path(), ec);
    int fd = ::open(logFile->c_str(), O_WRONLY | O_CREAT | (appendToLog ? O_APPEND : O_TRUNC) | O_CLOEXEC, 0644);
    if (fd < 0) return;
    writeAll(fd, "# Halvorn process log\n# Started: " + iso8601::format(iso8601::Clock::now()) + "\n");
    logFd_ = fd;
}

// Unterminated text is not emitted here; call finish first if the last partial line matters.
LineCollector::~LineCollector() {
    if (logFd_ >= 0) ::close(logFd_);
}

void LineCollector::append(std::string_view bytes, Stream stream) {
    if (bytes.empty()) return;
    std::lock_guard guard(lock_);
    if (finished_) return;
    // Logged before splitting and decoding, so the file keeps the original bytes, including
    // invalid UTF-8.
    writeLog(bytes);

    std::string& buffer = buffers_[stream == Stream::errors ? 1 : 0];
    // The leftover holds no newline, so only new bytes are searched. With "ab" buffered, appending
    // "c\nd" searches from 2, finds the newline at 3, emits "abc" and keeps "d".
    std::size_t searchFrom = buffer.size();
    buffer.append(bytes);
    std::size_t start = 0;
    for (std::size_t newline; (newline = buffer.find('\n', searchFrom)) != std::string::npos;) {
        emit(std::string_view(buffer).substr(start, newline - start));
        start = newline + 1;
        searchFrom = start;
    }
    // A line without end would otherwise grow without bound; cut it at a character boundary.
    while (buffer.size() - start >= maxLineBytes) {
        // If a three-byte character starts one byte before the limit, buffer[cut] is its second
        // byte; stepping back once moves the whole character to the next piece. Three steps
        // suffice, as UTF-8 characters have at most four bytes.
        std::size_t cut = start + maxLineBytes;
        for (int back = 0; back < 3 && cut > start && isContinuation(static_cast<unsigned char>(buffer[cut])); ++back)
            --cut;
        // Guarantees progress: an empty piece would repeat this loop forever.
        if (cut == start) cut = start + maxLineBytes;
        emit(std::string_view(buffer).substr(start, cut - start));
        start = cut;
    }
    if (start > 0) buffer.erase(0, start);

    // Trimmed once per append, after its lines are emitted; the kept tail may begin in the middle
    // of a line.
    if (collected_.size() > collectedLimitBytes) collected_ = lastCharacters(collected_, collectedKeepCharacters);
}

// The caller must hold lock_.
void LineCollector::emitRemainders() {
    for (std::string& buffer : buffers_) {
        if (buffer.empty()) continue;
        std::string last;
        // Empties the buffer before the callback runs, so the same text cannot be emitted twice.
        last.swap(buffer);
        emit(last);
    }
}

void LineCollector::endLine() {
    std::lock_guard guard(lock_);
    if (finished_) return;
    emitRemainders();
}

void LineCollector::finish() {
    std::lock_guard guard(lock_);
    if (finished_) return;
    // Set before flushing; a second call returns early.
    finished_ = true;
    emitRemainders();
    if (logFd_ >= 0) {
        ::close(logFd_);
        // Keeps the destructor from closing the same descriptor number again.
        logFd_ = -1;
    }
    // No line can come any more; let go of whatever the callback holds.
    onLine_ = nullptr;
}

std::string LineCollector::collected() const {
    std::lock_guard guard(lock_);
    return collected_;
}

bool LineCollector::isFinished() const {
    std::lock_guard guard(lock_);
    return finished_;
}

bool LineCollector::hasLog() const {
    std::lock_guard guard(lock_);
    return logFd_ >= 0;
}

// Decoding comes first because newlineLength needs valid UTF-8. Trimming also removes the CR of a
// CRLF ending; a CR inside the line stays.
void LineCollector::emit(std::string_view lineBytes) {
    std::string text = decodeLossy(lineBytes);
    std::string_view trimmed = text;
    while (std::size_t n = newlineLength(trimmed, false)) trimmed.remove_prefix(n);
    while (std::size_t n = newlineLength(trimmed, true)) trimmed.remove_suffix(n);
    collected_.append(trimmed);
    collected_.push_back('\n');
    // Blank lines are kept in collected_ but not reported.
    if (!trimmed.empty() && onLine_) onLine_(std::string(trimmed));
}

void LineCollector::writeLog(std::string_view bytes) {
    if (logFd_ >= 0) writeAll(logFd_, bytes);
}

void LineCollector::appendToLog(const fs::path& logFile, std::string_view line) {
    // Without O_CREAT, a missing log is not created and the line is dropped.
    const int fd = retryingOnInterrupt([&] { return ::open(logFile.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); });
    if (fd < 0) return;
    writeAll(fd, std::string(line) + "\n");
    ::close(fd);
}

// Counts characters from the end by their first bytes, so the cut never splits one in valid UTF-8.
// Shorter text comes back whole.
std::string LineCollector::lastCharacters(const std::string& text, std::size_t count) {
    if (count == 0) return {};
    std::size_t seen = 0;
    for (std::size_t i = text.size(); i > 0;) {
        --i;
        if (!isContinuation(static_cast<unsigned char>(text[i])) && ++seen == count) return text.substr(i);
    }
    return text;
}

std::string LineCollector::decodeLossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const std::size_t n = bytes.size();
    auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < n) {
        unsigned char lead = at(i);
        if (lead < 0x80) {
            std::size_t runEnd = i + 1;
            while (runEnd < n && at(runEnd) < 0x80) ++runEnd;
            out.append(bytes.substr(i, runEnd - i));
            i = runEnd;
            continue;
        }
        // Expected length and the allowed range of the second byte (no overlongs, no surrogates,
        // nothing past U+10FFFF).
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead == 0xE0) {
            length = 3, low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            length = 3;
        } else if (lead == 0xED) {
            length = 3, high = 0x9F;
        } else if (lead == 0xF0) {
            length = 4, low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            length = 4;
        } else if (lead == 0xF4) {
            length = 4, high = 0x8F;
        }
        // Stray continuation bytes and leads that can start no valid sequence are replaced one by
        // one.
        if (length == 0) {
            out += replacementCharacter;
            ++i;
            continue;
        }
        // The maximal valid prefix of the sequence becomes one replacement character.
        std::size_t k = i + 1;
        if (k < n && at(k) >= low && at(k) <= high) {
            ++k;
            while (k < i + length && k < n && isContinuation(at(k))) ++k;
        }
        // E2 82 41 stops at k = i + 2, short of length 3: one replacement is written and 41 is
        // then read as "A". A sequence cut off by the end of input takes the same path.
        if (k == i + length) {
            out.append(bytes.substr(i, length));
        } else {
            out += replacementCharacter;
        }
        i = k;
    }
    return out;
}

} // namespace kw
