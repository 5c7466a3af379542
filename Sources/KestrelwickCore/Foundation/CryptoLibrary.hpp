#pragma once

// libcrypto, opened on its first use instead of at the program's start: its relocations and
// symbol look-ups are several milliseconds of every start, and the window's first frame hashes and
// verifies nothing. The core links no libcrypto symbol: every call goes through this table, so a
// call that bypassed it would fail to link the application.

#include "Foundation/Error.hpp"

#include <openssl/evp.h>

namespace kw {

// libcrypto could not be opened or lacks a function the core calls.
class CryptoLibraryError : public Error {
public:
    explicit CryptoLibraryError(const std::string& detail)
        : Error("The cryptography library (libcrypto) could not be loaded: " + detail) {}
};

struct CryptoLibrary {
    decltype(&::EVP_MD_CTX_new) MD_CTX_new;
    decltype(&::EVP_MD_CTX_free) MD_CTX_free;
    decltype(&::EVP_sha256) sha256;
    decltype(&::EVP_DigestInit_ex) DigestInit_ex;
    decltype(&::EVP_DigestUpdate) DigestUpdate;
    decltype(&::EVP_DigestFinal_ex) DigestFinal_ex;
    decltype(&::EVP_DigestVerifyInit) DigestVerifyInit;
    decltype(&::EVP_DigestVerify) DigestVerify;
    decltype(&::EVP_PKEY_new_raw_public_key) PKEY_new_raw_public_key;
    decltype(&::EVP_PKEY_free) PKEY_free;
};

// The library, opened and resolved once per process (thread-safe; a failure is not remembered, so
// a later call tries again). Throws CryptoLibraryError.
const CryptoLibrary& cryptoLibrary();

} // namespace kw
