#pragma once

#include <string>

namespace kw {

// A new random (version 4) UUID in its standard upper-case text form, such as
// "1B4E28BA-2FA1-11D2-883F-0016D3CCA427". Throws kw::Error when no randomness is available.
std::string newUUIDString();

} // namespace kw
