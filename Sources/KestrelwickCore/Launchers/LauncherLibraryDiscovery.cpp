/*
 * Finds installed games by reading a bottle's registry files and adds them to a list of games
 * already known. scanRegistrations loads system.reg and user.reg, taking an unchanged file's parse
 * from a process-wide cache, and registryScan feeds the text line by line to Parser, which turns
 * each section into at most one registration. The registrations are then filtered against the
 * disk, the launcher's own folder and the games collected so far. Problems with one file or
 * registration become issue texts in the snapshot, and the scan carries on with the rest.
 */
#include "Launchers/LauncherLibraryDiscovery.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Foundation/WindowsPathText.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Launchers/LibraryMetadataReader.hpp"
#include "Launchers/WineRegistryText.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <mutex>

namespace kw::LauncherLibraryDiscovery {

namespace fs = std::filesystem;

namespace {

constexpr const char* environmentIssue = "Could not read this launcher's Windows environment.";
constexpr const char* decodeIssue = "Could not decode the launcher's installed-game registrations.";
constexpr const char* incompleteIssue = "An installed-game registration is incomplete.";
constexpr const char* outsideIssue = outsideEnvironmentIssue;
constexpr const char* folderIssue = "Could not read a registered game's installation folder.";

std::string fileIssue(const std::string& name) {
    return "Could not read the launcher's installed-game registrations (" + name + ").";
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Lower-casing on the fast path for the ASCII text nearly every registry holds.
std::string lower(std::string_view text) {
    return isAscii(text) ? asciiLowercased(std::string(text)) : unicode::lowercased(text);
}

// The ten value names a section keeps, in the order the rules consult them.
enum Value { displayName, gameName, name, installLocation, installDir, installDirSpaced, installFolder, path,
             systemComponent, parentKeyName, valueCount };
// Positions must match the Value enumerators, because valueIndex casts the index found here
// straight to Value. "install dir" at index 5, for example, is installDirSpaced.
constexpr std::array<std::string_view, valueCount> valueNames = {
    "displayname", "gamename", "name", "installlocation", "installdir", "install dir", "installfolder", "path",
    "systemcomponent", "parentkeyname"};

// The length of "installlocation" and "systemcomponent", the longest names kept. A longer name
// added to the list needs a larger number here, or its lines would be passed over.
constexpr std::size_t longestValueName = 15;

std::optional<Value> valueIndex(std::string_view lowered) {
    for (int i = 0; i < valueCount; ++i)
        if (valueNames[static_cast<size_t>(i)] == lowered) return static_cast<Value>(i);
    return std::nullopt;
}

constexpr std::string_view uninstallPrefix = "software\\microsoft\\windows\\currentversion\\uninstall\\";

// Collects the values of one section until the next header arrives, then judges them together,
// since the title, folder and exclusion marks may come in any order. The last section has no
// header after it, so the caller must call finish() once more after the last line.
class Parser {
public:
    // Keeps a reference, not a copy; ownKeyPrefixes returns vectors that live as long as the
    // program.
    explicit Parser(LauncherKind kind) : prefixes_(ownKeyPrefixes(kind)) {}

    // The line must not be empty, because front() reads its first character.
    void line(std::string_view text) {
        if (text.front() == '[') {
            auto key = WineRegistryText::keyOfLine(text);
            if (!key) {
                scan.issues.emplace_back(incompleteIssue);
                return;
            }
            // The previous section has to be closed before its key is overwritten, as finish()
            // reads both the key and the values.
            finish();
            key_ = std::move(*key);
            return;
        }
        const auto value = WineRegistryText::valueOfLine(text);
        if (!value) return;
        // Nearly every value line names something else: an ASCII name longer than every name kept
        // is passed over before it is lower-cased.
        if (value->name.size() > longestValueName && isAscii(value->name)) return;
        const auto index = valueIndex(lower(value->name));
        if (!index) return;
        auto data = WineRegistryText::readData(value->data);
        if (!data) {
            scan.issues.emplace_back(incompleteIssue);
            return;
        }
        // If a name occurs twice in a section, the later value replaces the earlier one.
        values_[*index] = std::move(data->text);
    }

    // The section that ends here, as at most one registration.
    void finish() {
        if (std::none_of(values_.begin(), values_.end(), [](const auto& value) { return value.has_value(); })) return;
        auto values = std::move(values_);
        // Moving from an optional leaves it engaged, so the array is reset explicitly. Doing it
        // ahead of the early returns below keeps a rejected section's values out of the next one.
        values_ = {};
        if (key_.empty()) return;
        std::string key = lower(key_);
        // Drops the 32-bit registry view's 12-character component, so
        // "software\wow6432node\gog.com\games\1" is compared as "software\gog.com\games\1" and one
        // prefix serves both views.
        for (std::size_t at; (at = key.find("wow6432node\\")) != std::string::npos;) key.erase(at, 12);
        const bool uninstall = key.starts_with(uninstallPrefix);
        const bool own = std::any_of(prefixes_.begin(), prefixes_.end(),
                                     [&](const std::string& prefix) { return key.starts_with(prefix); });
        if (!uninstall && !own) return;
        // Windows uses SystemComponent = 1 for entries hidden from the list of installed programs
        // and ParentKeyName for entries that belong to another product. The first is compared as
        // text; for the second, its mere presence is enough.
        if (values[systemComponent] == "dword:00000001" || values[parentKeyName]) return;

        std::optional<std::string> folder;
        for (const Value v : {installLocation, installDir, installDirSpaced, installFolder})
            if (!folder && values[v]) folder = values[v];
        // "path" is accepted as a folder only under the vendor's own keys, and only when none of
        // the four folder values is present.
        if (!folder && !uninstall && values[path]) folder = values[path];
        if (!folder) return;

        std::optional<std::string> title;
        for (const Value v : {displayName, gameName, name})
            if (!title && values[v]) title = values[v];
        if (!title) {
            // An uninstall entry without a name is dropped. Under a vendor's own key the last
            // folder component serves as the title, so a folder at "Games/Foo" on drive C becomes
            // "Foo".
            if (uninstall) return;
            const auto relative = windowspath::driveCRelative(*folder);
            if (!relative) return;
            const auto slash = relative->rfind('/');
            title = slash == std::string::npos ? *relative : relative->substr(slash + 1);
            if (title->empty()) return;
        }
        // A title that is blank, longer than 300 characters or holds control or format characters
        // drops the registration without an issue.
        if (trimmingWhitespace(*title).empty() || unicode::characterCount(*title, 300) > 300 ||
            unicode::containsControlOrFormat(*title))
            return;
        scan.registrations.push_back(Registration{*title, *folder});
    }

    const std::string& key() const { return key_; }
    RegistryScan scan;

private:
    static std::string_view trimmingWhitespace(std::string_view text) {
        static constexpr std::string_view spaces = " \t\n\r\v\f";
        const auto first = text.find_first_not_of(spaces);
        if (first == std::string_view::npos) return {};
        return text.substr(first, text.find_last_not_of(spaces) - first + 1);
    }

    const std::vector<std::string>& prefixes_;
    std::string key_;
    std::array<std::optional<std::string>, valueCount> values_;
};

bool isBlank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Compared with the whole title, so "Steam" is filtered out while a game called "Steam Tactics"
// stays.
const std::array<std::string_view, 12> launcherNames = {
    "steam", "epic games launcher", "rockstar games launcher", "rockstar games social club", "social club",
    "gog galaxy", "ubisoft connect", "uplay", "ea app", "ea desktop", "origin", "battle.net"};
// Compared with the start of the title, because runtimes usually append versions. The trailing
// space in "wine " keeps a title such as "Winemaker" from matching.
const std::array<std::string_view, 18> runtimePrefixes = {
    "microsoft visual ", "microsoft .net", "microsoft edge", "microsoft xna ", "microsoft windows desktop runtime",
    "microsoft directx", "microsoft gameinput", "wine ", "crossover ", "directx", "vulkan run", "physx",
    "epic online services", "visual c++", "openal", ".net", "battle.net update", "ubisoft game launcher"};

bool isLauncherOrRuntime(const std::string& title) {
    const std::string lowered = lower(title);
    if (std::find(launcherNames.begin(), launcherNames.end(), lowered) != launcherNames.end()) return true;
    return std::any_of(runtimePrefixes.begin(), runtimePrefixes.end(),
                       [&](std::string_view prefix) { return lowered.starts_with(prefix); });
}

// Follows symbolic links, so a link to a folder counts as one; a path that can't be examined
// counts as no folder.
bool isFolder(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string trimmedSlashes(std::string text) {
    while (!text.empty() && text.front() == '/') text.erase(0, 1);
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// A registry file as the file system describes it; the same identity means the same bytes (Wine
// replaces the file whole when it saves).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long modifiedSeconds = 0;
    long modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

// A regular file's identity, without following a link; none for anything else.
std::optional<FileIdentity> identity(const fs::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, info.st_size, static_cast<long long>(info.st_mtim.tv_sec),
                        info.st_mtim.tv_nsec};
}

// The parse of each registry file the library refresh read last, so that a refresh every few
// seconds reads only the registries that changed. Bounded; any thread.
class RegistryScanCache {
public:
    // Hands out a copy made under the lock, so the caller may move parts out of it without
    // touching the stored entry.
    std::optional<RegistryScan> find(const std::string& key, const FileIdentity& file) {
        std::lock_guard guard(lock_);
        const auto found = entries_.find(key);
        if (found == entries_.end() || !(found->second.first == file)) return std::nullopt;
        return found->second.second;
    }
    void store(const std::string& key, const FileIdentity& file, const RegistryScan& scan) {
        std::lock_guard guard(lock_);
        // At 256 entries a new key empties the whole cache, which costs one fresh parse per file
        // still in use. Replacing an existing key doesn't add an entry and so clears nothing.
        if (entries_.size() >= 256 && !entries_.count(key)) entries_.clear();
        entries_[key] = {file, scan};
    }

private:
    std::mutex lock_;
    std::map<std::string, std::pair<FileIdentity, RegistryScan>> entries_;
};

RegistryScanCache& registryScanCache() {
    static RegistryScanCache cache;
    return cache;
}

} // namespace

// Formats the first 16 bytes of the key's SHA-256 as an upper-case UUID, so the same key gives the
// same ID in every run. A change to the key text or to these steps would give known games new IDs.
std::string stableGameID(std::string_view key) {
    const std::string digest = sha256::hex(key);
    auto byte = [&](std::size_t index) { return std::stoi(digest.substr(index * 2, 2), nullptr, 16); };
    std::array<int, 16> bytes{};
    for (std::size_t i = 0; i < 16; ++i) bytes[i] = byte(i);
    // Sets the UUID version to 5 and, in byte 8, the standard variant bits: 0xA7 becomes 0x57
    // here, and 0xFF becomes 0xBF there.
    bytes[6] = (bytes[6] & 0x0F) | 0x50;
    bytes[8] = (bytes[8] & 0x3F) | 0x80;
    // 32 hex digits, 4 hyphens and the terminating zero.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", bytes[0],
                  bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                  bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

// Compares without regard to case. A game matches by equal executable, if asked for, by equal
// folder, or by an executable inside the folder.
bool isDuplicate(const std::vector<LauncherGame>& games, const std::optional<std::string>& directory,
                 const std::string& executable, bool matchExecutable, bool trimDirectory) {
    const std::string exe = lower(executable);
    std::string rel = directory ? lower(*directory) : std::string();
    if (trimDirectory) rel = trimmedSlashes(rel);
    for (const auto& game : games) {
        const std::string gameExecutable = lower(game.executable);
        if (matchExecutable && !exe.empty() && gameExecutable == exe) return true;
        // Without a directory only the executable can match.
        if (rel.empty()) continue;
        if (game.installationDirectory && lower(*game.installationDirectory) == rel) return true;
        // The added slash keeps "games/foo" from matching "games/foobar/run.exe" while still
        // matching "games/foo/run.exe".
        if (!gameExecutable.empty() && gameExecutable.starts_with(rel + "/")) return true;
    }
    return false;
}

// Prefixes are in lower case, without the 32-bit component and with a trailing backslash, because
// Parser compares them with keys normalised that way. Kinds that get the empty list are found
// through uninstall entries alone.
const std::vector<std::string>& ownKeyPrefixes(LauncherKind kind) {
    static const std::vector<std::string> none;
    static const std::vector<std::string> rockstar = {"software\\rockstar games\\"};
    static const std::vector<std::string> gog = {"software\\gog.com\\games\\"};
    static const std::vector<std::string> ubisoft = {"software\\ubisoft\\launcher\\installs\\"};
    static const std::vector<std::string> ea = {"software\\ea games\\", "software\\electronic arts\\"};
    switch (kind) {
    case LauncherKind::rockstar: return rockstar;
    case LauncherKind::gog: return gog;
    case LauncherKind::ubisoft: return ubisoft;
    case LauncherKind::ea: return ea;
    default: return none;
    }
}

RegistryScan registryScan(std::string_view text, LauncherKind kind) {
    Parser parser(kind);
    WineRegistryText::forEachLine(text, [&](std::string_view line) { parser.line(line); });
    parser.finish();
    // Text with content but neither a section nor Wine's header line is reported as undecodable. A
    // blank file, or one with just the header, is simply a registry without games.
    if (!isBlank(text) && parser.key().empty() && !text.starts_with("WINE REGISTRY Version")) {
        parser.scan.issues.emplace_back(decodeIssue);
    }
    // The explicit move is needed because a member of a local object isn't moved implicitly on
    // return.
    return std::move(parser.scan);
}

LauncherGameDiscoverySnapshot scanRegistrations(std::vector<LauncherGame> games, const LauncherEntry& entry,
                                                const LauncherWorkspace& workspace) {
    Bottle bottle;
    try {
        bottle = workspace.bottle(entry);
    } catch (const std::exception&) {
        // The games passed in survive this failure; only the registry search is given up.
        return LauncherGameDiscoverySnapshot(std::move(games), {environmentIssue});
    }
    std::vector<std::string> issues;
    std::vector<Registration> registrations;
    for (const char* name : {"system.reg", "user.reg"}) {
        const fs::path file = bottle.prefix / name;
        // The kind is part of the key because the same file yields different registrations for
        // different vendors' prefixes.
        const std::string cacheKey = file.string() + '\n' + toString(entry.kind);
        // Stays empty if the path check fails or the file isn't a regular one; the cache is then
        // neither asked nor filled, and the read below decides what to report.
        std::optional<FileIdentity> before;
        try {
            LauncherWorkspace::checked(file, bottle.prefix);
            before = identity(file);
        } catch (const std::exception&) {
        }
        std::optional<RegistryScan> cached;
        if (before && static_cast<std::uintmax_t>(before->size) <= registryFileLimitBytes)
            cached = registryScanCache().find(cacheKey, *before);
        if (!cached) {
            std::optional<std::string> text;
            try {
                text = LibraryMetadataReader::data(file, registryFileLimitBytes, bottle.prefix);
            } catch (const std::exception&) {
                issues.push_back(fileIssue(name));
                continue;
            }
            // No text and no error means there is nothing to scan, which isn't an issue.
            if (!text) continue;
            if (!unicode::isValidUTF8(*text)) {
                issues.push_back(fileIssue(name));
                continue;
            }
            cached = registryScan(*text, entry.kind);
            // Stored under the identity seen before the read: a file replaced meanwhile is read again.
            if (before) registryScanCache().store(cacheKey, *before, *cached);
        }
        // This is the function's own copy, so moving the registrations out leaves the cached parse
        // whole.
        RegistryScan& scan = *cached;
        registrations.insert(registrations.end(), std::make_move_iterator(scan.registrations.begin()),
                             std::make_move_iterator(scan.registrations.end()));
        issues.insert(issues.end(), scan.issues.begin(), scan.issues.end());
    }

    const fs::path driveC = bottle.driveC();
    const std::string executable = entry.executable ? lower(*entry.executable) : std::string();
    for (const auto& registration : registrations) {
        if (isLauncherOrRuntime(registration.title)) continue;
        const auto relative = windowspath::driveCRelative(registration.directory);
        fs::path folder;
        try {
            // Thrown only to reach the handler below, so a folder not on drive C and one refused
            // by the path check give the same issue.
            if (!relative) throw LauncherWorkspaceError::message(outsideIssue);
            folder = LauncherWorkspace::checked(driveC / *relative, driveC);
        } catch (const std::exception&) {
            issues.emplace_back(outsideIssue);
            continue;
        }
        // A registration whose folder is gone is skipped silently, as is one whose folder yields
        // no files below.
        if (!isFolder(folder)) continue;
        try {
            if (LibraryMetadataReader::files(folder, driveC).empty()) continue;
        } catch (const std::exception&) {
            issues.emplace_back(folderIssue);
            continue;
        }
        // Skips the folder that holds the launcher's own executable: with "apps/hub/hub.exe", a
        // registration for "Apps/Hub" is the launcher and not a game.
        if (!executable.empty() && executable.starts_with(lower(*relative) + "/")) continue;
        // The list grows as the loop runs, so a folder registered in both files, or under two
        // keys, is added once, with the title met first.
        if (isDuplicate(games, *relative, std::string())) continue;
        // The ID depends on the entry and the lower-cased folder but not on the title, so a
        // renamed game keeps its ID. The executable stays empty, since a registration gives only a
        // folder.
        games.push_back(LauncherGame{stableGameID("launcher-installed:" + entry.id + ":" + lower(*relative)),
                                     registration.title, std::string(), true, *relative});
    }
    return LauncherGameDiscoverySnapshot(std::move(games), std::move(issues));
}

} // namespace kw::LauncherLibraryDiscovery
