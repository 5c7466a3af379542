#include "Wine/WineRuntimeCapabilityProbe.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/SHA256.hpp"
#include "Wine/WineRuntime.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <system_error>

namespace fs = std::filesystem;

namespace kw {
namespace {

constexpr std::array<std::string_view, 2> d3dMetalLoaderMarkers = {"HALVORN_D3DMETAL_DLL_PATH", "HALVORN_D3DMETAL_EXES"};
constexpr std::array<std::string_view, 2> dxmtLoaderMarkers = {"HALVORN_DXMT_DLL_PATH", "HALVORN_DXMT_EXES"};
constexpr std::string_view mSyncMarker = "WINEMSYNC";
constexpr std::array<std::string_view, 3> eSyncClientMarkers = {"WINEESYNC", "esync_init", "esync_wait"};
constexpr std::array<std::string_view, 2> eSyncServerMarkers = {"WINEESYNC", "esync: up and running."};

template <std::size_t N>
bool containsAll(std::string_view bytes, const std::array<std::string_view, N>& markers) {
    // In order, stopping at the first missing marker.
    for (auto marker : markers)
        if (bytes.find(marker) == std::string_view::npos) return false;
    return true;
}

// Far above any Wine module (ntdll.so and wineserver are a few megabytes even unstripped).
constexpr std::size_t moduleLimitBytes = 64 * 1024 * 1024;

// The whole file behind `path` (links resolved), or none when it is missing, not a regular
// file, larger than moduleLimitBytes, unreadable or empty.
std::optional<std::string> readModule(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(path.lexically_normal(), ec);
    if (ec) return std::nullopt;
    auto status = fs::status(resolved, ec);
    if (ec || !fs::exists(status) || fs::is_directory(status)) return std::nullopt;
    try {
        std::string bytes = readRecordFile(resolved, moduleLimitBytes);
        if (bytes.empty()) return std::nullopt;
        return bytes;
    } catch (const FileError&) {
        return std::nullopt;
    }
}

fs::path probedRuntimeRoot(const fs::path& binDirectory) {
    fs::path bin = binDirectory.lexically_normal();
    if (!bin.has_filename()) bin = bin.parent_path(); // "…/bin/" names the same folder as "…/bin"
    return bin.parent_path();
}

} // namespace

WineRuntimeCapabilityProbe::LegacyESyncPins WineRuntimeCapabilityProbe::legacyESyncPins() {
    // No legacy engine build that ran a saved eSync choice as the standard mode has shipped
    // with this product, so nothing is pinned and a stored eSync choice is judged on the
    // runtime's markers alone.
    return {};
}

bool WineRuntimeCapabilityProbe::preservesLegacyESyncAsStandard(const std::string& clientSHA256,
                                                                 const std::string& serverSHA256) {
    const auto pins = legacyESyncPins();
    auto it = pins.find(clientSHA256);
    return it != pins.end() && it->second.count(serverSHA256) > 0;
}

WineRuntimeCapabilities WineRuntimeCapabilityProbe::inspect(const WineRuntime& runtime) {
    return inspect(runtime, legacyESyncPins());
}

WineRuntimeCapabilities WineRuntimeCapabilityProbe::inspect(const WineRuntime& runtime, const LegacyESyncPins& pins) {
    WineRuntimeCapabilities caps;
    auto client = readModule(probedRuntimeRoot(runtime.binDirectory) / "lib/wine/x86_64-unix/ntdll.so");
    if (!client) return caps;
    const std::string_view ntdll = *client;

    const bool kindWine = runtime.kind == WineRuntime::Kind::wine;
    if (kindWine) {
        caps.supportsD3DMetalLoader = containsAll(ntdll, d3dMetalLoaderMarkers);
        caps.supportsDXMTLoader = containsAll(ntdll, dxmtLoaderMarkers);
    }

    std::optional<std::string> server;
    if (auto binary = runtime.wineserverBinary()) server = readModule(*binary);

    const bool clientMSync = ntdll.find(mSyncMarker) != std::string_view::npos;
    caps.supportsMSync = clientMSync && server && std::string_view(*server).find(mSyncMarker) != std::string_view::npos;

    const bool clientESync = containsAll(ntdll, eSyncClientMarkers);
    if (server) {
        if (clientESync && containsAll(std::string_view(*server), eSyncServerMarkers)) {
            caps.supportsESync = true;
        } else if (!pins.empty()) {
            // Digests are the costly part; only needed when the markers did not settle it.
            auto it = pins.find(sha256::hex(ntdll));
            caps.legacyESyncIsStandard = it != pins.end() && it->second.count(sha256::hex(*server)) > 0;
        }
    }

    caps.wineKindSupportsMSync = kindWine && caps.supportsMSync;
    return caps;
}

} // namespace kw
