#pragma once

#include <filesystem>

// Atomic publication of folders: the exchange and the no-replace rename that the system uses to
// put a finished staging folder in place without a moment where the destination is missing or half
// written. Both entries must lie on one file system. Blocking; any thread.
namespace kw::AtomicSwap {

// Exchanges two existing entries in one step: afterwards each path names what the other named.
// Throws std::filesystem::filesystem_error (nothing changed) when either is missing or the
// exchange is not possible.
void exchange(const std::filesystem::path& first, const std::filesystem::path& second);

// Renames `source` to `destination` only when nothing exists at `destination`; throws
// std::filesystem::filesystem_error (errc::file_exists when it does) and changes nothing.
void renameExclusive(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace kw::AtomicSwap
