#pragma once

#include "Foundation/ShellRunner.hpp"

#include <filesystem>

namespace kw::platform {

// Copies the folder `source` to `destination` (which must not exist yet) with everything in it,
// keeping links as links and modes (set-id and sticky bits included) and times, as the system's
// clone copy does; the data is cloned where the file system can (copy-on-write), copied otherwise.
// The tool's result is returned (a non-zero exit is not thrown); ShellError when it cannot start
// or runs past `timeoutSeconds`. Blocking; any thread.
ShellResult copyFolder(const std::filesystem::path& source, const std::filesystem::path& destination,
                       double timeoutSeconds = 900);

} // namespace kw::platform
