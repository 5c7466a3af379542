#pragma once

#include "Values/LaunchVocabulary.hpp"
#include "GraphicsComponents/GraphicsComponentReceipt.hpp"
#include "Wine/WineRuntime.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// Renderer rules that depend on exactly which builds are installed: the DXVK/MoltenVK pair that
// must be refused, and DXMT as the default for Direct3D 10/11 games on the pinned engine builds.
namespace GraphicsRendererCompatibility {

// One file of a pinned release, recognised by its path, size and digest.
struct ProbeFile {
    std::string relativePath;
    std::int64_t byteCount = 0;
    std::string sha256;
};

// The pinned values the rules compare with. pinned() gives the program's own; tests hand in others.
struct Pins {
    std::string dxvkVersion;
    std::string dxvkArchiveSHA256;
    ProbeFile dxvkProbe;
    std::string moltenVKVersion;
    std::string moltenVKArchiveSHA256;
    ProbeFile moltenVKProbe;
    std::vector<std::string> engineNTDLLSHA256;      // lib/wine/x86_64-unix/ntdll.so of the pinned engines
    std::vector<std::string> engineWineserverSHA256; // bin/wineserver of the same engines
};

// The archive digests and the first engine come from the component store's pinned manifests, so
// they cannot drift apart from them.
const Pins& pinned();

// The reason the pair is refused for the stack ("dxvk" and "vkd3d" only), or none. Pure.
std::optional<std::string> incompatibilityReason(GraphicsStack stack, const GraphicsComponentReceipt& dxvk,
                                                 const GraphicsComponentReceipt& moltenVK, const Pins& pins = pinned());

// The same for the installed DXVK and MoltenVK (each status read holds the store's lock alone).
std::optional<std::string> installedIncompatibilityReason(GraphicsStack stack, const MoltenVKSelection& moltenVK,
                                                          const Pins& pins = pinned());

// Throws GraphicsStackSessionPlanError::incompatibleRenderer with the reason.
void validateInstalledSelection(GraphicsStack stack, const MoltenVKSelection& moltenVK, const Pins& pins = pinned());

// "dxmt" instead of a default "dxvk" for a Direct3D 10/11 game on a pinned plain-Wine engine;
// otherwise `previous`. Hashes two engine files on every call (blocking). Never fails.
GraphicsStack managedDefault(GraphicsAPI api, GraphicsStack previous, const std::optional<WineRuntime>& runtime,
                             const Pins& pins = pinned());

} // namespace GraphicsRendererCompatibility

} // namespace kw
