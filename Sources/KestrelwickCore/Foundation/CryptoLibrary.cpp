#include "Foundation/CryptoLibrary.hpp"

#include "Platform/SharedLibraries.hpp"

#include <dlfcn.h>

namespace kw {

namespace {

template <typename Function>
void resolveCryptoFunction(void* handle, const char* name, Function& into) {
    void* address = ::dlsym(handle, name);
    if (address == nullptr) throw CryptoLibraryError(std::string("it has no ") + name);
    into = reinterpret_cast<Function>(address);
}

CryptoLibrary openCryptoLibrary() {
    // Kept open for the life of the process: digests on any thread hold its functions.
    void* handle = ::dlopen(platform::cryptoLibraryFile(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        throw CryptoLibraryError(reason ? reason : platform::cryptoLibraryFile());
    }
    CryptoLibrary library{};
#define KW_CRYPTO_RESOLVE(member) resolveCryptoFunction(handle, "EVP_" #member, library.member)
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
