/*
 * Collects bytes from the descriptor until a line feed appears, measuring one deadline on the
 * steady clock across all reads.
 */
#include "Support/PipeLine.hpp"

#include <poll.h>
#include <unistd.h>

namespace kw::test {

std::string readPipeLine(int fd, std::chrono::milliseconds limit) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (text.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return {};
        pollfd wait{fd, POLLIN, 0};
        // A timeout or an interrupted poll goes back to the deadline check.
        if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // End of file or an error discards a partial line.
        if (got <= 0) return {};
        text.append(buffer, static_cast<size_t>(got));
    }
    // Bytes read past the line feed are dropped.
    return text.substr(0, text.find('\n'));
}

}  // namespace kw::test
