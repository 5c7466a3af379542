#pragma once

// A walk over every entry beneath a folder, for trees of tens of thousands of entries. Each
// folder is read once through a descriptor and its entries' types come from the listing itself,
// so an entry costs no call of its own unless the caller asks for its size; nothing is followed
// through a link. Blocking; any thread.

#include "Foundation/FileError.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace kw {

// The walk's own failure, a folder or entry that could not be listed ("list") or told
// ("inspect"), kept apart from what the visitor throws so that a caller can word it its own way.
class TreeWalkError : public FileError {
public:
    enum class Step { list, inspect };

    TreeWalkError(const std::filesystem::path& path, int errorNumber, Step step);
    // The errno value.
    int errorNumber() const { return errorNumber_; }
    Step step() const { return step_; }

private:
    int errorNumber_;
    Step step_;
};

struct TreeEntry {
    enum class Kind { folder, link, regular, other };

    // The entry's path: the root's path, "/", then the names beneath it.
    const std::string& path;
    Kind kind;

    // The entry's size in bytes, as lstat tells it (one call). Throws FileError.
    std::uintmax_t size() const;

    int folderDescriptor;
    const char* name;
};

// Visits every entry beneath `root` (not the root itself), a folder before what it holds, in the
// order the listings give. A folder or entry that cannot be listed or told fails the walk with a
// TreeWalkError naming it, so that nothing passes unseen; a missing root is an empty tree. What
// `visit` throws ends the walk.
void walkTree(const std::filesystem::path& root, const std::function<void(const TreeEntry&)>& visit);

} // namespace kw
