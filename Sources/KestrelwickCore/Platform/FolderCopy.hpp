#pragma once

#include "Foundation/ShellRunner.hpp"

#include <filesystem>

namespace kw::platform {

// Copies the folder `source` to `destination` (which must not exist yet) with everything in it,
// keeping links, modes and times, as the system's copying tool does. The tool's result is
// returned (a non-zero exit is not thrown); ShellError when it cannot start or runs past its
// time-out. Blocking; any thread.
ShellResult copyFolder(const std::filesystem::path& source, const std::filesystem::path& destination);

} // namespace kw::platform
