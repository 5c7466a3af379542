#pragma once

#include "Foundation/Error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// Bounded reads of the files and folders launchers write about their games. Everything read
// here comes from a program inside a bottle, so a symbolic link is never taken for a file, a
// file is never read past its limit and a listing past 16,384 entries is refused. Blocking;
// any thread; no state.
namespace LibraryMetadataReader {

// The one way a read is refused: not a regular file, too large, or too many entries.
class Failure : public Error {
public:
    enum class Kind { invalid };

    explicit Failure(const std::filesystem::path& path);
    Kind kind() const { return Kind::invalid; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline constexpr std::size_t maximumListing = 16384;

// True when anything is at the path, a symbolic link whose target is missing included.
bool exists(const std::filesystem::path& path);

// The file's bytes; none when nothing is at the path (neither a file nor a link). With a root
// the path must first lie beneath it (LauncherWorkspace::checked, whose LauncherWorkspaceError
// is passed on). Throws Failure unless the path is a regular file (a link is not one) of at
// most `limit` bytes, also while it is being read; other system errors throw FileError.
std::optional<std::string> data(const std::filesystem::path& file, std::uintmax_t limit,
                                const std::optional<std::filesystem::path>& beneath = std::nullopt);

// Every entry of the folder (hidden ones included), sorted by name in byte order; empty when
// nothing is at the path. With a root the folder must first lie beneath it. Throws Failure past
// 16,384 entries and FileError when the folder cannot be listed.
std::vector<std::filesystem::path> files(const std::filesystem::path& folder,
                                         const std::optional<std::filesystem::path>& beneath = std::nullopt);
// The names of those entries, in the same order and on the same terms, for a reader that makes
// the paths of only the entries it wants.
std::vector<std::string> names(const std::filesystem::path& folder,
                               const std::optional<std::filesystem::path>& beneath = std::nullopt);
// The same of a folder the caller holds open (`folder` names it in errors); the descriptor is
// left as it was.
std::vector<std::string> names(int openedFolder, const std::filesystem::path& folder);

} // namespace LibraryMetadataReader
} // namespace kw
