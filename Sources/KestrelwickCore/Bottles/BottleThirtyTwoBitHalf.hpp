#pragma once

#include "Values/Bottle.hpp"
#include "Foundation/CancellationError.hpp"
#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace kw {

// A bottle made by an engine without its 32-bit half has none of Wine's i386 modules in syswow64:
// no 32-bit program starts in it ("could not load kernel32.dll"), and Wine's own prefix update does
// not add them, because the prefix's update timestamp still matches the engine. Its syswow64 is
// not always empty: activating DXVK, VKD3D-Proton or DXMT puts their 32-bit DLLs there, so what
// counts is whether Wine's own core modules are there. Once the engine's 32-bit half can run
// here, preparing the bottle fills syswow64 with Wine's own update, the timestamp removed first.
// The update keeps the user's files, registry and installed programs (it only adds Wine's own,
// and leaves DLLs that are not Wine's in place).
//
// The step is recoverable: a marker in the bottle's state folder is written before anything
// changes and removed once syswow64 holds Wine's files, so a run cut short anywhere (the
// application killed, the computer off) is run again by the next preparation.
//
// An update that ends without adding the half (syswow64 is a file, say) does not hold the bottle
// up: its marker stays, and its failure is kept beside it (WineThirtyTwoBit::keptFillFailure),
// keyed to what the update depended on, the engine's 32-bit files and the bottle's syswow64 with
// Wine's core modules in it. The bottle's 64-bit programs run; its 32-bit ones are refused with
// the failure's sentence before they start (WineProcess). The update runs again once that key no
// longer holds, after an update that did not finish, or when the person retries the setup; not on
// every start, where it would fail the same way each time.
namespace BottleThirtyTwoBitHalf {

using LineHandler = std::function<void(const std::string&)>;

// <prefix>/drive_c/windows/syswow64
std::filesystem::path sysWow64(const Bottle& bottle);
// <prefix>/.update-timestamp: Wine's record of the engine that last updated the prefix.
std::filesystem::path updateTimestamp(const Bottle& bottle);
// <state folder>/syswow64-update: present while a fill is under way.
std::filesystem::path marker(const Bottle& bottle);

// The modules every 32-bit program loads first, which Wine's prefix update puts in syswow64 and no
// graphics stack replaces.
inline constexpr const char* coreModules[] = {"ntdll.dll", "kernel32.dll", "kernelbase.dll"};

// Every one of coreModules is in the bottle's syswow64 as an i386 Windows module (its PE header
// read; a missing, cut-short or 64-bit file is not).
bool holdsWinesCoreModules(const Bottle& bottle);

// The bottle is initialised and its syswow64 lacks Wine's core modules, or an earlier fill did not
// finish.
bool needsFill(const Bottle& bottle);

// What the engine's 32-bit files and the bottle's syswow64 (with Wine's core modules in it) are on
// disk, by identity, size and modification time: the key a kept failure holds for. Never throws.
std::string failureKey(const WineRuntime& runtime, const Bottle& bottle);

// Whether a kept failure holds the update back.
enum class Attempt {
    unlessTheFailureStands, // a road that starts a program: not while a kept failure's key holds
    evenAfterAFailure,      // the person's own retry
};

// What fillIfNeeded did.
enum class Fill {
    notNeeded, // the bottle has its half, or this computer or runtime cannot run 32-bit programs
    filled,    // the update ran and added it
    failed,    // the update ran and did not add it: the failure is kept
    keptFailureStands, // an earlier failure still holds: the update did not run
};

// Fills the bottle's syswow64 when it needs it and `runtime` can run 32-bit programs here
// (WineThirtyTwoBit::gap). Blocking for as long as Wine's update runs (a minute or so); the bottle
// must be idle. An update that fails is kept (WineThirtyTwoBit::keepFillFailure) and told on
// `onLine`, and the call returns Fill::failed: the caller goes on and starts its program, which
// WineProcess refuses when it is a 32-bit one. Where syswow64 is not a folder the update, which
// could not make one, is not run: the failure is kept at once. Where an update ran past `timeoutSeconds` or its session did not end, the
// session is stopped before the call returns. Throws ShellError when Wine cannot start,
// CancellationError once cancelled (the marker stays: the next preparation runs the update) and
// FileError when the bottle's state cannot be written. The bound is a new bottle's
// (BottleManager::defaultCreationSessionSeconds): the update runs the same 32-bit setup, which
// takes minutes where the 32-bit half runs through a user-mode emulator.
Fill fillIfNeeded(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine = {},
                  const CancellationCheck& isCancelled = {}, Attempt attempt = Attempt::unlessTheFailureStands,
                  double timeoutSeconds = 900);

} // namespace BottleThirtyTwoBitHalf

} // namespace kw
