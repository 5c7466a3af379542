#include "Foundation/Ed25519.hpp"

#include "Foundation/Base64.hpp"
#include "Foundation/CryptoLibrary.hpp"

#include "Foundation/TextTrimming.hpp"

#include "Foundation/ReadOnlyFile.hpp"

#include <sys/mman.h>
#include <sys/stat.h>

#include <memory>

namespace kw::ed25519 {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { cryptoLibrary().PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { cryptoLibrary().MD_CTX_free(context); }
};

// The y coordinates of the eight points of order 1, 2, 4 and 8, as encoded (little-endian), the
// non-canonical encodings p and p + 1 of 0 and 1 included. The top bit of the last byte holds the
// sign of x and is left out of the comparison, so each row stands for both points of its y.
constexpr unsigned char smallOrderY[][32] = {
    // y = 0: the two points of order 4
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    // y = 1: the identity
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    // the two y values of the four points of order 8
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    // y = p - 1: the point of order 2
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    // y = p and y = p + 1: 0 and 1 written out of range
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
};

// A key or R of small order makes the check [S]B = R + [k]A independent of the message (with the
// identity as key, R = identity and S = 0 pass for anything), so, as strict verifiers do, such a
// point is refused when it is decoded rather than trusted to the curve arithmetic.
bool hasSmallOrder(std::string_view point) {
    if (point.size() != 32) return false;
    for (const auto& y : smallOrderY) {
        bool same = true;
        for (size_t i = 0; i < 32 && same; ++i) {
            const auto byte = static_cast<unsigned char>(point[i]);
            same = (i == 31 ? (byte & 0x7f) : byte) == y[i];
        }
        if (same) return true;
    }
    return false;
}

} // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return base64::decode(text);
}

std::optional<std::string> rawPublicKey(std::string_view base64Key) {
    auto bytes = decodeBase64(trimmingWhitespaceAndNewlines(base64Key));
    if (!bytes || bytes->size() != 32 || hasSmallOrder(*bytes)) return std::nullopt;
    return bytes;
}

std::optional<std::string> signatureBytes(std::string_view signature) {
    if (signature.size() == 64) return std::string(signature);
    auto bytes = decodeBase64(trimmingWhitespaceAndNewlines(signature));
    if (!bytes || bytes->size() != 64) return std::nullopt;
    return bytes;
}

bool verify(std::string_view rawKey, std::string_view signature, std::string_view message) {
    if (rawKey.size() != 32 || signature.size() != 64) return false;
    if (hasSmallOrder(rawKey) || hasSmallOrder(signature.substr(0, 32))) return false;
    const CryptoLibrary& crypto = cryptoLibrary();
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(crypto.PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawKey.data()), rawKey.size()));
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(crypto.MD_CTX_new());
    return context && crypto.DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           crypto.DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

bool verifyFile(std::string_view rawKey, std::string_view signature, const std::filesystem::path& file) {
    try {
        const ReadOnlyFile input(file);
        struct stat info {};
        if (::fstat(input.descriptor(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
        const auto size = static_cast<size_t>(info.st_size);
        if (size == 0) return verify(rawKey, signature, std::string_view());
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, input.descriptor(), 0);
        if (mapped == MAP_FAILED) return false;
        const bool valid = verify(rawKey, signature, std::string_view(static_cast<const char*>(mapped), size));
        ::munmap(mapped, size);
        return valid;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace kw::ed25519
