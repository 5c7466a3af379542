#pragma once

#include <cstddef>
#include <string_view>

namespace kw::platform {

// How many leading bytes of a file the checks below need.
inline constexpr std::size_t nativeExecutableHeaderBytes = 20;

// The first bytes of a 64-bit Mach-O executable for Apple silicon: the magic CF FA ED FE followed
// by the arm64 CPU type 0C 00 00 01.
bool isAppleSiliconMachOHeader(std::string_view header);

// The first bytes of a little-endian 64-bit ELF file for this host's machine.
bool isHostELF64Header(std::string_view header);

// Whether a file starting with `header` is a program this host runs natively: the Mach-O rule on
// macOS, the ELF rule here.
bool isNativeExecutableHeader(std::string_view header);

} // namespace kw::platform
