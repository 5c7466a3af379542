/*
 * Scans the text of an attach line by line and looks one line ahead of each match, without parsing
 * the XML.
 */
#include "Platform/DiskImage.hpp"

#include <vector>

namespace kw::platform::DiskImage {

std::optional<std::filesystem::path> mountPointFromAttachOutput(const std::string& output) {
    std::vector<std::string> lines;
    size_t start = 0;
    // The <= lets an empty output, or one ending in a newline, add a last empty line.
    while (start <= output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) end = output.size();
        lines.push_back(output.substr(start, end - start));
        start = end + 1;
    }
    // Stopping one line early keeps lines[i + 1] in range; a key on the last line has no value.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i].find("<key>mount-point</key>") == std::string::npos) continue;
        std::string next = lines[i + 1];
        const size_t first = next.find_first_not_of(" \t");
        const size_t last = next.find_last_not_of(" \t");
        next = first == std::string::npos ? std::string() : next.substr(first, last - first + 1);
        static const std::string open = "<string>";
        static const std::string close = "</string>";
        // "<string></string>" has exactly 17 characters and passes, but its path is empty, so the
        // search goes on.
        if (next.size() >= open.size() + close.size() && next.starts_with(open) && next.ends_with(close)) {
            const std::string path = next.substr(open.size(), next.size() - open.size() - close.size());
            if (!path.empty()) return std::filesystem::path(path);
        }
    }
    return std::nullopt;
}

} // namespace kw::platform::DiskImage
