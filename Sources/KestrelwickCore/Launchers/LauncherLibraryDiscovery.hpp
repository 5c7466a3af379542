#pragma once

#include "Launchers/LauncherEntry.hpp"
#include "Launchers/LauncherGameDiscoverySnapshot.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

class LauncherWorkspace;

// Installed-game discovery inside a launcher environment: the game identities every pass shares,
// the duplicate test, and the registry pass over the bottle's Wine registry files. The passes
// over publisher libraries sit above the publishers (LauncherOperations/InstalledGameDiscovery).
// Blocking; any thread; nothing on disk changes.
namespace LauncherLibraryDiscovery {

// The UUID of a discovered game: the first 16 bytes of the key's SHA-256, laid out as a version-5
// RFC 4122 UUID, in upper-case canonical form. The same key gives the same id on every scan.
std::string stableGameID(std::string_view key);

// Whether a found game with install folder `directory` (drive_c-relative; none or empty for
// none) and executable `executable` duplicates a listed game. `matchExecutable` and
// `trimDirectory` are the Epic and Battle.net forms of the test. Compares lower-cased text.
bool isDuplicate(const std::vector<LauncherGame>& games, const std::optional<std::string>& directory,
                 const std::string& executable, bool matchExecutable = false, bool trimDirectory = false);

// One installed program registered in a Wine registry file: its title and install folder
// (a Windows path such as C:\Games\X), both as decoded from the file.
struct Registration {
    std::string title;
    std::string directory;
    bool operator==(const Registration&) const = default;
};

struct RegistryScan {
    std::vector<Registration> registrations;
    std::vector<std::string> issues;
};

// The key prefixes (lower case) under which a launcher kind keeps its own game registrations.
const std::vector<std::string>& ownKeyPrefixes(LauncherKind kind);

// The registrations of one Wine registry file's text: sections under the uninstall key or the
// kind's own key that name an install folder and an acceptable title, in file order. Never throws.
RegistryScan registryScan(std::string_view text, LauncherKind kind);

// The registry pass: `games` unchanged and in order, followed by the games registered in the
// bottle's system.reg and user.reg (each read whole, at most 24 MiB) whose install folder is a
// listed, non-empty folder in drive_c and that duplicate nothing listed so far. Never throws.
LauncherGameDiscoverySnapshot scanRegistrations(std::vector<LauncherGame> games, const LauncherEntry& entry,
                                                const LauncherWorkspace& workspace);

inline constexpr std::uintmax_t registryFileLimitBytes = 25'165'824;

// The issue of a registration whose install folder lies outside the bottle's drive_c: the
// launcher's own record says so, and reading it again finds the same.
inline constexpr char outsideEnvironmentIssue[] = "An installed-game location is outside this launcher's environment.";

} // namespace LauncherLibraryDiscovery
} // namespace kw
