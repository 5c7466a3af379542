#include "Platform/SharedLibraries.hpp"

namespace kw::platform {

const char* curlLibraryFile() { return "/usr/lib/libcurl.4.dylib"; }
// The application bundles its own (the system's libcrypto is not for applications).
const char* cryptoLibraryFile() { return "@executable_path/../Frameworks/libcrypto.3.dylib"; }
const char* plistLibraryFile() { return "@executable_path/../Frameworks/libplist-2.0.3.dylib"; }

} // namespace kw::platform
