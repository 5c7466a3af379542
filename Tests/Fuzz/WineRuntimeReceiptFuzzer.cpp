// A runtime's provenance receipt comes with the downloaded runtime: decoding answers a receipt
// or throws DecodingError, validation throws only its own failure, and a decoded receipt is
// written and read back unchanged.
#include "Bottles/WineRuntimeProvenanceVerifier.hpp"
#include "Bottles/WineRuntimeReceipt.hpp"
#include "Foundation/DecodingError.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace WineRuntimeReceiptFuzzer {

KW_FUZZ_TARGET(WineRuntimeReceiptFuzzer) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    namespace Verifier = kw::WineRuntimeProvenanceVerifier;

    (void)Verifier::isSafeRelativePath(text);

    std::optional<kw::WineRuntimeReceipt> receipt;
    try {
        receipt = kw::WineRuntimeReceipt::decode(text);
    } catch (const kw::DecodingError&) {
    }
    if (receipt) KW_FUZZ_CHECK(kw::WineRuntimeReceipt::decode(receipt->encode()) == *receipt);

    try {
        const auto validated = Verifier::decodeAndValidateReceipt(text);
        KW_FUZZ_CHECK(receipt && validated == *receipt);
        KW_FUZZ_CHECK(!validated.files.empty());
        for (const auto& file : validated.files) KW_FUZZ_CHECK(Verifier::isSafeRelativePath(file.relativePath));
    } catch (const kw::WineRuntimeProvenanceFailure& failure) {
        using Kind = kw::WineRuntimeProvenanceFailure::Kind;
        KW_FUZZ_CHECK(failure.kind() == Kind::receiptUnreadable || failure.kind() == Kind::invalidReceipt ||
                      failure.kind() == Kind::unsupportedWineVersion);
        KW_FUZZ_CHECK((failure.kind() == Kind::receiptUnreadable) == !receipt);
    }
    return 0;
}

} // namespace WineRuntimeReceiptFuzzer
