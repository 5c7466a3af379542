#pragma once

#include <optional>
#include <string>
#include <string_view>

// Standard Base64 (RFC 4648, with padding) as every stored record and key here uses it. Decoding
// is strict, so that damaged text is refused rather than read as some other bytes. Pure; any thread.
namespace kw::base64 {

// The padded standard encoding; the empty text for no bytes.
std::string encode(std::string_view bytes);

// The bytes of canonical standard Base64: only the alphabet, a length that is a multiple of four,
// at most two "=" and only at the end, and no stray bits under the padding. The empty text is no
// bytes; anything else that is not canonical ("====", "AB=C", blanks) is none.
std::optional<std::string> decode(std::string_view text);

} // namespace kw::base64
