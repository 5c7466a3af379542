/*
 * On Linux the native check is the ELF one.
 */
#include "Platform/NativeExecutable.hpp"

namespace kw::platform {

bool isNativeExecutableHeader(std::string_view header) { return isHostELF64Header(header); }

} // namespace kw::platform
