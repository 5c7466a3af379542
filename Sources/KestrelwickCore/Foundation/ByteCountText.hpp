#pragma once

#include <cstdint>
#include <string>

namespace kw {

// A size as progress lines and download readouts show it, in decimal units like a file
// browser: "512 bytes", "340 KB", "12.5 MB", "1.23 GB".
std::string formattedByteCount(int64_t bytes);

} // namespace kw
