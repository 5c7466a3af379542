#include "Steam/SteamLibrary.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <system_error>

namespace kw {

namespace {

// Control characters (C0, DEL, C1) and invisible format characters (bidirectional overrides,
// zero-width characters and the like), which can make a path read as another one. Text that is
// not valid UTF-8 is refused too.
bool containsControlCharacter(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) return true;
        const auto type = u_charType(c);
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) return true;
    }
    return false;
}

std::string replacingAll(std::string text, std::string_view from, std::string_view to) {
    std::string result;
    size_t position = 0;
    while (true) {
        const size_t found = text.find(from, position);
        if (found == std::string::npos) break;
        result.append(text, position, found - position);
        result.append(to);
        position = found + from.size();
    }
    result.append(text, position, std::string::npos);
    return result;
}

} // namespace

std::optional<std::filesystem::path> SteamLibrary::unixURL(std::string_view windowsPath, const Bottle& bottle) {
    namespace fs = std::filesystem;
    const std::string path = replacingAll(std::string(windowsPath), "\\\\", "\\");
    if (path.size() < 3 || path.size() > 4096) return std::nullopt;
    if (containsControlCharacter(path)) return std::nullopt;
    const char letter = path[0];
    const bool isLetter = (letter >= 'a' && letter <= 'z') || (letter >= 'A' && letter <= 'Z');
    if (!isLetter || path[1] != ':') return std::nullopt;

    std::string rest = path.substr(2);
    for (char& c : rest)
        if (c == '\\') c = '/';
    if (rest.empty() || rest.front() != '/' || rest.find(':') != std::string::npos) return std::nullopt;
    size_t start = 0;
    while (start <= rest.size()) {
        const size_t end = std::min(rest.find('/', start), rest.size());
        const std::string_view component(rest.data() + start, end - start);
        if (component == "." || component == "..") return std::nullopt;
        start = end + 1;
    }

    const char lower = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter - 'A' + 'a' : letter);
    const fs::path dosdevices = bottle.prefix / "dosdevices";
    std::error_code ec;
    fs::path drive = fs::read_symlink(dosdevices / (std::string(1, lower) + ":"), ec);
    if (ec) {
        if (lower != 'c') return std::nullopt;
        drive = bottle.prefix / "drive_c";
    } else if (drive.is_relative()) {
        drive = dosdevices / drive;
    }
    fs::path result = drive.lexically_normal();
    if (!result.has_filename() && result != result.root_path()) result = result.parent_path();
    for (size_t from = 1; from < rest.size();) {
        const size_t end = std::min(rest.find('/', from), rest.size());
        if (end > from) result /= rest.substr(from, end - from);
        from = end + 1;
    }
    return result;
}

} // namespace kw
