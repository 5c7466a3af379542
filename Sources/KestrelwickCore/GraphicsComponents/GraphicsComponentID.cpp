/*
 * Turns component ids and archive formats into their raw text and back. The parsers here hold no
 * spellings of their own: they compare the input with toString() of each candidate.
 */
#include "GraphicsComponents/GraphicsComponentID.hpp"

#include <stdexcept>

namespace kw {

std::string toString(GraphicsComponentID id) {
    // Without a default case, compilers that warn about unhandled enumerators can point here when
    // one is added. The throw below is reached only by a value outside the enum, such as a cast
    // integer.
    switch (id) {
    case GraphicsComponentID::dxmt: return "dxmt";
    case GraphicsComponentID::dxvk: return "dxvk";
    case GraphicsComponentID::dxvkMacOS: return "dxvk-macos";
    case GraphicsComponentID::vkd3dProton: return "vkd3d-proton";
    case GraphicsComponentID::moltenVK: return "moltenvk";
    }
    throw std::invalid_argument("unknown graphics component id");
}

std::optional<GraphicsComponentID> graphicsComponentIDFromRawValue(std::string_view rawValue) {
    // The match is exact, so "DXVK" gives nullopt although "dxvk" is known.
    for (const GraphicsComponentID id : allGraphicsComponentIDs) {
        if (toString(id) == rawValue) return id;
    }
    return std::nullopt;
}

GraphicsComponentID parseGraphicsComponentID(std::string_view rawValue) {
    if (const auto id = graphicsComponentIDFromRawValue(rawValue)) return *id;
    throw std::invalid_argument("unknown graphics component id: " + std::string(rawValue));
}

std::string toString(GraphicsComponentArchiveFormat format) {
    switch (format) {
    case GraphicsComponentArchiveFormat::tarGzip: return "tar.gz";
    case GraphicsComponentArchiveFormat::tarZstandard: return "tar.zst";
    case GraphicsComponentArchiveFormat::tar: return "tar";
    }
    throw std::invalid_argument("unknown graphics component archive format");
}

GraphicsComponentArchiveFormat parseGraphicsComponentArchiveFormat(std::string_view rawValue) {
    // Listed by hand: a new format must be added here too, or its text is rejected.
    for (const auto format : {GraphicsComponentArchiveFormat::tarGzip, GraphicsComponentArchiveFormat::tarZstandard,
                              GraphicsComponentArchiveFormat::tar}) {
        if (toString(format) == rawValue) return format;
    }
    throw std::invalid_argument("unknown graphics component archive format: " + std::string(rawValue));
}

} // namespace kw
