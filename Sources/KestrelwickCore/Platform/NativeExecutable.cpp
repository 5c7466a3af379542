/*
 * Recognises executables by their leading bytes alone, without opening a file.
 */
#include "Platform/NativeExecutable.hpp"

#include <cstdint>

namespace kw::platform {

bool isAppleSiliconMachOHeader(std::string_view header) {
    // The explicit length is needed because the pattern contains zero bytes; a shorter header
    // compares unequal.
    return header.substr(0, 8) == std::string_view("\xCF\xFA\xED\xFE\x0C\x00\x00\x01", 8);
}

bool isHostELF64Header(std::string_view header) {
    if (header.size() < 20 || header.substr(0, 4) != "\x7F" "ELF" || header[4] != 2 || header[5] != 1) return false;
    // Bytes 18 and 19 hold the machine, low byte first: 3E 00 gives 62, x86-64.
    const auto machine = static_cast<std::uint16_t>(static_cast<unsigned char>(header[18]) |
                                                    static_cast<unsigned char>(header[19]) << 8);
#if defined(__x86_64__)
    return machine == 62;
#elif defined(__aarch64__)
    return machine == 183;
#else
    return false;
#endif
}

} // namespace kw::platform
