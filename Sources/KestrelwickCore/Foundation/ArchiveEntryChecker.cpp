#include "Foundation/ArchiveEntryChecker.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/RelativePathText.hpp"
#include "Foundation/TreeWalk.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <system_error>

namespace fs = std::filesystem;

namespace kw {

namespace {

// The kernel gives up after 40 links in one resolution; so do we, and call it unsafe.
constexpr int maximumLinkHops = 40;

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

std::vector<std::string> split(std::string_view path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start) parts.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return parts;
}

std::string join(const std::vector<std::string>& parts, std::size_t count) {
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) key += '/';
        key += parts[i];
    }
    return key;
}

// Looks up a path of the tree (relative, "/"-joined, resolved parts): the link's text when a
// symbolic link stands there, none otherwise.
using LinkLookup = std::function<std::optional<std::string>(const std::string&)>;

// Whether following `target` from the folder `start` (resolved parts below the root) stays inside
// the root. Every part that names a link is replaced by where that link leads, so ".." after it
// climbs from the link's destination as the kernel does. Parts that name nothing are taken as
// folders: the tree is new, so the kernel would stop there, and counting them as folders only
// makes the check stricter.
bool resolvesInside(std::vector<std::string> current, std::string_view target, const LinkLookup& lookup) {
    if (target.empty() || target.front() == '/') return false;
    std::deque<std::string> pending;
    for (auto& part : split(target)) pending.push_back(std::move(part));
    int hops = 0;
    while (!pending.empty()) {
        std::string part = std::move(pending.front());
        pending.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            if (current.empty()) return false;
            current.pop_back();
            continue;
        }
        current.push_back(std::move(part));
        const auto linked = lookup(join(current, current.size()));
        if (!linked) continue;
        if (++hops > maximumLinkHops || linked->empty() || linked->front() == '/') return false;
        current.pop_back();
        auto parts = split(*linked);
        pending.insert(pending.begin(), parts.begin(), parts.end());
    }
    return true;
}

// Reads a C-quoted text ("…" with backslash escapes) starting at `at`; moves `at` past it.
std::optional<std::string> unquote(std::string_view line, std::size_t& at) {
    if (at >= line.size() || line[at] != '"') return std::nullopt;
    std::string text;
    for (std::size_t i = at + 1; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '"') {
            at = i + 1;
            return text;
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        if (++i >= line.size()) return std::nullopt;
        const char e = line[i];
        switch (e) {
        case '\\': text += '\\'; break;
        case '"': text += '"'; break;
        case '?': text += '?'; break;
        case '\'': text += '\''; break;
        case 'a': text += '\a'; break;
        case 'b': text += '\b'; break;
        case 'f': text += '\f'; break;
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'v': text += '\v'; break;
        default: {
            if (e < '0' || e > '7') return std::nullopt;
            int value = 0;
            std::size_t digits = 0;
            while (digits < 3 && i < line.size() && line[i] >= '0' && line[i] <= '7') {
                value = value * 8 + (line[i] - '0');
                ++i;
                ++digits;
            }
            --i;
            if (value > 0xFF) return std::nullopt;
            text += static_cast<char>(value);
        }
        }
    }
    return std::nullopt;
}

} // namespace

const std::vector<std::string>& ArchiveEntryChecker::listingArguments() {
    static const std::vector<std::string> arguments{"-tv", "-P", "--quoting-style=c", "--numeric-owner",
                                                    "--warning=no-unknown-keyword"};
    return arguments;
}

ArchiveEntryChecker::ArchiveEntryChecker(int stripComponents) : stripComponents_(stripComponents < 0 ? 0 : stripComponents) {}

bool ArchiveEntryChecker::isSafeRelativePath(std::string_view path) {
    using Rule = relativepath::Rule;
    return relativepath::isSafe(path, {.backslash = Rule::Backslash::separator,
                                       .colon = Rule::Colon::drivePrefixRefused,
                                       .controls = Rule::Controls::asciiRefused,
                                       .emptyPiecesRefused = false,
                                       .dotPiecesRefused = false});
}

std::optional<ArchiveEntry> ArchiveEntryChecker::parseListingLine(std::string_view line) {
    if (line.empty()) return std::nullopt;
    ArchiveEntry entry;
    switch (line.front()) {
    case '-': entry.type = ArchiveEntry::Type::regularFile; break;
    case 'd': entry.type = ArchiveEntry::Type::directory; break;
    case 'l': entry.type = ArchiveEntry::Type::symbolicLink; break;
    case 'h': entry.type = ArchiveEntry::Type::hardLink; break;
    default: entry.type = ArchiveEntry::Type::other; break;
    }
    // "<mode> <uid>/<gid> <size> <date> <time> "<name>"": with C quoting the first quote opens the
    // name, since no field before it can hold one.
    std::size_t at = line.find('"');
    if (at == std::string_view::npos) return std::nullopt;
    if (entry.type != ArchiveEntry::Type::other) {
        int fields = 0;
        bool inField = false;
        for (std::size_t i = 0; i < at; ++i) {
            if (line[i] == ' ') {
                inField = false;
            } else if (!inField) {
                inField = true;
                ++fields;
            }
        }
        if (fields != 5 || line[at - 1] != ' ') return std::nullopt;
    }
    auto name = unquote(line, at);
    if (!name) return std::nullopt;
    entry.path = std::move(*name);
    const std::string_view rest = line.substr(at);
    std::string_view marker;
    if (entry.type == ArchiveEntry::Type::symbolicLink) marker = " -> ";
    else if (entry.type == ArchiveEntry::Type::hardLink) marker = " link to ";
    if (marker.empty()) {
        if (!rest.empty() && entry.type != ArchiveEntry::Type::other) return std::nullopt;
        return entry;
    }
    if (!rest.starts_with(marker)) return std::nullopt;
    std::size_t targetAt = at + marker.size();
    auto target = unquote(line, targetAt);
    if (!target || targetAt != line.size()) return std::nullopt;
    entry.linkTarget = std::move(*target);
    return entry;
}

bool ArchiveEntryChecker::refuse(const std::string& entry) {
    if (!firstUnsafe_) firstUnsafe_ = entry;
    return false;
}

std::optional<std::vector<std::string>> ArchiveEntryChecker::modelPath(const std::string& name) const {
    const auto raw = split(name);
    if (raw.size() <= static_cast<std::size_t>(stripComponents_)) return std::nullopt;
    std::vector<std::string> parts;
    for (std::size_t i = static_cast<std::size_t>(stripComponents_); i < raw.size(); ++i)
        if (raw[i] != ".") parts.push_back(raw[i]);
    return parts;
}

bool ArchiveEntryChecker::place(const std::vector<std::string>& parts, NodeKind kind, const std::string& target,
                                const std::string& listedName) {
    // Folders on the way are made by tar when missing; a link or file there would be written through.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        const auto [node, added] = nodes_.try_emplace(join(parts, i), Node{NodeKind::directory, {}, listedName});
        if (!added && node->second.kind != NodeKind::directory) return false;
    }
    const std::string key = join(parts, parts.size());
    const auto [node, added] = nodes_.try_emplace(key, Node{kind, target, listedName});
    if (added) {
        if (kind == NodeKind::symbolicLink) links_.push_back(key);
        return true;
    }
    // The same folder twice, or a file written again, is ordinary; anything that would replace a
    // link or a folder, or turn a file into a link, changes what earlier entries were judged against.
    return node->second.kind == kind && kind != NodeKind::symbolicLink;
}

bool ArchiveEntryChecker::linkStaysInside(const std::string& key, const std::string& target) const {
    auto parent = split(key);
    parent.pop_back();
    return resolvesInside(parent, target, [this](const std::string& path) -> std::optional<std::string> {
        const auto found = nodes_.find(path);
        if (found == nodes_.end() || found->second.kind != NodeKind::symbolicLink) return std::nullopt;
        return found->second.target;
    });
}

bool ArchiveEntryChecker::addListingLine(std::string_view line) {
    if (line.empty()) return !firstUnsafe_;
    const auto entry = parseListingLine(line);
    if (!entry) {
        ++entryCount_;
        return refuse(std::string(line));
    }
    return add(*entry);
}

bool ArchiveEntryChecker::add(const ArchiveEntry& entry) {
    ++entryCount_;
    if (firstUnsafe_) return false;
    const std::string& name = entry.path;
    if (!isSafeRelativePath(name) || entry.type == ArchiveEntry::Type::other) return refuse(name);
    // Link texts are judged even where tar would skip the member: nothing is lost by it.
    if (entry.type == ArchiveEntry::Type::symbolicLink) {
        const std::string& target = entry.linkTarget;
        if (target.empty() || target.front() == '/') return refuse(name);
        for (const char c : target)
            if (isControl(static_cast<unsigned char>(c))) return refuse(name);
    }
    if (entry.type == ArchiveEntry::Type::hardLink && !isSafeRelativePath(entry.linkTarget)) return refuse(name);
    const auto parts = modelPath(name);
    if (!parts) return true; // tar skips it
    if (parts->empty()) {
        // The extraction folder itself: only a folder entry may name it.
        return entry.type == ArchiveEntry::Type::directory ? true : refuse(name);
    }

    switch (entry.type) {
    case ArchiveEntry::Type::directory:
        if (!place(*parts, NodeKind::directory, {}, name)) return refuse(name);
        return true;
    case ArchiveEntry::Type::regularFile:
        if (!place(*parts, NodeKind::file, {}, name)) return refuse(name);
        return true;
    case ArchiveEntry::Type::symbolicLink: {
        const std::string& target = entry.linkTarget;
        if (!place(*parts, NodeKind::symbolicLink, target, name)) return refuse(name);
        if (!linkStaysInside(join(*parts, parts->size()), target)) return refuse(name);
        return true;
    }
    case ArchiveEntry::Type::hardLink: {
        // tar links to the stripped target inside the folder; it must be a file placed earlier. A
        // hard link to a symbolic link would copy the link's text to another folder, where it may
        // lead elsewhere, so that is refused too.
        const auto target = modelPath(entry.linkTarget);
        if (!target || target->empty()) return refuse(name);
        const auto found = nodes_.find(join(*target, target->size()));
        if (found == nodes_.end() || found->second.kind != NodeKind::file) return refuse(name);
        for (std::size_t i = 1; i < target->size(); ++i) {
            const auto folder = nodes_.find(join(*target, i));
            if (folder == nodes_.end() || folder->second.kind != NodeKind::directory) return refuse(name);
        }
        if (!place(*parts, NodeKind::file, {}, name)) return refuse(name);
        return true;
    }
    case ArchiveEntry::Type::other:
        break;
    }
    return refuse(name);
}

std::optional<std::string> ArchiveEntryChecker::finish() {
    if (firstUnsafe_) return firstUnsafe_;
    // A link placed later can change where an earlier one leads ("l -> a/x", then "a -> ..").
    for (const auto& key : links_) {
        const Node& node = nodes_.at(key);
        if (!linkStaysInside(key, node.target)) {
            firstUnsafe_ = node.listedName;
            break;
        }
    }
    return firstUnsafe_;
}

std::optional<std::string> ArchiveEntryChecker::firstUnsafeEntry(const std::vector<ArchiveEntry>& entries,
                                                                 int stripComponents) {
    ArchiveEntryChecker checker(stripComponents);
    for (const auto& entry : entries)
        if (!checker.add(entry)) break;
    return checker.finish();
}

std::optional<std::string> ArchiveEntryChecker::firstItemLeaving(const fs::path& root) {
    struct stat info {};
    if (::lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return std::string(".");

    const LinkLookup onDisk = [&root](const std::string& path) -> std::optional<std::string> {
        const fs::path item = root / path;
        struct stat itemInfo {};
        if (::lstat(item.c_str(), &itemInfo) != 0 || !S_ISLNK(itemInfo.st_mode)) return std::nullopt;
        std::error_code error;
        const fs::path target = fs::read_symlink(item, error);
        if (error) return std::string("/"); // unreadable: counted as leaving
        return target.string();
    };

    // The relative path of an entry that leaves the root or cannot be told.
    const auto judge = [&](const fs::path& item) -> std::optional<std::string> {
        const std::string text = item.lexically_relative(root).string();
        struct stat itemInfo {};
        if (::lstat(item.c_str(), &itemInfo) != 0) return text;
        if (S_ISDIR(itemInfo.st_mode) || S_ISREG(itemInfo.st_mode)) return std::nullopt;
        if (!S_ISLNK(itemInfo.st_mode)) return text;
        const auto target = onDisk(text);
        auto parent = split(text);
        parent.pop_back();
        if (!target || !resolvesInside(parent, *target, onDisk)) return text;
        return std::nullopt;
    };
    struct Leaving {
        std::string text;
    };
    try {
        walkTree(root, [&](const TreeEntry& entry) {
            if (auto leaving = judge(entry.path)) throw Leaving{std::move(*leaving)};
        });
    } catch (const Leaving& leaving) {
        return leaving.text;
    } catch (const TreeWalkError& error) {
        // An entry that cannot be told is judged as any other; a folder that cannot be listed
        // hides what it holds.
        if (error.step() == TreeWalkError::Step::inspect)
            if (auto leaving = judge(error.path())) return leaving;
        return std::string(".");
    }
    return std::nullopt;
}

} // namespace kw
