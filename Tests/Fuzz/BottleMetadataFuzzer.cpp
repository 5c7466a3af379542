// A bottle's kestrelwick.json may be damaged or written by someone else: decoding only ever
// answers a record or throws DecodingError, and a decoded record survives being written and
// read again.
#include "Bottles/BottleMetadata.hpp"
#include "Foundation/DecodingError.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace BottleMetadataFuzzer {

KW_FUZZ_TARGET(BottleMetadataFuzzer) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<kw::BottleMetadata> metadata;
    try {
        metadata = kw::BottleMetadata::decode(text);
    } catch (const kw::DecodingError&) {
        return 0;
    }
    const std::string encoded = metadata->encode();
    KW_FUZZ_CHECK(kw::BottleMetadata::decode(encoded) == metadata);
    return 0;
}

} // namespace BottleMetadataFuzzer
