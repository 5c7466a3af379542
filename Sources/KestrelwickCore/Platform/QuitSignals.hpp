#pragma once

// SIGTERM and SIGINT ask this program to quit. A handler runs on whichever thread the system
// picks, and that thread may be preempted or stopped (SIGSTOP) between taking the signal and
// running the handler: meanwhile nothing tells another thread that a quit is coming. So these
// signals are taken by one thread alone, the one that answers whether the program quits: every
// thread blocks them, a signal waits at the process level where that thread sees it
// (`waiting()`), and that thread takes it from a descriptor its event loop watches. Children get
// a signal mask of their own, none blocked (Foundation/ChildSpawn.hpp).

#include "Foundation/FileDescriptor.hpp"

namespace kw::platform {

// Blocks SIGTERM and SIGINT in the calling thread, and so in every thread it makes from then on.
// Call in main() before any other thread exists; a signal then waits until a QuitSignals takes it.
void blockQuitSignals();

// Where the calling thread takes the quit signals. One at a time in a process.
class QuitSignals {
public:
    // Blocks the signals in the calling thread too. A thread that does not block them (made before
    // blockQuitSignals) and catches one hands it on to the calling thread, where it waits.
    // When no descriptor can be had, the calling thread takes them by default again: they end the
    // program at once, as they would in a program that never asked for them.
    QuitSignals();

    // Readable while a quit signal waits, for an event loop to watch; -1 when none could be had.
    int descriptor() const { return descriptor_.get(); }
    // Takes every quit signal waiting, without waiting; true when there was one.
    bool take();
    // A quit signal waits, not taken yet: sent to the process, or to the calling thread, which
    // blocks them as every thread does.
    static bool waiting();

private:
    FileDescriptor descriptor_;
};

}  // namespace kw::platform
