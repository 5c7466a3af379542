#include "Launchers/LibraryMetadataReader.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/FilePaths.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kw::LibraryMetadataReader {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void throwSystem(const fs::path& path, const char* action, int error) {
    throw FileError(path, std::strerror(error), action);
}

// Closes the descriptor on every way out; a failed close changes nothing for a reader.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

Failure::Failure(const fs::path& path)
    : Error("The launcher's library file " + path.string() + " is not a regular file within the size limit."),
      path_(path) {}

bool exists(const fs::path& path) { return entryExists(path); }

std::optional<std::string> data(const fs::path& file, std::uintmax_t limit, const std::optional<fs::path>& beneath) {
    const fs::path path = beneath ? LauncherWorkspace::checked(file, *beneath) : file;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throwSystem(path, "read", errno);
    }
    if (!S_ISREG(info.st_mode) || static_cast<std::uintmax_t>(info.st_size) > limit) throw Failure(path);

    // O_NOFOLLOW and the second look at the open file close the gap in which the file could
    // be swapped for a link or a FIFO after the first look.
    Descriptor descriptor{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (descriptor.fd < 0) {
        if (errno == ELOOP) throw Failure(path);
        if (errno == ENOENT) return std::nullopt;
        throwSystem(path, "read", errno);
    }
    struct stat opened {};
    if (::fstat(descriptor.fd, &opened) != 0) throwSystem(path, "read", errno);
    if (!S_ISREG(opened.st_mode) || static_cast<std::uintmax_t>(opened.st_size) > limit) throw Failure(path);

    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(opened.st_size));
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(descriptor.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwSystem(path, "read", errno);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // A file that grows while it is read is refused, never cut.
        if (bytes.size() > limit) throw Failure(path);
    }
    return bytes;
}

std::vector<std::string> names(const fs::path& folder, const std::optional<fs::path>& beneath) {
    const fs::path path = beneath ? LauncherWorkspace::checked(folder, *beneath) : folder;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) return {};
    const Descriptor opened{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (opened.fd < 0) throwSystem(path, "list", errno);
    return names(opened.fd, path);
}

std::vector<std::string> names(int openedFolder, const fs::path& folder) {
    // A listing of its own: the caller's descriptor keeps its offset and stays open.
    const int listing = ::openat(openedFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) throwSystem(folder, "list", errno);
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        const int error = errno;
        ::close(listing);
        throwSystem(folder, "list", error);
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (names.size() == maximumListing) {
            ::closedir(entries);
            throw Failure(folder);
        }
        names.emplace_back(name);
    }
    const int error = errno;
    ::closedir(entries);
    if (error != 0) throwSystem(folder, "list", error);
    // Names, not paths, are compared: a path's name is parsed out of it again on every comparison.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<fs::path> files(const fs::path& folder, const std::optional<fs::path>& beneath) {
    const fs::path path = beneath ? LauncherWorkspace::checked(folder, *beneath) : folder;
    std::vector<fs::path> entries;
    for (const auto& name : names(path)) entries.push_back(path / name);
    return entries;
}

} // namespace kw::LibraryMetadataReader
