#pragma once

#include <functional>

namespace kw::test {

// How a child started by runInChild ended.
enum class ChildEnd { finished, failed, killed };

// Runs `body` in a forked child and waits for it: finished (returned), failed (threw or exited
// otherwise) or killed (ended by SIGKILL, as the helpers below end it).
ChildEnd runInChild(const std::function<void()>& body);

// For use inside the child. The next write that would grow a regular file fails, and the process
// is SIGKILLed at that instant: nothing after it runs, no destructor, no cleanup. What the write
// had begun (a writer's temporary file, say) stays on disk, as after a kill in the middle of it.
void killAtNextFileWrite();

} // namespace kw::test
