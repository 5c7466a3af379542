// The receipts inside thread-context and controller engine copies are read from disk before the
// copy is trusted: both decoders must succeed or throw DecodingError, and a decoded receipt must
// read back the same from its own encoding.
#include "Foundation/DecodingError.hpp"
#include "LauncherEngines/ControllerRuntime.hpp"
#include "LauncherEngines/LauncherThreadContextRuntime.hpp"
#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace LauncherEngineReceiptFuzzer {

KW_FUZZ_TARGET(LauncherEngineReceiptFuzzer) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kwfuzz::context() = "receipt " + kwfuzz::quoted(text) + "\n";
    try {
        const auto receipt = kw::LauncherThreadContextRuntime::decodeReceipt(text);
        KW_FUZZ_CHECK(kw::LauncherThreadContextRuntime::decodeReceipt(kw::LauncherThreadContextRuntime::encode(receipt)) ==
                      receipt);
    } catch (const kw::DecodingError&) {
    }
    try {
        const auto receipt = kw::ControllerRuntime::decodeReceipt(text);
        KW_FUZZ_CHECK(kw::ControllerRuntime::decodeReceipt(kw::ControllerRuntime::encode(receipt)) == receipt);
    } catch (const kw::DecodingError&) {
    }
    return 0;
}

} // namespace LauncherEngineReceiptFuzzer
