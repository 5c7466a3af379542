#pragma once

// Small file helpers shared by the engine sources only. Include from Engine/*.cpp.

#include "Foundation/FilePaths.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace kw::enginefiles {

using ::kw::entryExists;
using ::kw::isExecutableFile;
// A folder (links followed).
bool isFolder(const std::filesystem::path& path);
// Renames; throws FileError naming `to`.
void move(const std::filesystem::path& from, const std::filesystem::path& to);
// Removes a file or folder tree; every failure is ignored.
void removeQuietly(const std::filesystem::path& path);
// The sentence an error gives, for details that quote it.
std::string describe(const std::exception& error);

} // namespace kw::enginefiles
