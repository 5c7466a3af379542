// Receipts come from disk and may be damaged or hostile: decoding and checking them must
// only ever succeed or throw their own typed errors; anything else is a parser fault.
#include "Foundation/JSONCoding.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "GraphicsComponents/GraphicsComponentStoreError.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace GraphicsComponentReceiptFuzzer {

KW_FUZZ_TARGET(GraphicsComponentReceiptFuzzer) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kw::GraphicsComponentStore::isSafeArchiveEntry(text);
    kw::GraphicsComponentStore::normalizeSHA256(text);
    try {
        const auto receipt = kw::jsoncoding::decodeDocument<kw::GraphicsComponentReceipt>(text);
        // A payload that does not exist: every check before the inventory runs.
        kw::GraphicsComponentStore::validateReceipt(
            receipt, kw::GraphicsComponentStore::manifest(receipt.componentID), "/nonexistent/fuzz/payload");
    } catch (const kw::DecodingError&) {
    } catch (const kw::GraphicsComponentStoreError&) {
    }
    return 0;
}

} // namespace GraphicsComponentReceiptFuzzer
