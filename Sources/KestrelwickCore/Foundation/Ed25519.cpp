#include "Foundation/Ed25519.hpp"

#include "Foundation/Base64.hpp"

#include "Foundation/TextTrimming.hpp"

#include "Foundation/ReadOnlyFile.hpp"

#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <memory>

namespace kw::ed25519 {

namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextDeleter {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

} // namespace

std::optional<std::string> decodeBase64(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return base64::decode(text);
}

std::optional<std::string> rawPublicKey(std::string_view base64Key) {
    auto bytes = decodeBase64(trimmingWhitespaceAndNewlines(base64Key));
    if (!bytes || bytes->size() != 32) return std::nullopt;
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
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(rawKey.data()), rawKey.size()));
    if (!key) return false;
    std::unique_ptr<EVP_MD_CTX, ContextDeleter> context(EVP_MD_CTX_new());
    return context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
           EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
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
