#pragma once

// The games the Battle.net client installed in a bottle, read from its Protocol Buffers file
// "ProgramData/Battle.net/Agent/product.db" with a small wire-format decoder of our own. Stateless;
// a scan never throws: every record it rejects becomes an issue text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

struct LauncherEntry;
class LauncherWorkspace;

namespace BattleNetLibrary {

struct Installation {
    std::string product;    // as stored ("pro"); case-sensitive everywhere but the skip list
    std::string title;      // from the title table, else the install folder's name
    std::string executable; // drive_c-relative "/"-path of the game's .exe; empty when not looked for or found
    std::string launchCode; // "Pro" for product "pro", else empty
    std::optional<std::string> directory; // drive_c-relative install folder
    bool isPlayable = false;

    bool operator==(const Installation&) const = default;
};

struct Scan {
    std::vector<Installation> installations; // without an executable first, each group in file order
    std::vector<std::string> issues;         // in record order
};

inline constexpr std::size_t productDatabaseLimitBytes = 4 * 1024 * 1024;
inline constexpr std::size_t maximumInstallationRecords = 512;
inline constexpr std::size_t maximumFieldsPerMessage = 16384;
inline constexpr char productDatabasePath[] = "ProgramData/Battle.net/Agent/product.db";
// The issue of an installation whose folder lies outside the bottle's drive_c, as the client
// recorded it: reading the library again finds the same.
inline constexpr char outsideLocationIssue[] = "A Battle.net game location is outside this launcher's environment.";

// The installed games of a Battle.net entry's bottle; nothing for any other kind.
Scan scan(const LauncherEntry& entry, const LauncherWorkspace& workspace);
// The same for the bytes of a product.db.
Scan scan(std::string_view bytes, const LauncherEntry& entry, const LauncherWorkspace& workspace);

// The drive_c-relative, "/"-separated form of a Windows path on drive C that a launcher wrote
// ("C:\Games\Foo" gives "Games/Foo"), or none: other drives, the bare drive root, control or
// format characters, more than 4,096 bytes, and empty, "." or ".." components or a ":" in any
// component are refused. Letter case is kept.
std::optional<std::string> relativeInstallPath(std::string_view windowsPath);

// One decoded Protocol Buffers message: every field's values in file order. Exposed for the
// fuzz target and the tests.
struct Message {
    struct Value {
        bool isBytes = false;
        std::uint64_t integer = 0;
        std::string_view bytes;
    };
    std::vector<std::pair<std::uint64_t, Value>> fields;

    // None for malformed input (a bad key, varint or length, a group wire type, too many fields).
    static std::optional<Message> decode(std::string_view bytes);

    std::vector<std::string_view> bytes(std::uint64_t field) const;
    std::optional<std::string_view> singleBytes(std::uint64_t field) const;
    std::optional<std::string> string(std::uint64_t field) const;
    bool boolean(std::uint64_t field) const;
};

} // namespace BattleNetLibrary
} // namespace kw
