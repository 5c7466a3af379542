// The authorization code is pasted by the user: outside input. Whatever is pasted, the result is 32
// lower-case hexadecimal digits or the one refusal, and the result normalises to itself.
#include "Publishers/EpicNativeBridge.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>

namespace EpicAuthorizationCodeFuzzer {

KW_FUZZ_TARGET(EpicAuthorizationCodeFuzzer) {
    const std::string pasted(reinterpret_cast<const char*>(data), size);
    kwfuzz::context() = "pasted: " + kwfuzz::quoted(pasted) + "\n";
    std::string code;
    try {
        code = kw::EpicNativeBridge::normalizedAuthorizationCode(pasted);
    } catch (const kw::EpicNativeBridgeError& error) {
        KW_FUZZ_CHECK(error.errorCase() == kw::EpicNativeBridgeError::Case::invalidAuthorizationCode);
        return 0;
    }
    KW_FUZZ_CHECK(code.size() == 32);
    for (const char c : code) KW_FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
    KW_FUZZ_CHECK(kw::EpicNativeBridge::normalizedAuthorizationCode(code) == code);
    return 0;
}

} // namespace EpicAuthorizationCodeFuzzer
