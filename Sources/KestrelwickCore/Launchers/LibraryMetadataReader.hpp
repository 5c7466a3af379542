#pragma once

#include "Foundation/Error.hpp"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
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

// The names of a folder's entries held in one block of text, each followed by a NUL, with where
// each begins: a listing kept for thousands of entries holds no string object and no block of
// its own per name. Made by adding names and sorting them once; a sorted one is searched by name.
class Listing {
public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        const_iterator(const Listing* listing, std::size_t index) : listing_(listing), index_(index) {}
        std::string_view operator*() const { return (*listing_)[index_]; }
        std::string_view operator[](difference_type n) const { return (*listing_)[index_ + n]; }
        const_iterator& operator++() { return ++index_, *this; }
        const_iterator operator++(int) { return {listing_, index_++}; }
        const_iterator& operator--() { return --index_, *this; }
        const_iterator operator--(int) { return {listing_, index_--}; }
        const_iterator& operator+=(difference_type n) { return index_ += n, *this; }
        const_iterator& operator-=(difference_type n) { return index_ -= n, *this; }
        friend const_iterator operator+(const_iterator at, difference_type n) { return at += n; }
        friend const_iterator operator+(difference_type n, const_iterator at) { return at += n; }
        friend const_iterator operator-(const_iterator at, difference_type n) { return at -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.index_ <=> b.index_; }

    private:
        const Listing* listing_ = nullptr;
        std::size_t index_ = 0;
    };

    // Appends a name (one holding no NUL); `sort` puts the names in order once all are added.
    void add(std::string_view name);
    // Puts the names in byte order, in a block of their exact size.
    void sort();

    std::size_t size() const { return starts_.size(); }
    bool empty() const { return starts_.empty(); }
    std::string_view operator[](std::size_t index) const {
        const std::size_t start = starts_[index];
        const std::size_t end = index + 1 < starts_.size() ? starts_[index + 1] - 1 : text_.size() - 1;
        return {text_.data() + start, end - start};
    }
    // The name as a C string, for a call that takes one.
    const char* c_str(std::size_t index) const { return text_.data() + starts_[index]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }
    // Whether a sorted listing holds `name`.
    bool contains(std::string_view name) const;

    bool operator==(const Listing&) const = default;

private:
    std::string text_;
    std::vector<std::uint32_t> starts_;
};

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
Listing names(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& beneath = std::nullopt);
// The same of a folder the caller holds open (`folder` names it in errors); the descriptor is
// left as it was.
Listing names(int openedFolder, const std::filesystem::path& folder);

} // namespace LibraryMetadataReader
} // namespace kw
