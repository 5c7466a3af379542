/*
 * Reads the installed games out of Battle.net's product database, which it decodes as Protocol
 * Buffers wire data without a schema. The first scan fetches the file's bytes and hands them to
 * the second, which decodes the outer message, then each record and the messages nested in it. A
 * bad record adds an issue and the loop goes on, while an undecodable outer message ends the scan
 * with one issue. Decoded byte fields are views into the input, so the input must outlive each
 * Message.
 */
#include "Publishers/BattleNetLibrary.hpp"

#include "Foundation/UnicodeText.hpp"
#include "Foundation/WindowsPathText.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Launchers/LibraryMetadataReader.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace fs = std::filesystem;

namespace kw::BattleNetLibrary {

namespace {

constexpr char unreadable[] = "Could not read Battle.net's installed-game library.";
constexpr char incompleteLibrary[] = "Battle.net's installed-game library is incomplete or unreadable.";
constexpr char incompleteRecord[] = "A Battle.net installation record is incomplete.";
constexpr char unsupportedRecord[] = "A Battle.net installation record is incomplete or has an unsupported location.";
constexpr const char* outsideLocation = outsideLocationIssue;

const std::map<std::string, std::string>& titles() {
    static const std::map<std::string, std::string> table{
        {"pro", "Overwatch®"},
        {"wow", "World of Warcraft"},
        {"wow_classic", "World of Warcraft Classic"},
        {"wow_classic_era", "World of Warcraft Classic Era"},
        {"s1", "StarCraft"},
        {"s2", "StarCraft II"},
        {"hsb", "Hearthstone"},
        {"hero", "Heroes of the Storm"},
        {"d3", "Diablo III"},
        {"fenris", "Diablo IV"},
        {"osi", "Diablo II: Resurrected"},
        {"anbs", "Diablo Immortal"},
        {"w3", "Warcraft III"},
        {"codhq", "Call of Duty"},
    };
    return table;
}

// Seven bits per byte, lowest group first, with the high bit set while more follow: AC 02 gives
// 0x2C + (2 << 7) = 300. None when the input ends early or the value does not fit in 64 bits; the
// offset may have moved by then, so the caller must give up.
std::optional<std::uint64_t> readVarint(std::string_view bytes, std::size_t& offset) {
    std::uint64_t value = 0;
    for (int i = 0; i < 10; ++i) {
        if (offset >= bytes.size()) return std::nullopt;
        const auto byte = static_cast<unsigned char>(bytes[offset++]);
        // Nine bytes fill 63 bits, which leaves room for a single bit in the tenth.
        if (i == 9 && byte > 1) return std::nullopt;
        value |= static_cast<std::uint64_t>(byte & 0x7F) << (7 * i);
        if ((byte & 0x80) == 0) return value;
    }
    return std::nullopt;
}

bool isReadableRegularFile(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), R_OK) == 0;
}

} // namespace

std::optional<Message> Message::decode(std::string_view bytes) {
    Message message;
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        if (message.fields.size() >= maximumFieldsPerMessage) return std::nullopt;
        const auto key = readVarint(bytes, offset);
        // The low three bits are the wire type and the rest is the field number: key 18 is field
        // 2, type 2. A key below 8 would mean field number 0, which the format does not allow.
        if (!key || *key < 8 || *key > 4294967295ULL) return std::nullopt;
        const std::uint64_t field = *key >> 3;
        switch (*key & 7) {
        case 0: {
            const auto value = readVarint(bytes, offset);
            if (!value) return std::nullopt;
            message.fields.push_back({field, Value{false, *value, {}}});
            break;
        }
        case 1:
        case 5: {
            // Fixed-width values are stepped over and not stored, so the getters cannot see them.
            const std::size_t width = (*key & 7) == 1 ? 8 : 4;
            if (bytes.size() - offset < width) return std::nullopt;
            offset += width;
            break;
        }
        case 2: {
            const auto length = readVarint(bytes, offset);
            // Compared with the bytes that remain, because offset plus a huge length could wrap
            // around.
            if (!length || *length > bytes.size() - offset) return std::nullopt;
            message.fields.push_back({field, Value{true, 0, bytes.substr(offset, static_cast<std::size_t>(*length))}});
            offset += static_cast<std::size_t>(*length);
            break;
        }
        default:
            // An unhandled wire type gives no length to skip, so the whole message is refused.
            return std::nullopt;
        }
    }
    return message;
}

std::vector<std::string_view> Message::bytes(std::uint64_t field) const {
    std::vector<std::string_view> out;
    for (const auto& [number, value] : fields)
        if (number == field && value.isBytes) out.push_back(value.bytes);
    return out;
}

std::optional<std::string_view> Message::singleBytes(std::uint64_t field) const {
    const Value* only = nullptr;
    for (const auto& [number, value] : fields) {
        if (number != field) continue;
        // A second occurrence, whatever its type, gives none instead of choosing between the two.
        if (only) return std::nullopt;
        only = &value;
    }
    if (!only || !only->isBytes) return std::nullopt;
    return only->bytes;
}

std::optional<std::string> Message::string(std::uint64_t field) const {
    const auto value = singleBytes(field);
    if (!value || !unicode::isValidUTF8(*value)) return std::nullopt;
    return std::string(*value);
}

bool Message::boolean(std::uint64_t field) const {
    const Value* only = nullptr;
    for (const auto& [number, value] : fields) {
        if (number != field) continue;
        if (only) return false;
        only = &value;
    }
    // Absent, repeated, a byte field or a number other than 1, such as 2, all read as false.
    return only && !only->isBytes && only->integer == 1;
}

std::optional<std::string> relativeInstallPath(std::string_view windowsPath) {
    return windowspath::driveCRelative(windowsPath);
}

Scan scan(const LauncherEntry& entry, const LauncherWorkspace& workspace) {
    if (entry.kind != LauncherKind::battlenet) return {};
    std::optional<std::string> bytes;
    try {
        const Bottle bottle = workspace.bottle(entry);
        bytes = LibraryMetadataReader::data(bottle.driveC() / productDatabasePath, productDatabaseLimitBytes,
                                            bottle.driveC());
    } catch (const std::exception&) {
        return {{}, {unreadable}};
    }
    // No bytes and no exception means an empty library without an issue; only a failed read is
    // reported.
    if (!bytes) return {};
    return scan(*bytes, entry, workspace);
}

Scan scan(std::string_view bytes, const LauncherEntry& entry, const LauncherWorkspace& workspace) {
    if (entry.kind != LauncherKind::battlenet) return {};
    // The limit is tested again because this overload can be called with bytes that did not come
    // through the reader.
    const auto top = bytes.size() > productDatabaseLimitBytes ? std::nullopt : Message::decode(bytes);
    const auto records = top ? top->bytes(1) : std::vector<std::string_view>{};
    if (!top || records.size() > maximumInstallationRecords) return {{}, {incompleteLibrary}};

    Scan result;
    for (const auto record : records) {
        const auto message = Message::decode(record);
        const auto product = message ? message->string(2) : std::nullopt;
        if (!product) {
            result.issues.push_back(incompleteRecord);
            continue;
        }
        const std::string lowered = unicode::lowercased(*product);
        // These two products are left out without an issue, before their location is looked at.
        if (lowered == "bna" || lowered == "agent") continue;

        std::optional<std::string> directory;
        std::optional<Message> baseState;
        // A product id that fails this test leaves directory and baseState empty, so it ends in
        // the same issue as a record without a usable path.
        if (!product->empty() && unicode::characterCount(*product, 80) <= 80 &&
            unicode::consistsOfAlphanumerics(*product, "_-")) {
            const auto settingsBytes = message->singleBytes(3);
            const auto settings = settingsBytes ? Message::decode(*settingsBytes) : std::nullopt;
            const auto path = settings ? settings->string(1) : std::nullopt;
            directory = path ? relativeInstallPath(*path) : std::nullopt;
            const auto stateBytes = message->singleBytes(4);
            const auto state = stateBytes ? Message::decode(*stateBytes) : std::nullopt;
            const auto baseBytes = state ? state->singleBytes(1) : std::nullopt;
            baseState = baseBytes ? Message::decode(*baseBytes) : std::nullopt;
        }
        if (!directory || !baseState) {
            result.issues.push_back(unsupportedRecord);
            continue;
        }
        // One of the two flags is enough to go on; with neither, the record is skipped without an
        // issue.
        if (!baseState->boolean(1) && !baseState->boolean(2)) continue;

        fs::path folder;
        Bottle bottle;
        try {
            // A failure to resolve the bottle is reported like a location outside it, and only for
            // this record.
            bottle = workspace.bottle(entry);
            folder = LauncherWorkspace::checked(bottle.driveC() / *directory, bottle.driveC());
        } catch (const std::exception&) {
            result.issues.push_back(outsideLocation);
            continue;
        }
        std::error_code ec;
        // A record whose folder is gone is dropped without an issue.
        if (!fs::is_directory(folder, ec)) continue;

        std::string executable;
        if (*product == "pro") {
            // The first readable candidate wins. If a path is refused, the next one is tried, and
            // if none fits the game is still listed with an empty executable.
            for (const char* candidate : {"_retail_/Overwatch.exe", "Overwatch.exe"}) {
                const std::string path = *directory + "/" + candidate;
                try {
                    if (isReadableRegularFile(workspace.executableURL(path, entry))) {
                        executable = path;
                        break;
                    }
                } catch (const std::exception&) {
                }
            }
        }
        const bool duplicate =
            std::any_of(result.installations.begin(), result.installations.end(), [&](const Installation& known) {
                // The same product in two folders gives two entries; a repeat of both product and
                // folder keeps the first.
                return known.product == *product && known.directory == directory;
            });
        if (duplicate) continue;
        // The lookup needs the exact id, and an unknown one takes its folder's name: a folder
        // Games/Foo gives the title "Foo".
        const auto title = titles().find(*product);
        result.installations.push_back(Installation{
            *product, title != titles().end() ? title->second : folder.filename().string(), executable,
            *product == "pro" ? "Pro" : "", directory, baseState->boolean(2)});
    }
    // Only "pro" entries can have an executable, so the others compare equal as empty strings,
    // come first and keep their record order.
    std::stable_sort(result.installations.begin(), result.installations.end(),
                     [](const Installation& a, const Installation& b) { return a.executable < b.executable; });
    return result;
}

} // namespace kw::BattleNetLibrary
