#include "Compatibility/ExecutablePath.hpp"

#include "Foundation/UnicodeText.hpp"
#include "Foundation/TextTrimming.hpp"

#include <algorithm>

namespace kw::executablepath {

std::string withForwardSlashes(std::string_view path) {
    std::string text(path);
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string lookupKey(std::string_view path) {
    const std::string text = withForwardSlashes(path);
    std::size_t begin = 0, end = text.size();
    while (begin < end && text[begin] == '/') ++begin;
    while (end > begin && text[end - 1] == '/') --end;
    return unicode::lowercased(std::string_view(text).substr(begin, end - begin));
}

bool isSafeRelative(std::string_view path) {
    const std::string text = withForwardSlashes(trimmingWhitespaceAndNewlines(path));
    if (text.empty() || text.front() == '/') return false;
    if (text.find(':') != std::string::npos) return false;
    std::size_t start = 0;
    while (true) {
        const auto slash = text.find('/', start);
        const auto part =
            std::string_view(text).substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

} // namespace kw::executablepath
