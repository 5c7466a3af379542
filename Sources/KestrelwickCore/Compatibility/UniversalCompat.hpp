#pragma once

#include "Compatibility/CompatProfile.hpp"
#include "Compatibility/CompatibilityScheme.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Foundation/GraphicsAPIFingerprint.hpp"
#include "GraphicsComponents/GraphicsComponentID.hpp"
#include "GraphicsComponents/GraphicsComponentReceipt.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// Automatic profiles for games without a curated one: a conservative profile from the app id
// and title, then a bounded scan of the installed executables that picks the likely game, its
// graphics API and the first stack of that API's ladder that can be served now. Every result is
// marked unverified. Nothing here throws; the scan only reads files and runs on the caller's
// thread.
namespace UniversalCompat {

using API = GraphicsAPIFingerprint::API;
using StackPredicate = std::function<bool(GraphicsStack)>;
using ComponentStatusReader = std::function<GraphicsComponentStatus(GraphicsComponentID)>;

// Steam app ids of tools, not games: no library profile is built for them.
const std::set<std::int64_t>& nonGameAppIDs();

// The APIs Apple's D3DMetal translates.
const std::set<API>& d3dMetalTranslatedAPIs();

// A byte string that reveals an API when an executable loads its renderer by name at run time.
struct DynamicRendererMarker {
    std::string_view bytes;
    API api;
};
const std::vector<DynamicRendererMarker>& dynamicRendererMarkers();

// Bounds of the scan made when a profile is built.
inline constexpr int maximumScannedExecutables = 48;
inline constexpr int maximumScanDepth = 6;                       // 1 = the install folder's children
inline constexpr std::int64_t maximumScannedFileSize = 536'870'912; // 512 MiB

struct ScannedExecutable {
    std::string basename;  // the file's name as found on disk
    std::int64_t byteCount = 0;
    std::set<API> apis;    // import hints and run-time renderer markers; may be empty

    bool operator==(const ScannedExecutable&) const = default;
};

// The unverified automatic profile (tweaks-required, a typed scheme on "d3dmetal-user" when the
// user's toolkit is imported, else "wined3d"). Pure.
CompatProfile automaticProfile(std::int64_t appID, const std::string& title, bool gptkImported);

// Whether a stack can be served now: the components it needs are installed (status read through
// the graphics component store, each under its install lock). Stacks without components: true.
bool isStackRecommendable(GraphicsStack stack);
// The same with the component status read through `status` (read in the order the stack needs).
bool isStackRecommendable(GraphicsStack stack, const ComponentStatusReader& status);

// The profile with rules discovered from the installed game. No folder: no scan (and the
// conservative "wined3d" result). A curated scheme's own rules always win. An empty predicate
// means isStackRecommendable(GraphicsStack).
CompatProfile applyingDiscoveredRules(const CompatProfile& profile, const std::optional<std::filesystem::path>& installRoot,
                                      bool gptkImported, const StackPredicate& isStackRecommendable = {});

// The same decision on an already scanned list; pure apart from the predicate.
CompatProfile applyingDiscoveredRulesForTesting(const CompatProfile& profile, const std::vector<ScannedExecutable>& scanned,
                                                bool gptkImported, const StackPredicate& isStackRecommendable);

// The ".exe" files below `installRoot` (hidden entries skipped, at most `maximumExecutables`
// read, nothing deeper than `maximumDepth`, no file above `maximumFileSize` bytes). Unreadable
// folders, files and PE images are skipped silently; an executable without hints still counts.
std::vector<ScannedExecutable> scanInstallRoot(const std::filesystem::path& installRoot, int maximumExecutables,
                                               int maximumDepth, std::int64_t maximumFileSize);

// The APIs whose renderer names appear in the bytes (exact ASCII, no UTF-16).
std::set<API> dynamicGraphicsHints(std::span<const std::uint8_t> data);

// At most one "game" rule routing the largest D3DMetal-capable executable to "d3dmetal-user".
std::vector<ExecutableRule> d3dMetalRules(const std::vector<ScannedExecutable>& scanned);

} // namespace UniversalCompat

} // namespace kw
