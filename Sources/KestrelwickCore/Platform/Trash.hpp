#pragma once

#include <filesystem>
#include <vector>

namespace kw::platform {

// Moves a file or folder to the user's Trash and answers where it went. Linux: the freedesktop
// Trash: $XDG_DATA_HOME/Trash (else ~/.local/share/Trash) for an item on the home volume, else
// $topdir/.Trash-$uid on the item's own volume; a ".trashinfo" with the original path is written
// first and removed again when the move fails. The item is renamed, never copied, and keeps its
// name unless the Trash already holds one of that name (" 2", " 3" … are added). Throws FileError.
// `syncedFirst`: folders whose changes must be on disk before the item leaves, synced side by side
// with the note (fsyncs in flight together share the file system's commit).
std::filesystem::path moveToTrash(const std::filesystem::path& item,
                                  const std::vector<std::filesystem::path>& syncedFirst = {});

} // namespace kw::platform
