#pragma once

#include "Foundation/Vocabulary.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kw {

// The five downloadable graphics components, in catalogue order.
enum class GraphicsComponentID { dxmt, dxvk, dxvkMacOS, vkd3dProton, moltenVK };

inline constexpr std::array<GraphicsComponentID, 5> allGraphicsComponentIDs{
    GraphicsComponentID::dxmt, GraphicsComponentID::dxvk, GraphicsComponentID::dxvkMacOS,
    GraphicsComponentID::vkd3dProton, GraphicsComponentID::moltenVK};

KW_VOCABULARY_TRAITS(GraphicsComponentID, "GraphicsComponentID", "dxmt", "dxvk", "dxvk-macos", "vkd3d-proton",
                     "moltenvk")

// Exactly one raw value (case-sensitive); anything else throws DecodingError.
inline GraphicsComponentID parseGraphicsComponentID(std::string_view rawValue) {
    return parse<GraphicsComponentID>(rawValue);
}
// Like parseGraphicsComponentID, but an unknown text gives none.
inline std::optional<GraphicsComponentID> graphicsComponentIDFromRawValue(std::string_view rawValue) {
    return tryParse<GraphicsComponentID>(rawValue);
}

// How a component archive is packed.
enum class GraphicsComponentArchiveFormat { tarGzip, tarZstandard, tar };

KW_VOCABULARY_TRAITS(GraphicsComponentArchiveFormat, "GraphicsComponentArchiveFormat", "tar.gz", "tar.zst", "tar")

// Exactly one raw value (case-sensitive); anything else throws DecodingError.
inline GraphicsComponentArchiveFormat parseGraphicsComponentArchiveFormat(std::string_view rawValue) {
    return parse<GraphicsComponentArchiveFormat>(rawValue);
}

} // namespace kw
