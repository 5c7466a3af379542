#pragma once

#include <filesystem>

// Atomic publication of folders: the exchange and the no-replace rename that the system uses to
// put a finished staging folder in place without a moment where the destination is missing or half
// written. Both entries must lie on one file system. Blocking; any thread.
namespace kw::AtomicSwap {

// Exchanges two existing entries in one step: afterwards each path names what the other named.
// Throws FileError naming `second` (nothing changed) when either is missing or the exchange is
// not possible: "Could not exchange <first> with <second>: <reason>."
void exchange(const std::filesystem::path& first, const std::filesystem::path& second);

// Renames `source` to `destination` only when nothing exists at `destination`; otherwise throws
// FileError naming `destination` ("Could not rename <source> to <destination>: File exists.")
// and changes nothing.
void renameExclusive(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace kw::AtomicSwap
