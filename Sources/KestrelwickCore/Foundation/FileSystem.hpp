#pragma once

// The file system calls the core makes, each failing with a FileError that names the path and
// says what could not be done and why ("Could not remove /a/b: Directory not empty."), never
// with the standard library's filesystem_error, whose text is not meant for a person. Each one
// keeps the meaning of the std::filesystem call it stands for (what counts as success, what is
// created or followed); only the error differs. Where a caller has a better answer for a
// failure than an error (a missing file read as absent, a typed error of its own), it calls the
// std::filesystem overload taking an error_code instead.

#include <cstdint>
#include <filesystem>
#include <vector>

namespace kw::files {

// create_directories: every missing folder along the path; an existing folder is not an
// error, anything else at the path (a file, a dangling link) is.
void createFolders(const std::filesystem::path& folder);
// create_directory: the one folder, its parent must exist. True when it was made, false when
// a folder was there already.
bool createFolder(const std::filesystem::path& folder);

// remove: the file, link (not its target) or empty folder; false when nothing was there.
bool remove(const std::filesystem::path& path);
// remove_all: the entry and, for a folder, everything beneath it (links are not followed);
// the number of entries removed, 0 when nothing was there.
std::uintmax_t removeAll(const std::filesystem::path& path);

// rename: within one file system, replacing a file (or an empty folder) at `to`. The error
// names both paths; its path() is `from`.
void rename(const std::filesystem::path& from, const std::filesystem::path& to);
// copy_file with `options`; the error names both paths, its path() is `from`.
void copyFile(const std::filesystem::path& from, const std::filesystem::path& to,
              std::filesystem::copy_options options = std::filesystem::copy_options::none);
// permissions: replaces the permission bits (links followed).
void setPermissions(const std::filesystem::path& path, std::filesystem::perms permissions);

// status / symlink_status: a missing path (or one beneath a file) is file_type::not_found,
// not an error; a path that cannot be examined (a name too long, a link loop, a denied
// folder) is.
std::filesystem::file_status status(const std::filesystem::path& path);
std::filesystem::file_status symlinkStatus(const std::filesystem::path& path);
// From status(): links followed, missing reads as false, unexaminable throws.
bool exists(const std::filesystem::path& path);
bool isRegularFile(const std::filesystem::path& path);
// From symlinkStatus(): the entry itself is a symbolic link.
bool isSymlink(const std::filesystem::path& path);
// file_size of a regular file (links followed); a folder or a missing file is an error.
std::uintmax_t fileSize(const std::filesystem::path& path);
// read_symlink: the target as written in the link.
std::filesystem::path readSymlink(const std::filesystem::path& path);

// canonical: absolute, every link resolved; the path must exist.
std::filesystem::path canonical(const std::filesystem::path& path);
// absolute: against the current folder, which must be readable, for a relative path.
std::filesystem::path absolute(const std::filesystem::path& path);
// temp_directory_path: $TMPDIR (or TMP, TEMP, TEMPDIR), else /tmp; it must be a folder.
std::filesystem::path temporaryFolder();

// The entries of `folder` (not descending, links not followed), in the order the file system
// gives them. A folder that cannot be opened, or one that fails while it is read, is an error
// naming it, so that a partial listing never passes for a whole one.
std::vector<std::filesystem::directory_entry> folderEntries(const std::filesystem::path& folder);

} // namespace kw::files
