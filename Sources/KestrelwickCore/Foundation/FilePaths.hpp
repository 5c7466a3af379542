#pragma once

// The path helpers every component shares, so that two records compare paths the same way.

#include <filesystem>
#include <string>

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

// A regular file (links followed, as running it would) that this process may execute.
// Never throws: anything that cannot be checked is not executable.
bool isExecutableFile(const std::filesystem::path& path) noexcept;

} // namespace kw
