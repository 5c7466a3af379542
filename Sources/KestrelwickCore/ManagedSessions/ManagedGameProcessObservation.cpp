/*
 * Narrows the process table to the ids that run a target's executable in its bottle. runningPIDs
 * picks candidates by name, then looks for file proof first in their mapped images and, when that
 * keeps nobody, in their reported command paths. Both kinds of proof go through ownerScopedPIDs,
 * which ties an id to the bottle; the command path is the weaker one, so it also needs a
 * wineserver connection and a second table that agrees. Nothing is kept between calls, and an
 * empty set stays distinct from an undecided result at every stage.
 */
#include "ManagedSessions/ManagedGameProcessObservation.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/UnicodeText.hpp"
#include "ManagedSessions/ManagedGameProcessOwner.hpp"
#include "Platform/ProcessFacts.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <vector>

namespace kw::ManagedGameProcessObservation {

namespace fs = std::filesystem;

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool isBlankOrNewline(char c) { return isBlank(c) || c == '\n'; }

// Empty lines are dropped, so callers may read line.front() without a size check. The views point
// into the given text, which must outlive them.
std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

struct TableLine {
    int32_t pid;
    std::string_view command;
};

// "<pid><blank><command>": the id is the first run of non-blank characters.
std::optional<TableLine> tableLine(std::string_view line) {
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at])) ++at;
    std::size_t end = at;
    while (end < line.size() && !isBlank(line[end])) ++end;
    // An id without a command is refused: for "42 " the id ends at 2 and 2 + 1 reaches the size 3.
    if (end == at || end + 1 >= line.size()) return std::nullopt;
    int32_t pid = 0;
    const auto parsed = std::from_chars(line.data() + at, line.data() + end, pid);
    // The whole run must be digits that fit: "12a" stops early at the letter, and a number too
    // large for int32_t reports an error.
    if (parsed.ec != std::errc() || parsed.ptr != line.data() + end) return std::nullopt;
    // Only one blank after the id is removed here; further column padding stays in the command, so
    // callers trim it.
    return TableLine{pid, line.substr(end + 1)};
}

std::string_view trimmed(std::string_view text, bool newlines) {
    const auto drop = newlines ? isBlankOrNewline : isBlank;
    while (!text.empty() && drop(text.front())) text.remove_prefix(1);
    while (!text.empty() && drop(text.back())) text.remove_suffix(1);
    return text;
}

std::string lowerFileName(const fs::path& path) { return unicode::lowercased(path.filename().string()); }

fs::path resolvedPath(const fs::path& path) { return fs::path(resolvedOrStandardized(path)); }

// Same file name (any case), same parent folder and the same file as the target's executable.
bool isTargetFile(const fs::path& candidate, const Target& target) {
    // The inode test alone would also accept a hard link with another name or in another folder;
    // the name and parent tests rule those out. The name comes first because it needs no file
    // access.
    return lowerFileName(candidate) == lowerFileName(target.executable) &&
           sameFile(candidate.parent_path(), target.executable.parent_path()) && sameFile(candidate, target.executable);
}

// The added slash keeps "/b/one2" from counting as beneath "/b/one", and the root itself is not
// beneath itself. This compares text only, so links must be resolved beforehand.
bool beneath(const fs::path& path, const fs::path& root) {
    const std::string p = path.string(), r = root.string() + "/";
    return p.size() > r.size() && p.compare(0, r.size(), r) == 0;
}

} // namespace

bool sameFile(const fs::path& a, const fs::path& b) {
    // stat follows links, so a link and its destination are the same file. A missing file gives
    // false even when both paths are equal.
    struct stat x {}, y {};
    return ::stat(a.c_str(), &x) == 0 && ::stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
}

PIDs candidatePIDs(std::string_view processTable, const Target& target) {
    const std::string wanted = lowerFileName(target.executable);
    PIDs out;
    for (const auto line : lines(processTable)) {
        const auto entry = tableLine(line);
        if (!entry || entry->pid < 1) continue;
        std::string command(trimmed(entry->command, true));
        std::replace(command.begin(), command.end(), '\\', '/');
        command = unicode::lowercased(command);
        std::string name = command;
        // Trailing slashes are cut before the last component is taken. Without any slash rfind
        // gives npos, and npos + 1 wraps to 0, so the whole command is the name.
        // "C:\Games\Play.EXE" arrives here as "c:/games/play.exe" and yields "play.exe".
        if (const auto slash = command.find_last_not_of('/'); slash != std::string::npos) {
            const auto trimmedCommand = command.substr(0, slash + 1);
            name = trimmedCommand.substr(trimmedCommand.rfind('/') + 1);
        }
        // A loader's name does not tell which program it runs, so this set is deliberately wide
        // and proves nothing until a later stage has checked the file.
        if (name == wanted || ProcessFacts::isWineLoader(name)) out.insert(entry->pid);
    }
    return out;
}

PIDs matchingPIDs(std::string_view imageList, const PIDs& candidates, const Target& target) {
    PIDs out;
    std::optional<int32_t> current;
    for (const auto line : lines(imageList)) {
        // A 'p' line sets the process that the following 'n' lines belong to. A malformed one
        // clears it, so its paths are not credited to the process before it.
        if (line.front() == 'p') {
            int32_t pid = 0;
            const auto parsed = std::from_chars(line.data() + 1, line.data() + line.size(), pid);
            current = parsed.ec == std::errc() && parsed.ptr == line.data() + line.size() && line.size() > 1
                          ? std::optional(pid)
                          : std::nullopt;
        } else if (line.front() == 'n' && current && candidates.count(*current)) {
            const fs::path image = resolvedPath(std::string(line.substr(1)));
            if (image == target.executable || isTargetFile(image, target)) out.insert(*current);
        }
    }
    return out;
}

std::optional<fs::path> commandImage(std::string_view command, const fs::path& prefix) {
    // The whole command is taken as one path and arguments are never split off: "C:\a\game.exe -w"
    // ends in a piece without the .exe suffix and is refused further down.
    if (command.size() > commandLengthLimit || command.find('"') != std::string_view::npos ||
        unicode::containsControlOrFormat(command))
        return std::nullopt;
    std::string relative;
    fs::path base;
    if (!command.empty() && command.front() == '/' && command.find('\\') == std::string_view::npos) {
        relative = std::string(command.substr(1));
        base = "/";
    } else {
        // A separator must follow the drive: "C:game.exe" is relative to a current folder that is
        // not known here.
        if (command.size() < 3 || asciiLowercased(std::string(command.substr(0, 2))) != "c:" ||
            (command[2] != '/' && command[2] != '\\'))
            return std::nullopt;
        relative = std::string(command.substr(3));
        std::replace(relative.begin(), relative.end(), '\\', '/');
        if (relative.find_first_of(":<>|?*") != std::string::npos) return std::nullopt;
        base = prefix / "drive_c";
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto slash = relative.find('/', start);
        // Empty pieces are kept on purpose, so that a doubled or trailing slash is refused by the
        // loop below.
        pieces.push_back(relative.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    for (const auto& piece : pieces)
        if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
    if (!asciiHasSuffixIgnoringCase(unicode::lowercased(pieces.back()), ".exe")) return std::nullopt;
    // Links are resolved before the containment test, so a link inside drive_c that leads out of
    // the prefix fails it. The prefix must itself be in resolved form for the text comparison to
    // hold.
    const fs::path image = resolvedPath(base / relative);
    if (!beneath(image, prefix)) return std::nullopt;
    return image;
}

PIDs commandPathPIDs(std::string_view processTable, const PIDs& candidates, const Target& target) {
    PIDs seen, duplicates, matched;
    for (const auto line : lines(processTable)) {
        const auto entry = tableLine(line);
        if (!entry || !candidates.count(entry->pid)) continue;
        // Recorded before the path is judged, so a second line for an id rules it out even if only
        // one of the two commands names the target.
        if (!seen.insert(entry->pid).second) duplicates.insert(entry->pid);
        const auto image = commandImage(trimmed(entry->command, false), target.prefix);
        if (!image || !isTargetFile(*image, target)) continue;
        std::error_code error;
        if (!fs::is_regular_file(*image, error)) continue;
        matched.insert(entry->pid);
    }
    PIDs out;
    std::set_difference(matched.begin(), matched.end(), duplicates.begin(), duplicates.end(), std::inserter(out, out.end()));
    return out;
}

std::optional<PIDs> ownerScopedPIDs(const PIDs& pids, const Target& target,
                                    const std::function<std::optional<fs::path>(int32_t)>& ownerPrefix,
                                    const std::function<std::optional<bool>(int32_t)>& socketOwner,
                                    bool requiringSocketProof) {
    PIDs out;
    bool undecided = false;
    for (const int32_t pid : pids) {
        auto owner = ownerPrefix(pid);
        if (owner) owner = resolvedPath(*owner);
        // A readable prefix that names another folder settles the matter without the socket check.
        // Text equality is tried first; sameFile covers two spellings of one folder.
        if (owner && *owner != target.prefix && !sameFile(*owner, target.prefix)) continue; // another bottle
        if (owner && !requiringSocketProof) {
            out.insert(pid);
            continue;
        }
        // Reached when no prefix could be read, or when the prefix agrees but socket proof is
        // required as well.
        const auto belongs = socketOwner(pid);
        if (!belongs)
            undecided = true;
        else if (*belongs)
            out.insert(pid);
    }
    // One proven id outweighs undecided ones: with 10 undecided and 11 proven the result is {11},
    // but with 10 undecided and 11 refuted it is none.
    if (out.empty() && undecided) return std::nullopt;
    return out;
}

std::optional<PIDs> runningPIDs(const Target& target, ProcessFacts& facts) {
    const auto table = facts.nameScan();
    if (!table) return std::nullopt;
    const PIDs candidates = candidatePIDs(*table, target);
    // Too many candidates is undecided, not "not running".
    if (candidates.size() > candidateLimit) return std::nullopt;
    if (candidates.empty()) return PIDs{};

    const auto images = facts.imageScan(std::vector<int32_t>(candidates.begin(), candidates.end()));
    const auto names = facts.serverProgramNames();
    const auto servers = ManagedGameSocketOwner::serverPIDs(*table, std::set<std::string>(names.begin(), names.end()));
    const auto ownerPrefix = [&](int32_t pid) { return ManagedGameProcessOwner::prefix(pid, facts); };
    const auto socketOwner = [&](int32_t pid) { return ManagedGameSocketOwner::belongs(pid, target.prefix, servers, facts); };

    // What the image stage concluded, used when command paths add nothing: an empty set if it
    // ruled everyone out, none if the images were unreadable or ownership stayed open.
    std::optional<PIDs> fallback;
    if (images) {
        const auto scoped = ownerScopedPIDs(matchingPIDs(*images, candidates, target), target, ownerPrefix, socketOwner, false);
        if (scoped && !scoped->empty()) return scoped;
        fallback = scoped;
    }
    const PIDs byCommand = commandPathPIDs(*table, candidates, target);
    if (byCommand.empty()) return fallback;
    const auto scoped = ownerScopedPIDs(byCommand, target, ownerPrefix, socketOwner, true);
    if (!scoped) return std::nullopt;
    if (scoped->empty()) return fallback;

    // A command-path match must still show the same command in a fresh snapshot.
    const auto second = facts.nameScan();
    if (!second) return std::nullopt;
    // An id that was reused or changed its command since the first table drops out here. If all
    // drop out, the result is an empty set, not the fallback.
    const PIDs confirmed = commandPathPIDs(*second, *scoped, target);
    PIDs out;
    std::set_intersection(confirmed.begin(), confirmed.end(), scoped->begin(), scoped->end(), std::inserter(out, out.end()));
    return out;
}

} // namespace kw::ManagedGameProcessObservation
