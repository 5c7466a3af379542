#pragma once

namespace kw::platform {

// The file name under which the system's libcurl is opened when it is first needed (the loader's
// own search, as for a library linked at start).
const char* curlLibraryFile();
// Likewise libcrypto, for digests and signatures.
const char* cryptoLibraryFile();
// Likewise libplist, for property lists.
const char* plistLibraryFile();

} // namespace kw::platform
