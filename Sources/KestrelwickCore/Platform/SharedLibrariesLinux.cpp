#include "Platform/SharedLibraries.hpp"

namespace kw::platform {

const char* curlLibraryFile() { return "libcurl.so.4"; }

} // namespace kw::platform
