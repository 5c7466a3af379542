#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kw {

// One member of a tar archive as its listing describes it.
struct ArchiveEntry {
    enum class Type {
        regularFile,
        directory,
        symbolicLink,
        hardLink,
        // Devices, pipes, sockets, volume labels and whatever else tar can list.
        other,
    };

    Type type = Type::regularFile;
    // The member name exactly as stored (no stripping, trailing "/" of folders kept).
    std::string path;
    // symbolicLink: the link's text; hardLink: the member name it links to; empty otherwise.
    std::string linkTarget;

    bool operator==(const ArchiveEntry&) const = default;
};

// Decides whether unpacking an archive into a fresh, empty folder can touch anything outside that
// folder, before a byte is unpacked; and, once it is unpacked, checks the unpacked tree again.
//
// The check models the tree being extracted. Every entry is placed in that model in listing order:
//   - names must be safe relative paths (isSafeRelativePath): no absolute names, no "..", no
//     control characters, no drive prefix;
//   - nothing may be written through a symbolic link the archive placed earlier, nor replace a link
//     or a folder by something else;
//   - symbolic links are resolved through the archive's own earlier links, the way the kernel will
//     resolve them ("d/up/../.." after "d/up -> .." counts from where d/up leads), and refused when
//     they leave the folder, are absolute, or loop;
//   - hard links must name an earlier regular file of the archive by a safe path;
//   - devices, pipes and other kinds of member are refused.
// Because a later link can change where an earlier one leads, finish() resolves every link once
// more against the whole tree. The post-extraction walk (firstItemLeaving) is the second line: it
// resolves every link actually on disk and is run on the staging folder before it is published.
//
// Listing format read by addListingLine/parseListingLine: GNU tar's verbose listing with C-style
// quoting and numeric owners, as made by `tar <listingArguments()> -f <archive>` (add -J, -z … for
// compressed archives when tar cannot tell by itself). C quoting is used because it is the one
// unambiguous form: names and link targets come in double quotes with every control character,
// quote, backslash and non-ASCII byte escaped, so no member name can pose as " -> ", as another
// field, or as a line of its own.
//
// Not thread-safe; one checker per archive. Memory grows with the number of distinct paths.
class ArchiveEntryChecker {
public:
    // The tar options that produce the listing this checker reads, in this order:
    // "-tv", "-P", "--quoting-style=c", "--numeric-owner", "--warning=no-unknown-keyword".
    // (-P lists names exactly as stored and keeps tar from mixing warnings about them into the
    // listing; unknown extended-header keywords, common in archives made on macOS, are not entries.)
    static const std::vector<std::string>& listingArguments();

    // `stripComponents`: the value given to tar's --strip-components when extracting (leading name
    // components dropped, "." included, as tar does; members with no more components are skipped
    // by tar and so by the model). Hard-link targets are stripped too, symbolic-link texts are not.
    explicit ArchiveEntryChecker(int stripComponents = 0);

    // Streaming form: feed each line of the listing as tar prints it (empty lines are ignored). A
    // line that is not a listing line refuses the archive with that line as the entry. Returns
    // false once the archive has been refused; later lines are then only counted.
    bool addListingLine(std::string_view line);
    // Parsed form: the same check for one entry.
    bool add(const ArchiveEntry& entry);

    // After the last entry: resolves every symbolic link against the whole tree. Gives the first
    // refused entry's name as listed (also when it was refused while streaming), none when the
    // archive is safe to unpack.
    std::optional<std::string> finish();

    // The first refused entry so far, as listed (for a line that could not be read: the line).
    const std::optional<std::string>& firstUnsafeEntry() const { return firstUnsafe_; }
    // Entries seen so far, refused ones included.
    std::size_t entryCount() const { return entryCount_; }

    // Convenience: every entry through one checker, then finish().
    static std::optional<std::string> firstUnsafeEntry(const std::vector<ArchiveEntry>& entries,
                                                       int stripComponents = 0);

    // One line of the listing, none when it is not one (a tar diagnostic, a damaged line).
    static std::optional<ArchiveEntry> parseListingLine(std::string_view line);

    // The relative-path rule for names taken from archives, receipts and journals: not empty, no
    // byte below 0x20 or 0x7F, and with backslashes read as slashes: no leading "/", no drive prefix
    // ("C:"), no ".." component. "./a", "a//b", "a/" and hidden names are allowed.
    static bool isSafeRelativePath(std::string_view path);

    // Walks an unpacked tree without following links. Gives the path (relative to `root`) of the
    // first item that is neither a regular file, a folder nor a symbolic link resolving inside
    // `root` (resolved through the tree's own links), or of the place the walk could not read;
    // none when every item is safe. `root` itself must be a real folder (else "." is given).
    static std::optional<std::string> firstItemLeaving(const std::filesystem::path& root);

private:
    enum class NodeKind { directory, file, symbolicLink };
    struct Node {
        NodeKind kind = NodeKind::directory;
        std::string target; // symbolicLink: the link's text
        std::string listedName;
    };

    bool refuse(const std::string& entry);
    // The member name as the model sees it: stripped, "." and empty parts dropped. None when tar
    // skips the member.
    std::optional<std::vector<std::string>> modelPath(const std::string& name) const;
    bool place(const std::vector<std::string>& parts, NodeKind kind, const std::string& target,
               const std::string& listedName);
    bool linkStaysInside(const std::string& key, const std::string& target) const;

    int stripComponents_ = 0;
    std::size_t entryCount_ = 0;
    std::optional<std::string> firstUnsafe_;
    std::unordered_map<std::string, Node> nodes_;
    std::vector<std::string> links_; // keys of symbolic links, in listing order
};

} // namespace kw
