#pragma once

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

// Raw values: "dxmt", "dxvk", "dxvk-macos", "vkd3d-proton", "moltenvk".
std::string toString(GraphicsComponentID id);
// Exactly one raw value (case-sensitive); anything else throws std::invalid_argument.
GraphicsComponentID parseGraphicsComponentID(std::string_view rawValue);
// Like parseGraphicsComponentID, but an unknown text gives none.
std::optional<GraphicsComponentID> graphicsComponentIDFromRawValue(std::string_view rawValue);

// How a component archive is packed: "tar.gz", "tar.zst", "tar".
enum class GraphicsComponentArchiveFormat { tarGzip, tarZstandard, tar };

std::string toString(GraphicsComponentArchiveFormat format);
GraphicsComponentArchiveFormat parseGraphicsComponentArchiveFormat(std::string_view rawValue);

} // namespace kw
