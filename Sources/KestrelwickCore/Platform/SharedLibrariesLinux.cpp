/*
 * Bare versioned names without a folder, so the loader's search path picks the copy.
 */
#include "Platform/SharedLibraries.hpp"

namespace kw::platform {

const char* curlLibraryFile() { return "libcurl.so.4"; }
const char* cryptoLibraryFile() { return "libcrypto.so.3"; }
const char* plistLibraryFile() { return "libplist-2.0.so.3"; }

} // namespace kw::platform
