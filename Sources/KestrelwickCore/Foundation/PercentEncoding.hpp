#pragma once

#include <string>
#include <string_view>

namespace kw {

// A URL component as the user would write it: each "%XX" escape becomes its byte ("%20" a
// blank). A "%" that starts no escape stays as it is. Never fails.
std::string percentDecoded(std::string_view text);

} // namespace kw
