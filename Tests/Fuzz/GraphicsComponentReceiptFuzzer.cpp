// Receipts come from disk and may be damaged or hostile: decoding and checking them must
// only ever succeed or throw.
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kw::GraphicsComponentStore::isSafeArchiveEntry(text);
    kw::GraphicsComponentStore::normalizeSHA256(text);
    try {
        const auto receipt = nlohmann::json::parse(text).get<kw::GraphicsComponentReceipt>();
        // A payload that does not exist: every check before the inventory runs.
        kw::GraphicsComponentStore::validateReceipt(
            receipt, kw::GraphicsComponentStore::manifest(receipt.componentID), "/nonexistent/fuzz/payload");
    } catch (const std::exception&) {
    }
    return 0;
}
