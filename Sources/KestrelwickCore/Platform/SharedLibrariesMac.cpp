#include "Platform/SharedLibraries.hpp"

namespace kw::platform {

const char* curlLibraryFile() { return "/usr/lib/libcurl.4.dylib"; }

} // namespace kw::platform
