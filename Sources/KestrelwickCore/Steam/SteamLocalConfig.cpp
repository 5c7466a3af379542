/*
 * Reads and switches the overlay setting of one app in the localconfig.vdf files of a bottle's
 * Steam accounts. configURLs finds the files, readText loads and checks one, and Scanner walks the
 * text for byte positions without building a tree. overlayValue reads at such a position;
 * updatingOverlay splices in the change and leaves the other bytes as they were, so unrelated
 * settings survive. setOverlayEnabled joins these steps and writes a file back only if its text
 * changed.
 */
#include "Steam/SteamLocalConfig.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Launchers/LibraryMetadataReader.hpp"
#include "Steam/SteamText.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <system_error>

namespace kw::SteamLocalConfig {

namespace fs = std::filesystem;

EditError::EditError(Kind kind, const std::string& description, fs::path file)
    : Error(description), kind_(kind), file_(std::move(file)) {}

EditError EditError::malformed(const fs::path& file) {
    return EditError(Kind::malformed, "Steam's local configuration is malformed: " + file.string(), file);
}

EditError EditError::noAccountConfig() {
    return EditError(Kind::noAccountConfig, "No signed-in Steam account configuration was found.");
}

namespace {

// A scanner over the text as characters: every step moves by one whole UTF-8 sequence, so a
// multi-byte space is skipped as space and never split. The text was checked to be UTF-8.
struct Scanner {
    // A view, so the text must outlive the scanner. Token and Block offsets count bytes from its
    // start, even when a search covers only a part, which is why updatingOverlay can use them on a
    // full copy.
    std::string_view text;

    std::size_t characterLength(std::size_t at) const {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        return std::min(length, text.size() - at);
    }

    bool isWhiteSpace(std::size_t at) const {
        const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
        int32_t i = static_cast<int32_t>(at);
        UChar32 c = 0;
        U8_NEXT(bytes, i, static_cast<int32_t>(text.size()), c);
        return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    }

    std::size_t skipWhiteSpace(std::size_t at, std::size_t upper) const {
        while (at < upper && isWhiteSpace(at)) at += characterLength(at);
        return at;
    }

    struct Token {
        std::size_t begin; // the opening quote
        std::size_t end;   // just past the closing quote
    };

    // A quoted string from the quote at `at`; a back-slash keeps the next character inside it.
    std::optional<Token> quoted(std::size_t at, std::size_t upper) const {
        // In "a\"b" the middle quote is stepped over with its back-slash, so the token ends at the
        // last quote. Without a closing quote before upper there is no token.
        std::size_t i = at + 1;
        while (i < upper) {
            if (text[i] == '\\') {
                i += 1;
                if (i >= upper) return std::nullopt;
                i += characterLength(i);
            } else if (text[i] == '"') {
                return Token{at, i + 1};
            } else {
                i += characterLength(i);
            }
        }
        return std::nullopt;
    }

    std::string_view content(const Token& token) const { return text.substr(token.begin + 1, token.end - token.begin - 2); }

    // The brace closing the one at `open`; quoted strings are skipped whole.
    std::optional<std::size_t> matchingBrace(std::size_t open, std::size_t upper) const {
        int depth = 1;
        std::size_t i = open + 1;
        while (i < upper) {
            const char c = text[i];
            if (c == '"') {
                // A brace inside a string must not change the depth. A quote that is never closed
                // is passed as an ordinary character, and the braces after it count.
                if (const auto token = quoted(i, upper)) {
                    i = token->end;
                    continue;
                }
            } else if (c == '{') {
                ++depth;
            } else if (c == '}') {
                if (--depth == 0) return i;
            }
            i += characterLength(i);
        }
        return std::nullopt;
    }

    struct Block {
        std::size_t open;
        std::size_t close;
    };

    // The first direct child named `name` between `lower` and `upper`: a block when `wantBlock`,
    // else a quoted value. A child block's contents are never searched.
    template <typename Result>
    std::optional<Result> directChild(std::string_view name, std::size_t lower, std::size_t upper, bool wantBlock) const {
        std::size_t i = lower;
        while (true) {
            i = skipWhiteSpace(i, upper);
            if (i >= upper) return std::nullopt;
            if (text[i] != '"') {
                i += characterLength(i);
                continue;
            }
            const auto key = quoted(i, upper);
            if (!key) {
                i += 1;
                continue;
            }
            // What follows the key decides its kind: a brace opens a block, a quote starts a
            // value, and for anything else the key is dropped and the scan goes on.
            i = skipWhiteSpace(key->end, upper);
            if (i >= upper) return std::nullopt;
            if (text[i] == '{') {
                const auto close = matchingBrace(i, upper);
                if (!close) return std::nullopt;
                if constexpr (std::is_same_v<Result, Block>)
                    if (wantBlock && content(*key) == name) return Block{i, *close};
                i = *close + 1;
            } else if (text[i] == '"') {
                const auto value = quoted(i, upper);
                if (!value) {
                    i += 1;
                    continue;
                }
                if constexpr (std::is_same_v<Result, Token>)
                    if (!wantBlock && content(*key) == name) return *value;
                // Jumping past the value keeps it from being read as a key: in "name" "apps" the
                // second string is not a child called apps.
                i = value->end;
            } else {
                i += characterLength(i);
            }
        }
    }

    std::optional<Block> directBlock(std::string_view name, std::size_t lower, std::size_t upper) const {
        return directChild<Block>(name, lower, upper, true);
    }
    std::optional<Token> directValue(std::string_view name, std::size_t lower, std::size_t upper) const {
        return directChild<Token>(name, lower, upper, false);
    }

    std::optional<Block> blockPath(std::initializer_list<std::string_view> names) const {
        std::size_t lower = 0, upper = text.size();
        std::optional<Block> block;
        for (const auto name : names) {
            // Each name narrows the range to the inside of the block just found. Only the first
            // block of a name is tried: if it lacks the next name, a later one of the same name is
            // not searched.
            block = directBlock(name, lower, upper);
            if (!block) return std::nullopt;
            lower = block->open + 1;
            upper = block->close;
        }
        return block;
    }

    // The tabs and spaces opening the line that holds `at`. A line feed right after a carriage
    // return belongs to one CR LF line break and starts no line of its own here.
    std::string lineIndent(std::size_t at) const {
        std::size_t start = 0;
        for (std::size_t i = at; i > 0; --i) {
            if (text[i - 1] == '\n' && !(i >= 2 && text[i - 2] == '\r')) {
                start = i;
                break;
            }
        }
        std::size_t end = start;
        while (end < text.size() && (text[end] == '\t' || text[end] == ' ')) ++end;
        return std::string(text.substr(start, end - start));
    }

    std::optional<Block> apps() const { return blockPath({"UserLocalConfigStore", "Software", "Valve", "Steam", "apps"}); }
};

// Repeated inside keyText, which writes the key; the two must stay the same, or a written setting
// would not be found again.
constexpr std::string_view overlayKey = "OverlayAppEnable";
// A tab, the quoted key, two tabs and the value's opening quote.
const std::string keyText = "\t\"OverlayAppEnable\"\t\t\"";

// Passes drive_c as the folder the file must lie beneath. The UTF-8 check has to come before a
// scan, since Scanner steps by the lead byte alone. Failures throw: overlayEnabled then skips the
// file, while setOverlayEnabled lets the exception out.
std::optional<std::string> readText(const fs::path& file, const Bottle& bottle) {
    auto bytes = LibraryMetadataReader::data(file, fileLimit, bottle.driveC());
    if (!bytes) throw FileError(file, "the file is missing", "read");
    if (!SteamText::isValidUTF8(*bytes)) throw FileError(file, "the file is not UTF-8 text", "read");
    return bytes;
}

} // namespace

std::vector<fs::path> configURLs(const Bottle& bottle) {
    const fs::path userdata = SteamText::clientFolder(bottle) / "userdata";
    std::vector<fs::path> files;
    std::error_code ec;
    fs::directory_iterator it(userdata, ec);
    std::size_t seen = 0;
    for (const fs::directory_iterator end; !ec && it != end && seen < LibraryMetadataReader::maximumListing;
         it.increment(ec), ++seen) {
        const std::string name = it->path().filename().string();
        if (name.empty() || name.front() == '.' || !SteamText::integer(name)) continue;
        const fs::path file = it->path() / "config" / "localconfig.vdf";
        std::error_code exists;
        if (fs::exists(file, exists)) files.push_back(file); // links followed; a link is refused when read
    }
    // Directory order is unspecified; sorting makes it repeatable which account overlayEnabled
    // asks first. The order is by text, so folder 10 comes before folder 9.
    std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.string() < b.string(); });
    return files;
}

std::optional<bool> overlayValue(int64_t appID, std::string_view text) {
    const Scanner scanner{text};
    const auto apps = scanner.apps();
    if (!apps) return std::nullopt;
    const auto app = scanner.directBlock(std::to_string(appID), apps->open + 1, apps->close);
    if (!app) return std::nullopt;
    const auto value = scanner.directValue(overlayKey, app->open + 1, app->close);
    if (!value) return std::nullopt;
    // Anything but exactly "0" counts as on, an empty value included. An absent key was answered
    // with nothing above, so callers can tell off from not set.
    return scanner.content(*value) != "0";
}

std::optional<bool> overlayEnabled(int64_t appID, const Bottle& bottle) {
    for (const auto& file : configURLs(bottle)) {
        std::optional<std::string> text;
        try {
            text = readText(file, bottle);
        } catch (const Error&) {
            continue;
        }
        if (const auto value = overlayValue(appID, *text)) return value;
    }
    return std::nullopt;
}

std::optional<std::string> updatingOverlay(bool enabled, int64_t appID, std::string_view text) {
    const Scanner scanner{text};
    const auto apps = scanner.apps();
    if (!apps) return std::nullopt;
    const std::string value = enabled ? "1" : "0";
    const std::string id = std::to_string(appID);
    // Offsets come from text while edits go into this copy, so they hold only until the first
    // edit; each branch makes at most one and returns.
    std::string result(text);
    if (const auto app = scanner.directBlock(id, apps->open + 1, apps->close)) {
        if (const auto token = scanner.directValue(overlayKey, app->open + 1, app->close)) {
            if (scanner.content(*token) == value) return result;
            result.replace(token->begin, token->end - token->begin, "\"" + value + "\"");
            return result;
        }
        // The app has a block but no such key. lineIndent gives the indentation of the closing
        // brace's line and keyText adds one tab, so a brace behind two tabs gives a key behind
        // three.
        result.insert(app->close, "\n" + scanner.lineIndent(app->close) + keyText + value + "\"");
        return result;
    }
    // No block for the app yet, so one is added at the end of apps. With one tab before the
    // closing brace of apps, the id and its braces get two and the key three.
    const std::string indent = scanner.lineIndent(apps->close) + "\t";
    result.insert(apps->close, "\n" + indent + "\"" + id + "\"\n" + indent + "{\n" + indent + keyText + value + "\"\n" +
                                   indent + "}");
    return result;
}

// Returns how many files were written, 0 if each already held the value. Files are handled one by
// one in sorted order, so an exception on a later file leaves earlier ones already changed.
int64_t setOverlayEnabled(bool enabled, int64_t appID, const Bottle& bottle) {
    const auto files = configURLs(bottle);
    if (files.empty()) throw EditError::noAccountConfig();
    int64_t written = 0;
    for (const auto& file : files) {
        const auto text = readText(file, bottle);
        const auto updated = updatingOverlay(enabled, appID, *text);
        if (!updated) throw EditError::malformed(file);
        if (*updated == *text) continue;
        writeFileAtomically(file, *updated);
        ++written;
    }
    return written;
}

} // namespace kw::SteamLocalConfig
