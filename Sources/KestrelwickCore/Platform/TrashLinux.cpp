#include "Platform/Trash.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/Concurrently.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystem.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/fs.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kw::platform {

namespace fs = std::filesystem;

namespace {

std::string posixError() { return std::strerror(errno); }

// The device of the nearest existing folder at or above `path`.
dev_t deviceOf(fs::path path) {
    struct stat info {};
    while (::stat(path.c_str(), &info) != 0) {
        if (!path.has_relative_path()) throw FileError(path, posixError(), "inspect");
        path = path.parent_path();
    }
    return info.st_dev;
}

fs::path homeTrash() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/') return fs::path(dataHome) / "Trash";
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') throw FileError("Trash", "The home folder is unknown.", "find");
    return fs::path(home) / ".local/share/Trash";
}

// The top folder of the volume holding `path`: the last folder upwards on the same device.
fs::path volumeTop(const fs::path& path, dev_t device) {
    fs::path top = path.parent_path();
    while (top.has_relative_path()) {
        struct stat info {};
        if (::stat(top.parent_path().c_str(), &info) != 0 || info.st_dev != device) break;
        top = top.parent_path();
    }
    return top;
}

void makeFolder(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) == 0) {
        // A Trash folder made now must outlive a power cut with what is moved into it.
        syncFolder(folder.parent_path());
    } else if (errno != EEXIST) {
        throw FileError(folder, posixError(), "create");
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        throw FileError(folder, "The Trash folder is not a real folder.", "create");
}

// Path values of a .trashinfo: every byte outside the unreserved set and "/" as %XX.
std::string encodedPath(const std::string& path) {
    static const char* digits = "0123456789ABCDEF";
    std::string result;
    for (const unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            result += static_cast<char>(c);
        } else {
            result += '%';
            result += digits[c >> 4];
            result += digits[c & 15];
        }
    }
    return result;
}

// rename(2) that refuses an existing destination (EEXIST). A file system without the no-replace
// flag gets the check and the rename one after the other, as close together as it allows.
bool renameWithoutReplacing(const fs::path& source, const fs::path& destination) {
    if (::syscall(SYS_renameat2, AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    struct stat existing {};
    if (::lstat(destination.c_str(), &existing) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(source.c_str(), destination.c_str()) == 0;
}

std::string deletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

} // namespace

fs::path moveToTrash(const fs::path& item, const std::vector<fs::path>& syncedFirst) {
    const fs::path source = standardized(files::absolute(item));
    struct stat itemInfo {};
    if (::lstat(source.c_str(), &itemInfo) != 0) throw FileError(source, posixError(), "move to the Trash");

    fs::path trash = homeTrash();
    bool topdir = false;
    if (deviceOf(trash) != itemInfo.st_dev) {
        trash = volumeTop(source, itemInfo.st_dev) / (".Trash-" + std::to_string(::getuid()));
        topdir = true;
    }
    if (!topdir) createFoldersDurably(trash.parent_path());
    makeFolder(trash);
    makeFolder(trash / "files");
    makeFolder(trash / "info");

    const std::string base = source.filename().string();
    const std::string note = "[Trash Info]\nPath=" + encodedPath(source.string()) +
                             "\nDeletionDate=" + deletionDate() + "\n";
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string name = attempt == 1 ? base : base + " " + std::to_string(attempt);
        const fs::path info = trash / "info" / (name + ".trashinfo");
        const fs::path destination = trash / "files" / name;
        // The info file is claimed exclusively: it reserves the name among concurrent trashers.
        const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw FileError(info, posixError(), "create");
        }
        const FileDescriptor guard(fd);
        if (::write(fd, note.data(), note.size()) != static_cast<ssize_t>(note.size())) {
            const std::string reason = posixError();
            ::unlink(info.c_str());
            throw FileError(info, reason, "write");
        }
        // The note's bytes and its name, or a power cut leaves the item in the Trash without it;
        // side by side, with the caller's folders.
        try {
            constexpr std::size_t syncThreads = 4;
            forEachConcurrently(2 + syncedFirst.size(), syncThreads, [&](std::size_t job) {
                if (job >= 2) return syncFolder(syncedFirst[job - 2]);
                if (job == 1) return syncFolder(info.parent_path());
                if (retryingOnInterrupt([&] { return ::fsync(fd); }) != 0) throw FileError(info, posixError(), "write");
            });
        } catch (...) {
            ::unlink(info.c_str());
            throw;
        }
        // The move never replaces: a name that another program took without a note since is
        // left to it and the next name tried.
        if (!renameWithoutReplacing(source, destination)) {
            const int error = errno;
            ::unlink(info.c_str());
            if (error == EEXIST) continue;
            throw FileError(source, std::strerror(error), "move to the Trash");
        }
        return destination;
    }
    throw FileError(source, "The Trash has no free name for it.", "move to the Trash");
}

} // namespace kw::platform
