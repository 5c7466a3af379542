/*
 * On macOS the native check is the Mach-O one.
 */
#include "Platform/NativeExecutable.hpp"

namespace kw::platform {

bool isNativeExecutableHeader(std::string_view header) { return isAppleSiliconMachOHeader(header); }

} // namespace kw::platform
