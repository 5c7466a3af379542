#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The one Ed25519 check of downloaded updates (the engine's manifests, the application's feed and
// archives). Keys and signatures are decoded strictly, so that a damaged key is refused rather
// than read as some other key. Pure; any thread.
namespace kw::ed25519 {

// base64::decode, except that the empty text is none: a key or signature is never empty.
std::optional<std::string> decodeBase64(std::string_view text);

// The 32 raw bytes of a public key written as Base64 (blanks and line breaks around it are
// ignored); none when it is not exactly that, or when it encodes a point of small order (one of the
// eight points of order 1, 2, 4 or 8, under which forged signatures verify).
std::optional<std::string> rawPublicKey(std::string_view base64Key);

// The 64 raw bytes of a signature given either raw (exactly 64 bytes, as received) or as Base64
// text with blanks and line breaks around it; none otherwise.
std::optional<std::string> signatureBytes(std::string_view signature);

// True when `signature` (64 raw bytes) is a valid signature of `message` under `rawKey` (32 raw
// bytes). Any malformed input is false, and so is a key or a signature's R of small order.
bool verify(std::string_view rawKey, std::string_view signature, std::string_view message);

// The same over a whole file's bytes (mapped, not copied: Ed25519 reads the message twice). False
// when the file cannot be read. Blocking.
bool verifyFile(std::string_view rawKey, std::string_view signature, const std::filesystem::path& file);

} // namespace kw::ed25519
