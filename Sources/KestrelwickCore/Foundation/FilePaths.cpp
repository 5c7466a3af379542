/*
 * Turns paths into texts that can be compared, and tells whether one lies beneath another.
 * Resolution asks the kernel first on Linux; otherwise it walks the path component by component,
 * putting each link's target in front of what is still to be walked. Both ways end in the same
 * lexical clean-up, so their results compare as plain text. The containment test never reads the
 * disk, which is why resolvedBeneath brings both sides into the same form before calling it.
 */
#include "Foundation/FilePaths.hpp"

#include "Foundation/FileError.hpp"

#include "Foundation/FileDescriptor.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <optional>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace kw {

std::string standardized(const fs::path& path) {
    // Normalizing keeps a trailing slash: "/a/b/../" becomes "/a/", which the loop below cuts to
    // "/a".
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

namespace {

#ifdef __linux__
// Where the kernel's own walk of `path` ends, read back from the handle it gives (three calls,
// however deep the path and however many links it passes); none when the path does not exist
// whole, cannot be walked or the answer is not a plain path, and the walk below then decides.
std::optional<std::string> resolvedByKernel(const fs::path& path) {
    // O_PATH needs no read permission on the file and does not wait on a pipe. The handle must
    // stay open until readlink is done, since its /proc entry goes away with it.
    const FileDescriptor handle(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (!handle) return std::nullopt;
    char target[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(handle.get());
    const ssize_t length = ::readlink(self.c_str(), target, sizeof target);
    // readlink cuts a long target without an error, so a full buffer may hold only part of the
    // path and is not used.
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target || target[0] != '/') return std::nullopt;
    std::string text(target, static_cast<std::size_t>(length));
    // Removed in the meantime (the kernel then adds this to the name): the walk says what is there now.
    constexpr std::string_view removed = " (deleted)";
    // A file whose real name ends this way is turned down too; that costs only the slower walk.
    if (text.size() >= removed.size() && text.compare(text.size() - removed.size(), removed.size(), removed) == 0)
        return std::nullopt;
    return text;
}
#endif

} // namespace

fs::path resolved(const fs::path& path) {
    if (!path.is_absolute()) throw FileError(path, "the path is not absolute", "resolve");
#ifdef __linux__
    if (auto text = resolvedByKernel(path)) return standardized(*text);
#endif
    const fs::path start = path.relative_path();
    std::deque<fs::path> pending(start.begin(), start.end());
    fs::path current = "/";
    int links = 0;
    while (!pending.empty()) {
        const fs::path component = pending.front();
        pending.pop_front();
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            // Links in `current` have already been replaced by their targets, so its textual
            // parent is the real one; the parent of "/" is "/".
            current = current.parent_path();
            continue;
        }
        const fs::path next = current / component;
        std::error_code error;
        // `error` is left unread on purpose: a missing component is not a link and is kept as
        // written.
        if (!fs::is_symlink(fs::symlink_status(next, error))) {
            current = next;
            continue;
        }
        if (++links > 40) throw FileError(path, "too many levels of symbolic links", "resolve");
        const fs::path target = fs::read_symlink(next, error);
        if (error) throw FileError(path, error.message(), "resolve");
        // A relative target goes on from the link's own folder: "/a/l" pointing to "../b" leaves
        // `current` at "/a", then gives "/b".
        if (target.is_absolute()) current = "/";
        const fs::path relative = target.relative_path();
        pending.insert(pending.begin(), relative.begin(), relative.end());
    }
    return standardized(current);
}

std::string resolvedOrStandardized(const fs::path& path) {
    try {
        return resolved(path).string();
    } catch (const FileError&) {
        return standardized(path);
    }
}

bool isBeneath(std::string_view path, std::string_view root, Beneath beneath) {
    if (path.empty() || root.empty()) return false;
    if (path == root) return beneath == Beneath::orAtRoot;
    const bool rootEndsInSlash = root.back() == '/';
    // The character after the root must be a slash: with root "/a", "/a/b" passes and "/abc"
    // fails. Root "/" already ends in one.
    return path.size() > root.size() + (rootEndsInSlash ? 0 : 1) && path.substr(0, root.size()) == root &&
           (rootEndsInSlash || path[root.size()] == '/');
}

std::optional<fs::path> resolvedBeneath(const fs::path& path, const fs::path& root, Beneath beneath,
                                        Unresolvable unresolvable) {
    const auto resolve = [&](const fs::path& item) -> std::string {
        try {
            return resolved(item).string();
        } catch (const FileError&) {
            // The empty text makes isBeneath answer false, whichever side it stands for.
            return unresolvable == Unresolvable::refused ? std::string() : standardized(item);
        }
    };
    const std::string item = resolve(path);
    if (!isBeneath(item, resolve(root), beneath)) return std::nullopt;
    return fs::path(item);
}

bool entryExists(const fs::path& path) noexcept {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool isExecutableFile(const fs::path& path) noexcept {
    std::error_code ec;
    // X_OK is also granted on folders that may be searched, hence the test for a regular file
    // first.
    return fs::is_regular_file(path, ec) && ::access(path.c_str(), X_OK) == 0;
}

} // namespace kw
