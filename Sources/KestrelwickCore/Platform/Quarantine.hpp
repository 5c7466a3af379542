#pragma once

#include <filesystem>

namespace kw::platform {

// Clears the download-quarantine mark from a folder tree so the system lets its programs run
// (macOS: `xattr -dr com.apple.quarantine`). Linux keeps no such mark, so it does nothing there.
// Never throws; the outcome is not reported because nothing depends on it.
void removeQuarantine(const std::filesystem::path& folder);

} // namespace kw::platform
