#include "Publishers/BattleNetLibrary.hpp"

#include "Foundation/UnicodeText.hpp"

#include <vector>

namespace kw {

std::optional<std::string> BattleNetLibrary::relativeInstallPath(std::string_view windowsPath) {
    std::string path(windowsPath);
    for (char& c : path)
        if (c == '\\') c = '/';
    if (path.size() > 4096 || path.size() < 3) return std::nullopt;
    if (!((path[0] == 'c' || path[0] == 'C') && path[1] == ':' && path[2] == '/')) return std::nullopt;
    if (unicode::containsControlOrFormat(path)) return std::nullopt;
    while (path.size() > 3 && path.back() == '/') path.pop_back();
    const std::string rest = path.substr(3);
    if (rest.empty()) return std::nullopt; // the bare drive root
    std::size_t start = 0;
    while (start <= rest.size()) {
        const std::size_t end = std::min(rest.find('/', start), rest.size());
        const std::string_view piece(rest.data() + start, end - start);
        if (piece.empty() || piece == "." || piece == ".." || piece.find(':') != std::string_view::npos)
            return std::nullopt;
        start = end + 1;
    }
    return rest;
}

} // namespace kw
