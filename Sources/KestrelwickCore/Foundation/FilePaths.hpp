#pragma once

// The path helpers every component shares, so that two records compare paths the same way.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kw {

// The comparison key of a path: "." and ".." removed lexically and no trailing "/" (except "/"
// itself); links are not resolved and the disk is not read. Runtime bindings and the runtime
// classification cache compare paths by this key, so it must stay one function.
std::string standardized(const std::filesystem::path& path);

// The absolute path with every symbolic link along it resolved, dangling links included (a link
// to a place that does not exist yet still says where a later write would go), then
// standardized. Components past the last existing one are kept as written.
// Throws FileError("resolve") for a relative path, more than 40 links (a loop) or a link that
// cannot be read; callers decide whether that refuses the path or keeps it unresolved.
std::filesystem::path resolved(const std::filesystem::path& path);

// resolved() as text, or standardized() when the path cannot be resolved: for matching paths
// that other programs report, where a path that cannot be resolved may still match as written.
std::string resolvedOrStandardized(const std::filesystem::path& path);

// Where isBeneath and resolvedBeneath let a path end up below its root.
enum class Beneath {
    strictly, // a path inside the root, never the root itself
    orAtRoot, // the root itself counts as beneath it
};

// True when `path` lies beneath `root`, both standardized texts compared as written (the disk
// is not read): "/a/b" is beneath "/a", "/ab" is not. Empty texts are beneath nothing.
bool isBeneath(std::string_view path, std::string_view root, Beneath beneath);

// How resolvedBeneath takes a path (or root) that cannot be resolved (relative, a link loop, an
// unreadable link).
enum class Unresolvable {
    refused,          // the path is not beneath the root
    comparedAsWritten, // it is compared standardized, links unresolved
};

// `path` resolved(), when it lies beneath `root`, also resolved(): a link anywhere along the path
// that leads out of the root takes it out. None otherwise, and for an empty path or root.
std::optional<std::filesystem::path> resolvedBeneath(const std::filesystem::path& path,
                                                     const std::filesystem::path& root, Beneath beneath,
                                                     Unresolvable unresolvable = Unresolvable::refused);

// True when something (a file, a folder, a link, dangling or not) is at `path`: the last link
// is not followed. A path that cannot be examined (a denied folder, a name too long) reads as
// absent, as a missing one does. For "exists, links followed" see existsAt (FileSystemChecks.hpp).
bool entryExists(const std::filesystem::path& path) noexcept;

// A regular file (links followed, as running it would) that this process may execute.
// Never throws: anything that cannot be checked is not executable.
bool isExecutableFile(const std::filesystem::path& path) noexcept;

} // namespace kw
