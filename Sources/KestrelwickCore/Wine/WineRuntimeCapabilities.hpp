#pragma once

namespace kw {

// What a runtime's Unix ntdll and wineserver were found to support. All false for a runtime
// whose ntdll cannot be read.
struct WineRuntimeCapabilities {
    bool supportsD3DMetalLoader = false; // kind wine, ntdll carries both D3DMetal loader markers
    bool supportsDXMTLoader = false;     // kind wine, ntdll carries both DXMT loader markers
    bool wineKindSupportsMSync = false;  // kind wine and supportsMSync
    bool supportsMSync = false;          // ntdll and wineserver both carry "WINEMSYNC"
    bool supportsESync = false;          // ntdll and wineserver carry every eSync marker
    bool legacyESyncIsStandard = false;  // a pinned legacy build where a saved eSync ran as standard

    bool operator==(const WineRuntimeCapabilities&) const = default;
};

} // namespace kw
