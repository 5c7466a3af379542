#include "Engine/EngineArchiveMemberCheck.hpp"

#include <vector>

namespace kw {

namespace {

// The newline characters a listing is cut at besides the line feed that ends each line.
bool holdsOtherLineBreak(std::string_view text) {
    for (char c : text) {
        if (c == '\v' || c == '\f' || c == '\r' || c == '\n') return true;
    }
    return text.find("\xC2\x85") != std::string_view::npos || text.find("\xE2\x80\xA8") != std::string_view::npos ||
           text.find("\xE2\x80\xA9") != std::string_view::npos;
}

std::string lowered(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> pieces;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        pieces.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return pieces;
}

// The member's path with "." and empty pieces dropped, or none when ".." climbs above the top.
std::optional<std::string> normalized(std::string_view path) {
    std::vector<std::string> kept;
    for (std::string_view piece : components(path)) {
        if (piece.empty() || piece == ".") continue;
        if (piece == "..") {
            if (kept.empty()) return std::nullopt;
            kept.pop_back();
            continue;
        }
        kept.emplace_back(piece);
    }
    std::string joined;
    for (const std::string& piece : kept) {
        if (!joined.empty()) joined += '/';
        joined += piece;
    }
    return joined;
}

// Splits off `count` fields separated by runs of spaces; the rest stays in `line`.
bool takeFields(std::string_view& line, int count, std::vector<std::string_view>& fields) {
    for (int i = 0; i < count; ++i) {
        const size_t start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) return false;
        line.remove_prefix(start);
        const size_t end = line.find(' ');
        if (end == std::string_view::npos) return false;
        fields.push_back(line.substr(0, end));
        line.remove_prefix(end);
    }
    // Exactly one separating space before the name (names may begin with spaces).
    if (line.empty() || line.front() != ' ') return false;
    line.remove_prefix(1);
    return true;
}

// The engine must never carry Apple's toolkit: the user imports that on their own.
bool namesToolkit(std::string_view text) {
    const std::string lower = lowered(text);
    return lower.find("d3dmetal") != std::string::npos || lower.find("game porting toolkit") != std::string::npos ||
           lower.find("gptk") != std::string::npos;
}

} // namespace

bool EngineArchiveMemberCheck::isAcceptableName(std::string_view name) {
    if (name.empty() || name.front() == '/') return false;
    for (std::string_view piece : components(name)) {
        if (piece == "..") return false;
    }
    return !namesToolkit(name);
}

void EngineArchiveMemberCheck::refuse(std::string_view line) {
    if (!refusal_) refusal_ = std::string(line);
}

void EngineArchiveMemberCheck::addLine(std::string_view line) {
    if (refusal_ || line.empty()) return;
    ++members_;
    if (holdsOtherLineBreak(line)) return refuse(line);

    // "<mode> <owner/group> <size> <date> <time> <name>[ -> <target> | link to <target>]"
    std::string_view rest = line;
    std::vector<std::string_view> fields;
    if (!takeFields(rest, 5, fields) || fields[0].size() < 10) return refuse(line);
    const char type = fields[0].front();

    std::string_view name = rest;
    std::optional<std::string_view> target;
    if (type == 'l') {
        const size_t arrow = rest.find(" -> ");
        if (arrow == std::string_view::npos || rest.find(" -> ", arrow + 4) != std::string_view::npos) {
            return refuse(line); // no target, or more than one way to read it
        }
        name = rest.substr(0, arrow);
        target = rest.substr(arrow + 4);
    } else if (type == 'h') {
        const size_t marker = rest.find(" link to ");
        if (marker == std::string_view::npos || rest.find(" link to ", marker + 9) != std::string_view::npos) {
            return refuse(line);
        }
        name = rest.substr(0, marker);
        target = rest.substr(marker + 9);
    } else if (type != '-' && type != 'd') {
        // Devices, fifos and anything else have no place in an engine.
        return refuse(line);
    }

    if (!isAcceptableName(name)) return refuse(line);
    const auto normalizedName = normalized(name);
    if (!normalizedName) return refuse(line);

    // Nothing may be written through a symbolic link listed earlier.
    std::string prefix;
    for (std::string_view piece : components(*normalizedName)) {
        if (!prefix.empty()) {
            if (symbolicLinks_.count(prefix) != 0) return refuse(line);
            prefix += '/';
        }
        prefix += piece;
    }

    if (target) {
        if (target->empty() || target->front() == '/') return refuse(line);
        if (type == 'l') {
            // ".." is fine in a link's target as long as the target stays inside the archive.
            if (namesToolkit(*target)) return refuse(line);
            // A relative target is read from the link's own folder and must stay inside the archive.
            const size_t slash = normalizedName->rfind('/');
            const std::string folder = slash == std::string::npos ? std::string() : normalizedName->substr(0, slash);
            const std::string joined = folder.empty() ? std::string(*target) : folder + "/" + std::string(*target);
            if (!normalized(joined)) return refuse(line);
            symbolicLinks_.insert(*normalizedName);
        } else if (!isAcceptableName(*target) || !normalized(*target)) {
            return refuse(line);
        }
    }
}

} // namespace kw
