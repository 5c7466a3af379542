#pragma once

#include "Values/Bottle.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

class ProcessFacts;

// Whether a process of one bottle runs whose program name passes `matches`: the process's
// environment names the bottle's WINEPREFIX, or its current folder or image lies inside the
// prefix. Processes of other bottles never count. False when the process table cannot be read.
// `matches` is asked only of names that may be Wine's (ProcessFacts::mayRunWine: a Windows
// program's name holds its ".exe", Wine's own begin with "wine") or that come in an unusual form.
// Facts that know the bottle's server not to run (ProcessFacts::mayRunWineIn) answer false unread.
// Blocks for one scan; any thread.
bool hasBottleProcess(const Bottle& bottle, ProcessFacts& facts, const std::function<bool(std::string_view name)>& matches);

// A process whose environment names the bottle's WINEPREFIX, with the program it runs and whose
// that program is.
struct BottleProcess {
    // Wine's own loader, server and services; the Steam client and its helpers (with paneprobe,
    // which runs beside it); anything else, including a process that cannot be told.
    enum class Owner { wine, steam, other };

    int32_t pid = 0;
    std::string program; // the file name the process is known by, as shown ("Busy Tool.exe")
    Owner owner = Owner::other;

    bool operator==(const BottleProcess&) const = default;
};

// Every process of the bottle (environment names its WINEPREFIX exactly), in the order of the
// scan. A process whose command line cannot be read counts as `other` unless it has exited.
// None when the process table cannot be read. Blocks for one scan; any thread.
std::optional<std::vector<BottleProcess>> bottleProcesses(const Bottle& bottle, ProcessFacts& facts);

// The program a command line runs, by file name. A Wine loader ("wine64 C:\x\game.exe ...") and
// a shell running one of Wine's wrapper scripts ("sh -e /usr/bin/wine /x/game.exe") run the
// program they are given, which is how a Windows program shows while it starts, and so does an
// emulator that binfmt_misc runs a 32-bit loader with ("qemu-i386-static /usr/lib/wine/wine
// Z:\x\setup.exe"), for as long as the program runs; a bare program
// name given to the loader gets ".exe", as Wine looks it up. Otherwise the first path ending in
// ".exe", or the first word. Environment assignments after the command are not read.
std::string programOfCommand(std::string_view command);

// Whose a program (a file name as programOfCommand gives it) is, ignoring letter case.
BottleProcess::Owner ownerOfProgram(std::string_view program);

// Whether a program (a file name as programOfCommand gives it, ignoring letter case) is one that a
// Wine session starts on its own and that ends with it: its server, the service manager and the
// services it starts (svchost.exe, rpcss.exe, plugplay.exe, winedevice.exe) and the desktop
// (explorer.exe). Not wineboot.exe, which may be updating the prefix, nor a program started on
// someone's behalf (start.exe, reg.exe…).
bool isWineSessionService(std::string_view program);

} // namespace kw
