#pragma once

#include "Foundation/ShellRunner.hpp"
#include "Values/Bottle.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kw {

class ProcessFacts;
struct WineProcess;

// Keeps one Wine session of a bottle running while it lives. Debian's wineserver ends a session
// as soon as its last program exits, so each of a transaction's Wine programs would otherwise boot
// Wine (wineboot, services, explorer …) anew. The holder is a `cmd` of the bottle reading a FIFO
// whose only writer is this object: it ends when the object goes, and with this process when it is
// killed. Wine opens the FIFO without blocking, so a holder that comes too late ends at once.
class HeldWineSession {
public:
    // Starts the holder; throws ShellError or FileError when it cannot.
    explicit HeldWineSession(const WineProcess& wine);
    // Closes the FIFO (the holder ends) and removes it; waits for the holder's start process a
    // few seconds at most.
    ~HeldWineSession();
    HeldWineSession(const HeldWineSession&) = delete;
    HeldWineSession& operator=(const HeldWineSession&) = delete;

    // True when nothing of the bottle runs but this session: see onlySessionProcesses. Fails
    // closed: false when the process table cannot be read.
    bool isAllThatRuns(ProcessFacts& facts) const;

    // The decision of isAllThatRuns from the scans. Every process whose environment names the
    // bottle must be the holder (process `holder`, or a command line containing `marker`), a
    // wineserver, or one of Wine's own service programs in system32 (also while a Wine loader
    // still starts it); any other process must have neither its folder nor its image in the
    // bottle (the in-use check's rule).
    static bool onlySessionProcesses(const Bottle& bottle, int32_t holder, std::string_view marker, ProcessFacts& facts);

private:
    Bottle bottle_;
    std::filesystem::path fifo_;
    int writer_ = -1;
    RunningProcess holder_;
};

} // namespace kw
