/*
 * Takes Windows path text apart and rewrites it by string work alone, without touching the file
 * system. The two strict parsers turn backslashes into "/" and pass each piece through everyPiece,
 * so one refused piece rejects the whole path. They differ on empty pieces: parseDrivePath drops
 * them, while driveCRelative refuses them once trailing separators are gone.
 */
#include "Foundation/WindowsPathText.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>

namespace kw::windowspath {

namespace {

// Calls `piece` for each "/"-separated piece of `text`, empty ones included; stops at the first
// piece it refuses.
template <typename Check>
bool everyPiece(std::string_view text, Check piece) {
    // The bound is <= so that an empty text, or one ending in "/", still yields its final empty
    // piece: "a/" gives "a" and then "".
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('/', start), text.size());
        if (!piece(text.substr(start, end - start))) return false;
        start = end + 1;
    }
    return true;
}

} // namespace

std::optional<DrivePath> parseDrivePath(std::string_view windowsPath) {
    std::string path;
    path.reserve(windowsPath.size());
    for (std::size_t i = 0; i < windowsPath.size(); ++i) {
        // Skipping the first of a pair turns two backslashes into one, and four into two. The
        // length limits below therefore apply to the collapsed text.
        if (windowsPath[i] == '\\' && i + 1 < windowsPath.size() && windowsPath[i + 1] == '\\') ++i;
        path += windowsPath[i];
    }
    if (path.size() < 3 || path.size() > 4096) return std::nullopt;
    if (unicode::containsControlOrFormat(path)) return std::nullopt;
    if (!isAsciiLetter(path[0]) || path[1] != ':') return std::nullopt;

    std::string rest = path.substr(2);
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (rest.empty() || rest.front() != '/' || rest.find(':') != std::string::npos) return std::nullopt;

    DrivePath result;
    result.drive = asciiLowercased(path[0]);
    const bool safe = everyPiece(std::string_view(rest).substr(1), [&](std::string_view piece) {
        if (piece == "." || piece == "..") return false;
        if (!piece.empty()) result.components.emplace_back(piece);
        return true;
    });
    if (!safe) return std::nullopt;
    return result;
}

std::optional<std::string> driveCRelative(std::string_view windowsPath) {
    std::string path(windowsPath);
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.size() > 4096 || path.size() < 3) return std::nullopt;
    if (!(asciiLowercased(path[0]) == 'c' && path[1] == ':' && path[2] == '/')) return std::nullopt;
    if (unicode::containsControlOrFormat(path)) return std::nullopt;
    while (path.size() > 3 && path.back() == '/') path.pop_back();
    // The trimming above stops at three bytes, so "C:/" survives and this offset stays in range;
    // "C:/Games//" gives "Games".
    const std::string rest = path.substr(3);
    if (rest.empty()) return std::nullopt; // the bare drive root
    const bool safe = everyPiece(rest, [](std::string_view piece) {
        return !piece.empty() && piece != "." && piece != ".." && piece.find(':') == std::string_view::npos;
    });
    if (!safe) return std::nullopt;
    return rest;
}

std::string onDriveZ(const std::string& hostPath) {
    std::string text = "Z:" + hostPath;
    std::replace(text.begin(), text.end(), '/', '\\');
    return text;
}

std::string lastComponent(std::string_view path) {
    std::string last, piece;
    for (const char c : path) {
        if (c == '\\' || c == '/') {
            if (!piece.empty()) last = std::move(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    // A trailing separator leaves piece empty, and the answer is then the non-empty piece last
    // saved before it.
    return piece.empty() ? last : piece;
}

} // namespace kw::windowspath
