#pragma once

#include <chrono>
#include <string>

namespace kw::test {

// The first line a program writes to the pipe at `fd` (without its line feed), waiting at most
// `limit`; empty when the time runs out or the writer closes first. For the servers that announce
// themselves on a pipe (Xvfb's display number, the session bus's address).
std::string readPipeLine(int fd, std::chrono::milliseconds limit);

}  // namespace kw::test
