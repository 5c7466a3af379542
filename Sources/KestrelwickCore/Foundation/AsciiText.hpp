#pragma once

#include <string>

namespace kw {

// `text` with A–Z turned into a–z and every other byte kept: for ids, host names and file
// names compared the way the file system and the process table spell them, whatever the locale.
inline std::string asciiLowercased(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace kw
