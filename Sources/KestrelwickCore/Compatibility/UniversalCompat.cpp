/*
 * Builds a cautious launch profile for a game without a curated one, then refines it from the
 * executables found in the install folder. automaticProfile needs only the app id, title and
 * toolkit flag; applyingDiscoveredRules takes such a profile, scans the folder and hands the list
 * to applyingDiscoveredRulesForTesting, which decides. The decision goes from the largest
 * executable with a graphics hint, to its highest-ranking API, to the first usable stack of that
 * API's ladder, and ends in two routing rules. Scan results are not kept between calls, so a new
 * scan reads the files again.
 */
#include "Compatibility/UniversalCompat.hpp"

#include "Foundation/UnicodeText.hpp"
#include "Foundation/PEImportScanner.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Probe/GraphicsStackLadder.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

namespace kw {

namespace {

namespace fs = std::filesystem;
using API = GraphicsAPIFingerprint::API;

constexpr std::int64_t kKeyboardLayoutAppID = 374320;

constexpr const char* kNoteWithToolkit =
    "Unverified automatic profile. Your imported Apple Game Porting Toolkit handles Direct3D 10/11/12; older "
    "Direct3D 8/9 titles use Wine's built-in renderer automatically. Requested settings remain unverified until a "
    "trusted launch receipt exists.";
constexpr const char* kNoteWithoutToolkit =
    "Unverified automatic profile. Without an imported Apple Game Porting Toolkit, modern Direct3D 11/12 titles have "
    "no strong translation path on this runtime; import GPTK in Settings for the recommended route. Requested "
    "settings remain unverified until a trusted launch receipt exists.";

// Highest first: the API that decides an executable's ladder.
constexpr std::array<API, 8> kDominantAPIPriority{API::direct3D12, API::direct3D11, API::direct3D10, API::direct3D9,
                                                  API::direct3D8,  API::dxgi,       API::vulkan,     API::openGL};

// Largest byte count, then the lower-cased name that sorts first, then the earlier one.
std::optional<UniversalCompat::ScannedExecutable> largestOf(const std::vector<UniversalCompat::ScannedExecutable>& list,
                                                            const std::function<bool(const UniversalCompat::ScannedExecutable&)>& keep) {
    std::optional<UniversalCompat::ScannedExecutable> best;
    std::string bestName;
    for (const auto& candidate : list) {
        if (!keep(candidate)) continue;
        const std::string name = unicode::lowercased(candidate.basename);
        // The name tie-break keeps the choice independent of the order in which the folder was
        // listed: with B.exe and a.exe both at 500 bytes, a.exe wins whichever comes first. Only
        // names that are equal after lower-casing fall back to list order.
        if (!best || candidate.byteCount > best->byteCount ||
            (candidate.byteCount == best->byteCount && name < bestName)) {
            best = candidate;
            bestName = name;
        }
    }
    return best;
}

std::optional<UniversalCompat::ScannedExecutable> primaryGameExecutable(
    const std::vector<UniversalCompat::ScannedExecutable>& list) {
    return largestOf(list, [](const auto& executable) { return !executable.apis.empty(); });
}

// One executable can show several APIs: direct3D9, direct3D11 and dxgi together give direct3D11,
// since the priority list is walked from the top and dxgi counts only when no Direct3D version is
// present.
std::optional<API> dominantAPI(const UniversalCompat::ScannedExecutable& executable) {
    for (const API api : kDominantAPIPriority)
        if (executable.apis.count(api)) return api;
    return std::nullopt;
}

// direct3D8 shares the direct3D9 setting. dxgi alone does not tell which Direct3D version is in
// use, so it stays automatic.
GraphicsAPI schemeAPI(std::optional<API> api) {
    if (!api) return GraphicsAPI::automatic;
    switch (*api) {
    case API::direct3D8:
    case API::direct3D9: return GraphicsAPI::direct3D9;
    case API::direct3D10: return GraphicsAPI::direct3D10;
    case API::direct3D11: return GraphicsAPI::direct3D11;
    case API::direct3D12: return GraphicsAPI::direct3D12;
    case API::dxgi: return GraphicsAPI::automatic;
    case API::vulkan: return GraphicsAPI::vulkan;
    case API::openGL: return GraphicsAPI::openGL;
    }
    return GraphicsAPI::automatic;
}

// The whole file, or none when it cannot be read completely.
std::optional<std::vector<std::uint8_t>> readWhole(const fs::path& file, std::int64_t expectedSize) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) return std::nullopt;
    // The buffer has the size measured earlier, so a file that has shrunk since then fails the
    // read and gives none rather than a partly zeroed image. An empty file gives an empty vector,
    // which is distinct from none.
    std::vector<std::uint8_t> bytes(static_cast<size_t>(expectedSize));
    if (!bytes.empty() && !stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return std::nullopt;
    return bytes;
}

} // namespace

const std::set<std::int64_t>& UniversalCompat::nonGameAppIDs() {
    static const std::set<std::int64_t> ids{228980};
    return ids;
}

const std::set<API>& UniversalCompat::d3dMetalTranslatedAPIs() {
    static const std::set<API> apis{API::direct3D10, API::direct3D11, API::direct3D12};
    return apis;
}

const std::vector<UniversalCompat::DynamicRendererMarker>& UniversalCompat::dynamicRendererMarkers() {
    static const std::vector<DynamicRendererMarker> markers{
        {"d3d10.dll", API::direct3D10}, {"D3D10.dll", API::direct3D10}, {"d3d11.dll", API::direct3D11},
        {"D3D11.dll", API::direct3D11}, {"d3d12.dll", API::direct3D12}, {"D3D12.dll", API::direct3D12},
    };
    return markers;
}

CompatProfile UniversalCompat::automaticProfile(std::int64_t appID, const std::string& title, bool gptkImported) {
    const GraphicsStack stack = gptkImported ? GraphicsStack::d3dMetalUser : GraphicsStack::wineD3D;
    CompatProfile profile;
    profile.steamAppID = appID;
    profile.title = title;
    profile.status = CompatProfile::Status::tweaksRequired;
    // Repeats, as text, the stack also stored in the scheme below.
    // applyingDiscoveredRulesForTesting changes both together; changing just one would make the
    // profile contradict itself.
    profile.graphicsBackend = toString(stack);
    profile.steamClientArgs = CompatProfile::defaultSteamClientArgs();
    if (appID == kKeyboardLayoutAppID) profile.keyboardInputMode = KeyboardInputMode::usPhysical;
    // One list for every automatic profile: a library of thousands keeps it once.
    static const SharedValue<std::vector<SharedText>> withToolkit{SharedText(kNoteWithToolkit)};
    static const SharedValue<std::vector<SharedText>> withoutToolkit{SharedText(kNoteWithoutToolkit)};
    profile.notes = gptkImported ? withToolkit : withoutToolkit;
    profile.compatibilityScheme =
        CompatibilityScheme(GraphicsAPI::automatic, stack, SyncMode::automatic, RuntimePreference::managed,
                            WindowsVersion::windows10, RayTracingMode::disabled, MoltenVKSelection::automatic(), false,
                            false, KeyboardInputMode::currentLayout);
    return profile;
}

bool UniversalCompat::isStackRecommendable(GraphicsStack stack) {
    return isStackRecommendable(stack, [](GraphicsComponentID id) { return GraphicsComponentStore::status(id); });
}

bool UniversalCompat::isStackRecommendable(GraphicsStack stack, const ComponentStatusReader& status) {
    const auto installed = [&](GraphicsComponentID id) { return status(id).isInstalled(); };
    switch (stack) {
    case GraphicsStack::dxmt: return installed(GraphicsComponentID::dxmt);
    case GraphicsStack::dxvk: return installed(GraphicsComponentID::dxvk);
    case GraphicsStack::dxvkMacOS: return installed(GraphicsComponentID::dxvkMacOS);
    case GraphicsStack::vkd3d:
        // All three components have to be installed, and the reads stop at the first missing one:
        // without vkd3dProton the other two statuses are not asked for.
        return installed(GraphicsComponentID::vkd3dProton) && installed(GraphicsComponentID::dxvk) &&
               installed(GraphicsComponentID::dxvkMacOS);
    case GraphicsStack::softwareCEF:
    case GraphicsStack::d3dMetalUser:
    case GraphicsStack::wineD3D:
    case GraphicsStack::moltenVK: return true;
    }
    return true;
}

CompatProfile UniversalCompat::applyingDiscoveredRules(const CompatProfile& profile,
                                                       const std::optional<fs::path>& installRoot, bool gptkImported,
                                                       const StackPredicate& isStackRecommendable) {
    const std::vector<ScannedExecutable> scanned =
        installRoot ? scanInstallRoot(*installRoot, maximumScannedExecutables, maximumScanDepth, maximumScannedFileSize)
                    : std::vector<ScannedExecutable>{};
    const StackPredicate predicate =
        isStackRecommendable ? isStackRecommendable
                             : StackPredicate([](GraphicsStack stack) { return UniversalCompat::isStackRecommendable(stack); });
    return applyingDiscoveredRulesForTesting(profile, scanned, gptkImported, predicate);
}

CompatProfile UniversalCompat::applyingDiscoveredRulesForTesting(const CompatProfile& profile,
                                                                 const std::vector<ScannedExecutable>& scanned,
                                                                 bool gptkImported,
                                                                 const StackPredicate& isStackRecommendable) {
    // A profile without a scheme, or one that already has rules, comes back unchanged. A second
    // pass over a refined profile therefore does nothing, because the first pass added two rules.
    if (!profile.compatibilityScheme || !profile.compatibilityScheme->executableRules.empty()) return profile;
    CompatProfile result = profile;
    CompatibilityScheme& scheme = *result.compatibilityScheme;

    const auto primary = primaryGameExecutable(scanned);
    if (!primary) {
        // The stack drops to wineD3D even when automaticProfile had chosen d3dMetalUser. No rule
        // is added, so a later call can still refine the profile once the game's files are in
        // place.
        scheme.graphicsStack = GraphicsStack::wineD3D;
        result.graphicsBackend = toString(GraphicsStack::wineD3D);
        return result;
    }

    const auto api = dominantAPI(*primary);
    const auto ladder = GraphicsStackLadder::candidates(api, gptkImported);
    GraphicsStack stack = GraphicsStack::wineD3D;
    if (!ladder.empty()) {
        const auto chosen = std::find_if(ladder.begin(), ladder.end(),
                                         [&](GraphicsStack candidate) { return isStackRecommendable(candidate); });
        // When the predicate refuses every candidate, the ladder's first entry is used, so the
        // profile can name a stack that cannot be served at the moment. An empty ladder leaves
        // wineD3D.
        stack = chosen != ladder.end() ? *chosen : ladder.front();
    }

    const GraphicsAPI graphicsAPI = schemeAPI(api);
    const RuntimePreference runtime = defaultRuntimePreference(stack);
    scheme.graphicsAPI = graphicsAPI;
    scheme.graphicsStack = stack;
    scheme.runtime = runtime;
    // The Steam client stays on wineD3D and the managed runtime whatever stack the game gets. The
    // game's rule carries only the file name, without its folder.
    scheme.executableRules = {
        ExecutableRule::routing("steam.exe", LaunchRole::steamClient, GraphicsAPI::automatic, GraphicsStack::wineD3D,
             RuntimePreference::managed),
        ExecutableRule::routing(primary->basename, LaunchRole::game, graphicsAPI, stack, runtime),
    };
    result.graphicsBackend = toString(stack);
    return result;
}

std::vector<UniversalCompat::ScannedExecutable> UniversalCompat::scanInstallRoot(const fs::path& installRoot,
                                                                                 int maximumExecutables,
                                                                                 int maximumDepth,
                                                                                 std::int64_t maximumFileSize) {
    std::vector<ScannedExecutable> result;
    // Needed before the loop because the cap is tested after an entry is added: a limit of 0 would
    // otherwise still return one executable.
    if (maximumExecutables <= 0) return result;
    std::error_code ec;
    fs::recursive_directory_iterator it(installRoot, fs::directory_options::skip_permission_denied, ec);
    if (ec) return result;

    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break; // the listing cannot go on; keep what was found
        const fs::directory_entry& entry = *it;
        const fs::path& path = entry.path();
        const std::string name = path.filename().string();
        // depth() is 0 for the install folder's own children, so one is added to match
        // maximumDepth. With a limit of 6, a folder at depth 6 is still opened, but its entries
        // count as 7 and are skipped.
        const int depth = it.depth() + 1;
        if (depth > maximumDepth || name.starts_with(".")) {
            // Keeps the walk out of a hidden or too deep folder; continue alone would skip the
            // folder's own entry but still list its contents.
            it.disable_recursion_pending();
            continue;
        }
        if (unicode::lowercased(path.extension().string()) != ".exe") continue;

        // Links are not followed: only regular files are read.
        std::error_code statusError;
        const auto status = entry.symlink_status(statusError);
        if (statusError || !fs::is_regular_file(status)) continue;
        const auto size = entry.file_size(statusError);
        if (statusError || static_cast<std::int64_t>(size) > maximumFileSize) continue;

        const auto bytes = readWhole(path, static_cast<std::int64_t>(size));
        if (!bytes) continue;

        std::set<API> apis;
        try {
            const auto scan = PEImportScanner::scan(std::span<const std::uint8_t>(*bytes));
            for (const auto& hint : scan.graphicsFingerprint().hints) apis.insert(hint.api);
        } catch (const std::exception&) {
            // A damaged image keeps only its run-time renderer hints.
        }
        // Markers are added to the import hints rather than replacing them: a file that imports
        // direct3D9 and names d3d11.dll ends up with both, and dominantAPI then picks direct3D11.
        apis.merge(dynamicGraphicsHints(*bytes));
        result.push_back(ScannedExecutable{name, static_cast<std::int64_t>(size), std::move(apis)});
        // Only files that were read completely count towards the limit; oversized or unreadable
        // ones do not use it up.
        if (static_cast<int>(result.size()) >= maximumExecutables) break;
    }
    return result;
}

std::set<API> UniversalCompat::dynamicGraphicsHints(std::span<const std::uint8_t> data) {
    const std::string_view haystack(reinterpret_cast<const char*>(data.data()), data.size());
    std::set<API> found;
    for (const auto& marker : dynamicRendererMarkers()) {
        if (found.count(marker.api)) continue;
        if (haystack.find(marker.bytes) != std::string_view::npos) found.insert(marker.api);
    }
    return found;
}

std::vector<ExecutableRule> UniversalCompat::d3dMetalRules(const std::vector<ScannedExecutable>& scanned) {
    const auto& translated = d3dMetalTranslatedAPIs();
    // The API filter comes before the size comparison, and it is narrower than the one in
    // primaryGameExecutable: given a 90 MB direct3D9 file and a 40 MB direct3D12 file, this picks
    // the 40 MB one, while primaryGameExecutable picks the 90 MB one.
    const auto chosen = largestOf(scanned, [&](const ScannedExecutable& executable) {
        return std::any_of(executable.apis.begin(), executable.apis.end(),
                           [&](API api) { return translated.count(api) > 0; });
    });
    if (!chosen) return {};
    return {ExecutableRule::routing(chosen->basename, LaunchRole::game, GraphicsAPI::automatic,
                                    GraphicsStack::d3dMetalUser, RuntimePreference::managed)};
}

} // namespace kw
