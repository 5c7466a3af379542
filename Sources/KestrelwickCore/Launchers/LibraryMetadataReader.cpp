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
#include <cstdint>
#include <cstring>
#include <stdexcept>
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

void Listing::add(std::string_view name) {
    // A block past what an offset here holds would take billions of entries; it fails as a
    // string past its largest size does.
    if (text_.size() + name.size() + 1 > UINT32_MAX) throw std::length_error("a folder listing too large to keep");
    starts_.push_back(static_cast<std::uint32_t>(text_.size()));
    text_.append(name);
    text_.push_back('\0');
}

void Listing::sort() {
    std::vector<std::uint32_t> order(starts_.size());
    for (std::uint32_t index = 0; index < order.size(); ++index) order[index] = index;
    std::sort(order.begin(), order.end(), [this](std::uint32_t a, std::uint32_t b) { return (*this)[a] < (*this)[b]; });
    Listing sorted;
    sorted.text_.reserve(text_.size());
    sorted.starts_.reserve(starts_.size());
    for (const std::uint32_t index : order) sorted.add((*this)[index]);
    *this = std::move(sorted);
}

bool Listing::contains(std::string_view name) const { return std::binary_search(begin(), end(), name); }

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

Listing names(const fs::path& folder, const std::optional<fs::path>& beneath) {
    const fs::path path = beneath ? LauncherWorkspace::checked(folder, *beneath) : folder;
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) return {};
    const Descriptor opened{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (opened.fd < 0) throwSystem(path, "list", errno);
    return names(opened.fd, path);
}

Listing names(int openedFolder, const fs::path& folder) {
    // A listing of its own: the caller's descriptor keeps its offset and stays open.
    const int listing = ::openat(openedFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listing < 0) throwSystem(folder, "list", errno);
    DIR* entries = ::fdopendir(listing);
    if (!entries) {
        const int error = errno;
        ::close(listing);
        throwSystem(folder, "list", error);
    }
    Listing names;
    errno = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (names.size() == maximumListing) {
            ::closedir(entries);
            throw Failure(folder);
        }
        names.add(name);
        // Only readdir's own failure may be read at the end: making room for a name may leave errno set.
        errno = 0;
    }
    const int error = errno;
    ::closedir(entries);
    if (error != 0) throwSystem(folder, "list", error);
    // Names, not paths, are compared: a path's name is parsed out of it again on every comparison.
    names.sort();
    return names;
}

std::vector<fs::path> files(const fs::path& folder, const std::optional<fs::path>& beneath) {
    const fs::path path = beneath ? LauncherWorkspace::checked(folder, *beneath) : folder;
    std::vector<fs::path> entries;
    for (const auto& name : names(path)) entries.push_back(path / name);
    return entries;
}

} // namespace kw::LibraryMetadataReader
