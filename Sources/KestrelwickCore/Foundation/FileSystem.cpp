/*
 * Wraps std::filesystem calls so that their failures leave as FileError. Each function calls the
 * overload that takes an error_code, then hands the path, the code and a verb phrase to a shared
 * helper that throws, or builds the two-path error itself for moves and copies. Status lookups go
 * through a check of their own, because there a set code does not always mean failure. The
 * yes-or-no questions are answered from those checked statuses, so they throw when the path cannot
 * be examined.
 */
#include "Foundation/FileSystem.hpp"

#include "Foundation/FileError.hpp"

#include <cstdlib>
#include <system_error>

namespace fs = std::filesystem;

namespace kw::files {

namespace {

// The system's reason, as the other FileErrors give it ("No such file or directory").
[[noreturn]] void failFileSystemCall(const fs::path& path, const std::error_code& error, const char* action) {
    // `action` completes "Could not <action> <path>", so callers pass phrases such as "read the
    // size of".
    throw FileError(path, error.message(), action);
}

void throwIfFailed(const fs::path& path, const std::error_code& error, const char* action) {
    if (error) failFileSystemCall(path, error, action);
}

// status() and symlink_status() with an error_code report a missing path through the code too;
// only a status whose type could not be told (file_type::none) is a failure, as in the
// throwing forms.
fs::file_status checkedStatus(const fs::path& path, const fs::file_status& status, const std::error_code& error) {
    // A missing path arrives with type not_found and `error` possibly set, and passes; testing
    // `error` instead would turn every missing file into a throw.
    if (status.type() == fs::file_type::none) failFileSystemCall(path, error, "read the attributes of");
    return status;
}

} // namespace

void createFolders(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    throwIfFailed(folder, error, "create");
}

bool createFolder(const fs::path& folder) {
    std::error_code error;
    const bool created = fs::create_directory(folder, error);
    // `created` is false both for a folder already there and for a failure; only the code tells
    // them apart, so it is checked before returning.
    throwIfFailed(folder, error, "create");
    return created;
}

bool remove(const fs::path& path) {
    std::error_code error;
    const bool removed = fs::remove(path, error);
    // A path with nothing at it sets no error and falls through to return false.
    throwIfFailed(path, error, "remove");
    return removed;
}

std::uintmax_t removeAll(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t removed = fs::remove_all(path, error);
    // On failure the count is the largest std::uintmax_t value, which must not reach a caller as a
    // number of entries. Whatever was removed before the failure stays removed.
    throwIfFailed(path, error, "remove");
    return removed;
}

void rename(const fs::path& from, const fs::path& to) {
    std::error_code error;
    fs::rename(from, to, error);
    // Either path can be the cause, so the error names both.
    if (error) throw FileError::between(from, to, error.message(), "move");
}

void copyFile(const fs::path& from, const fs::path& to, fs::copy_options options) {
    std::error_code error;
    fs::copy_file(from, to, options, error);
    if (error) throw FileError::between(from, to, error.message(), "copy");
}

void setPermissions(const fs::path& path, fs::perms permissions) {
    std::error_code error;
    fs::permissions(path, permissions, error);
    throwIfFailed(path, error, "change the permissions of");
}

fs::file_status status(const fs::path& path) {
    std::error_code error;
    const fs::file_status result = fs::status(path, error);
    return checkedStatus(path, result, error);
}

fs::file_status symlinkStatus(const fs::path& path) {
    std::error_code error;
    const fs::file_status result = fs::symlink_status(path, error);
    return checkedStatus(path, result, error);
}

// The files:: qualifier is needed: the argument's type also brings std::filesystem::status into
// the lookup, and a bare status(path) would be ambiguous. symlinkStatus has no namesake there.
bool exists(const fs::path& path) { return fs::exists(files::status(path)); }

bool isRegularFile(const fs::path& path) { return fs::is_regular_file(files::status(path)); }

bool isSymlink(const fs::path& path) { return fs::is_symlink(symlinkStatus(path)); }

std::uintmax_t fileSize(const fs::path& path) {
    std::error_code error;
    const std::uintmax_t size = fs::file_size(path, error);
    // A failed file_size also returns the largest value, so the code is checked before the size is
    // used.
    throwIfFailed(path, error, "read the size of");
    return size;
}

fs::path readSymlink(const fs::path& path) {
    std::error_code error;
    fs::path target = fs::read_symlink(path, error);
    // An entry that is not a link fails here too, rather than giving an empty target.
    throwIfFailed(path, error, "read the link");
    return target;
}

fs::path canonical(const fs::path& path) {
    std::error_code error;
    fs::path result = fs::canonical(path, error);
    throwIfFailed(path, error, "resolve");
    return result;
}

fs::path absolute(const fs::path& path) {
    std::error_code error;
    // Unlike canonical, this does not need the path to exist and leaves links in place.
    fs::path result = fs::absolute(path, error);
    throwIfFailed(path, error, "resolve");
    return result;
}

fs::path temporaryFolder() {
    std::error_code error;
    fs::path folder = fs::temp_directory_path(error);
    if (!error) return folder;
    // Neither form says which folder it tried; it is the first of these that is set.
    fs::path tried = "/tmp";
    // With only TMP set, to "/x", the error names "/x"; a variable set to an empty text still
    // counts as set.
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
        if (const char* value = std::getenv(name)) {
            tried = value;
            break;
        }
    }
    failFileSystemCall(tried, error, "use the temporary folder");
}

std::vector<fs::directory_entry> folderEntries(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code error;
    fs::directory_iterator entry(folder, error);
    // A folder that failed to open gives an iterator already at the end, so without this check it
    // would read as empty.
    throwIfFailed(folder, error, "list");
    // A failed step leaves the iterator at the end with the error set.
    for (const fs::directory_iterator end; entry != end; entry.increment(error)) entries.push_back(*entry);
    // The loop ends the same way after the last entry and after a failed step; `error` alone tells
    // which it was.
    throwIfFailed(folder, error, "list");
    return entries;
}

} // namespace kw::files
