/*
 * Fills a table of libcrypto function pointers by name and keeps it in a function-local static, so
 * the first call to cryptoLibrary does the loading and later ones return the same table.
 */
#include "Foundation/CryptoLibrary.hpp"

#include "Foundation/LateLibrary.hpp"
#include "Platform/SharedLibraries.hpp"

namespace kw {

namespace {

CryptoLibrary openCryptoLibrary() {
    void* handle = late_library::open<CryptoLibraryError>(platform::cryptoLibraryFile());
    CryptoLibrary library{};
// Builds the symbol's name from the member's: sha256 looks up "EVP_sha256", so each member must
// match its function's name after the prefix.
#define KW_CRYPTO_RESOLVE(member) late_library::resolve<CryptoLibraryError>(handle, "EVP_" #member, library.member)
    KW_CRYPTO_RESOLVE(MD_CTX_new);
    KW_CRYPTO_RESOLVE(MD_CTX_free);
    KW_CRYPTO_RESOLVE(sha256);
    KW_CRYPTO_RESOLVE(DigestInit_ex);
    KW_CRYPTO_RESOLVE(DigestUpdate);
    KW_CRYPTO_RESOLVE(DigestFinal_ex);
    KW_CRYPTO_RESOLVE(DigestVerifyInit);
    KW_CRYPTO_RESOLVE(DigestVerify);
    KW_CRYPTO_RESOLVE(PKEY_new_raw_public_key);
    KW_CRYPTO_RESOLVE(PKEY_free);
#undef KW_CRYPTO_RESOLVE
    return library;
}

} // namespace

const CryptoLibrary& cryptoLibrary() {
    // A static whose initialiser throws is initialised again on the next call.
    static const CryptoLibrary opened = openCryptoLibrary();
    return opened;
}

} // namespace kw
