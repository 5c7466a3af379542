/*
 * Ties a bottle to the Wine engine it runs on and judges whether that engine can serve a requested
 * graphics backend. Live sessions are recognised by a marker in the prefix together with the
 * running wineserver. The runtime recorded in the bottle's metadata is compared with the selected
 * one, and a guard repeats that comparison later. Backend checks look at the files and components
 * a backend needs and refuse by throwing SwitchError. Hashed receipts prove that the WineD3D
 * baseline belongs to the current runtime; an unreadable record counts as an absent one.
 */
#include "Steam/EngineSwitcher.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/DecodingError.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/JSONCoding.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Bottles/WineRuntimeProvenanceVerifier.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/SHA256.hpp"
#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "GraphicsActivation/WineD3DBaselineMigrationReceipt.hpp"
#include "GraphicsComponents/GPTKDetector.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "GraphicsComponents/UserD3DMetalRoute.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Launchers/LibraryMetadataReader.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Steam/BottleProcessScan.hpp"
#include "Wine/WineRuntimeCapabilityProbe.hpp"

#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;

EngineSwitcher::SwitchError::SwitchError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}

EngineSwitcher::SwitchError EngineSwitcher::SwitchError::gptkRequiredButMissing(const std::string& title) {
    SwitchError error(Kind::gptkRequiredButMissing,
                      title + " needs Apple's Game Porting Toolkit for its graphics. Install it yourself from Apple's "
                              "Developer site, then try again.");
    error.title_ = title;
    return error;
}

EngineSwitcher::SwitchError EngineSwitcher::SwitchError::backendUnavailable(const std::string& title,
                                                                            const std::string& backend,
                                                                            const std::string& detail) {
    SwitchError error(Kind::backendUnavailable, title + " requested " + backend +
                                                    ", but Halvorn could not activate that exact graphics stack. " +
                                                    detail);
    // The parts are kept beside the joined sentence so that backendUnavailableReason can return
    // the detail alone, without the title and backend around it.
    error.title_ = title;
    error.backend_ = backend;
    error.detail_ = detail;
    return error;
}

namespace {

// Small records of the bottle and the engine are read whole, but never without a limit.
constexpr std::uintmax_t recordLimit = 16ull * 1024 * 1024;

// An Error from the read becomes none, so callers cannot tell why a record could not be had and
// treat each cause as an absent record.
std::optional<std::string> readSmall(const fs::path& file) {
    try {
        return LibraryMetadataReader::data(file, recordLimit);
    } catch (const Error&) {
        return std::nullopt;
    }
}

// Standardised, then every link resolved.
std::string canonicalPath(const fs::path& path) {
    std::error_code ec;
    const fs::path normal = path.lexically_normal();
    // weakly_canonical accepts a path whose tail does not exist. If it still fails, for example on
    // a loop of links, the lexical form is used, so a comparison gets a string in either case.
    const fs::path resolved = fs::weakly_canonical(normal, ec);
    return (ec ? normal : resolved).lexically_normal().string();
}

std::optional<BottleMetadata> metadata(const Bottle& bottle) {
    const auto text = readSmall(bottle.metadataURL());
    if (!text) return std::nullopt;
    try {
        return BottleMetadata::decode(*text);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

// A recorded migration time is the sole sign of a rebind. Missing or undecodable metadata reads as
// not rebound, so the two rebind checks at the end of the file then answer false.
bool isRebound(const Bottle& bottle) {
    const auto record = metadata(bottle);
    return record && record->runtimeMigratedAt.has_value();
}

fs::path runtimeRoot(const WineRuntime& runtime) { return fs::path(standardized(runtime.binDirectory.parent_path())); }

// Names must be lower case, because migrationRuntimeBuiltinSource lowers the path before it
// searches here. Baseline entries for other modules are skipped by the receipt match. Adding a
// name therefore makes existing receipts fail for bottles whose baseline lists that module.
constexpr std::array<const char*, 7> rebasedModules = {"d3d8.dll",  "d3d9.dll",      "d3d10core.dll", "d3d11.dll",
                                                        "d3d12.dll", "d3d12core.dll", "dxgi.dll"};

} // namespace

// --- Session marker and runtime binding -----------------------------------------------------

std::optional<EngineSwitcher::SessionEnvironmentMarker> EngineSwitcher::SessionEnvironmentMarker::decode(std::string_view text) {
    // With exceptions switched off, malformed text comes back as a discarded value, so a damaged
    // marker leads to none and not to a throw.
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    const auto fingerprint = json.find("fingerprint");
    const auto pid = json.find("wineserverPID");
    if (fingerprint == json.end() || !fingerprint->is_string() || pid == json.end() || !pid->is_number_integer())
        return std::nullopt;
    const auto value = pid->get<int64_t>();
    // The unsigned test is needed because a huge unsigned value wraps when read as int64_t:
    // 18446744073709551615 turns into -1 and would pass the range test below.
    if (pid->is_number_unsigned() && pid->get<uint64_t>() > static_cast<uint64_t>(INT32_MAX)) return std::nullopt;
    if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
    SessionEnvironmentMarker marker{fingerprint->get<std::string>(), static_cast<int32_t>(value), std::nullopt};
    // An absent or null mode is accepted and stays empty, but a mode that is present and unknown
    // rejects the whole marker, fingerprint included.
    if (const auto mode = json.find("synchronization"); mode != json.end() && !mode->is_null()) {
        if (!mode->is_string()) return std::nullopt;
        marker.synchronization = tryParse<SyncMode>(mode->get<std::string>());
        if (!marker.synchronization) return std::nullopt;
    }
    return marker;
}

// Joins sorted KEY=value lines, puts the two identities last and hashes the text, so the order in
// which the map was filled has no effect. With B=2 and A=1 and no identities, the hashed text is
// A=1, a newline, then B=2. Changing the order or the labels changes the fingerprint, and markers
// already written stop matching.
std::string EngineSwitcher::sessionEnvironmentFingerprint(const std::map<std::string, std::string>& environment,
                                                          const std::optional<std::string>& graphicsSessionIdentity,
                                                          const std::optional<std::string>& synchronizationIdentity) {
    // The literal word replaces a hash when there is nothing to describe. An identity that is
    // given but empty still counts as present and is hashed.
    if (environment.empty() && !graphicsSessionIdentity && !synchronizationIdentity) return "none";
    std::vector<std::string> lines;
    for (const auto& [key, value] : environment) lines.push_back(key + "=" + value); // a map is sorted by key
    if (graphicsSessionIdentity) lines.push_back("HALVORN_GRAPHICS_SESSION=" + *graphicsSessionIdentity);
    if (synchronizationIdentity) lines.push_back("HALVORN_SYNC_SESSION=" + *synchronizationIdentity);
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return sha256::hex(text);
}

// Writes the fields that SessionEnvironmentMarker::decode reads back. The mode is left out when
// there is none, which decode accepts, and the ordered type keeps the keys in the order they are
// set here.
std::optional<std::string> EngineSwitcher::sessionMarkerString(const std::string& fingerprint, int32_t wineserverPID,
                                                               std::optional<SyncMode> synchronization) {
    nlohmann::ordered_json json;
    json["fingerprint"] = fingerprint;
    json["wineserverPID"] = wineserverPID;
    if (synchronization) json["synchronization"] = toString(*synchronization);
    try {
        return json.dump();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt; // a fingerprint that is not UTF-8
    }
}

// Fingerprint and process must both agree: a marker that names another wineserver PID fails even
// when its environment was identical. Without a running wineserver there is no match.
bool EngineSwitcher::sessionMarkerMatches(const std::optional<std::string>& markerText, const std::string& fingerprint,
                                          std::optional<int32_t> wineserverPID) {
    if (!markerText || !wineserverPID) return false;
    const auto marker = SessionEnvironmentMarker::decode(*markerText);
    return marker && marker->fingerprint == fingerprint && marker->wineserverPID == *wineserverPID;
}

std::optional<int32_t> EngineSwitcher::activeWineserverPID(const WineRuntime& runtime, const Bottle& bottle) {
    return activeWineserverPID(runtime, bottle, ProcessFacts::system());
}

std::optional<int32_t> EngineSwitcher::activeWineserverPID(const WineRuntime& runtime, const Bottle& bottle,
                                                           ProcessFacts& facts) {
    if (const auto session = LauncherUninstallActivity::wineSession(bottle, runtime, facts)) return session->pid;
    return std::nullopt;
}

std::optional<SyncMode> EngineSwitcher::activeSessionSynchronization(const Bottle& bottle, const WineRuntime& runtime) {
    return activeSessionSynchronization(bottle, runtime, ProcessFacts::system());
}

std::optional<SyncMode> EngineSwitcher::activeSessionSynchronization(const Bottle& bottle, const WineRuntime& runtime,
                                                                     ProcessFacts& facts) {
    const auto text = readSmall(bottle.prefix / sessionMarkerFileName);
    if (!text) return std::nullopt;
    const auto marker = SessionEnvironmentMarker::decode(*text);
    if (!marker) return std::nullopt;
    const auto pid = activeWineserverPID(runtime, bottle, facts);
    // The marker file can outlive its wineserver, so its mode counts only while the PID it names
    // is the one now found for the bottle. The result can still be none for a live session,
    // because a marker without a mode is valid.
    if (!pid || *pid != marker->wineserverPID) return std::nullopt;
    return marker->synchronization;
}

bool EngineSwitcher::isSteamInteractive(const Bottle& bottle) { return isSteamInteractive(bottle, ProcessFacts::system()); }

bool EngineSwitcher::isSteamInteractive(const Bottle& bottle, ProcessFacts& facts) {
    return hasBottleProcess(bottle, facts, [](std::string_view name) {
        return name.find("steamwebhelper") != std::string_view::npos;
    });
}

std::string EngineSwitcher::tag(const WineRuntime& runtime) { return toString(runtime.kind) + "@" + runtime.wineBinary.string(); }

// Resolves both binaries to canonical paths so that two spellings of one engine compare equal. A
// runtime without a wineserver path has no binding at all, and the comparisons below then treat it
// as not matching.
std::optional<EngineSwitcher::CanonicalRuntimeBinding> EngineSwitcher::canonicalRuntimeBinding(const WineRuntime& runtime) {
    const auto server = runtime.wineserverBinary();
    if (!server) return std::nullopt;
    return CanonicalRuntimeBinding{canonicalPath(runtime.wineBinary), canonicalPath(*server)};
}

// Starts from the wine path stored in the bottle's metadata, not from a running session. That path
// must still lead to an executable file, so a bottle whose engine has been removed has no recorded
// binding.
std::optional<EngineSwitcher::CanonicalRuntimeBinding> EngineSwitcher::recordedRuntimeBinding(const Bottle& bottle) {
    const auto record = metadata(bottle);
    if (!record) return std::nullopt;
    const fs::path wine(record->runtimeBin);
    if (wine.empty() || !isExecutableFile(wine)) return std::nullopt;
    return canonicalRuntimeBinding(BottleManager::runtime(wine));
}

bool EngineSwitcher::selectedRuntimeIsBottleBinding(const WineRuntime& runtime, const Bottle& bottle) {
    const auto recorded = recordedRuntimeBinding(bottle);
    const auto selected = canonicalRuntimeBinding(runtime);
    // Both bindings must exist before they are compared; two missing ones do not count as equal.
    return recorded && selected && *recorded == *selected;
}

// Checks the binding at once and returns a guard that repeats the check when called, so a change
// made between preparation and commit is caught. The guard copies the runtime, the expected paths
// and the strings, so it may outlive this call's arguments. The bottle is passed in anew, and its
// metadata is read again on each call.
EngineSwitcher::BindingGuard EngineSwitcher::runtimeMutationCommitGuard(const WineRuntime& runtime, const Bottle& bottle,
                                                                        const std::string& title,
                                                                        const std::string& backend) {
    const auto expected = canonicalRuntimeBinding(runtime);
    const auto recorded = recordedRuntimeBinding(bottle);
    if (!expected || !recorded || *expected != *recorded)
        throw SwitchError::backendUnavailable(
            title, backend,
            "The bottle's recorded Wine/wineserver binding changed before graphics preparation. Nothing was modified "
            "or launched.");
    return [runtime, expected = *expected, title, backend](const Bottle& target) {
        // The runtime is resolved again as well, because a link in its path could have been
        // pointed at another engine while the bottle's record stayed the same.
        const auto current = canonicalRuntimeBinding(runtime);
        const auto found = recordedRuntimeBinding(target);
        if (current && found && *current == expected && *found == expected) return;
        const auto shown = found ? found : current;
        const std::string wine = shown ? shown->wine : "(unavailable)";
        const std::string server = shown ? shown->wineserver : "(unavailable)";
        throw SwitchError::backendUnavailable(title, backend,
                                              "The bottle's runtime binding changed during graphics preparation (Wine: "
                                              "expected " + expected.wine + ", found " + wine +
                                                  "; wineserver: expected " + expected.wineserver + ", found " +
                                                  server + "). Nothing was launched.");
    };
}

// --- Backend availability -------------------------------------------------------------------

bool EngineSwitcher::hasExecutableWineserver(const WineRuntime& runtime) {
    const auto server = runtime.wineserverBinary();
    return server && isExecutableFile(*server);
}

// canonical fails on a path that does not exist, so an absent file and a link whose target is gone
// both give false, as does a file of zero length. An empty list gives true.
bool EngineSwitcher::hasNonEmptyRuntimeFiles(const WineRuntime& runtime, const std::vector<std::string>& relativePaths) {
    const fs::path root = runtime.binDirectory.parent_path();
    for (const auto& relative : relativePaths) {
        std::error_code ec;
        const fs::path resolved = fs::canonical(root / relative, ec);
        // On failure file_size returns the largest value and not zero, so ec has to be tested
        // again after the call.
        if (ec || fs::file_size(resolved, ec) == 0 || ec) return false;
    }
    return true;
}

namespace {

// These lists are relative to the parent of binDirectory, where hasNonEmptyRuntimeFiles joins
// them. Just the 64-bit modules are asked for.
const std::vector<std::string> wined3dFiles = {"lib/wine/x86_64-windows/d3d10core.dll", "lib/wine/x86_64-windows/d3d11.dll",
                                               "lib/wine/x86_64-windows/dxgi.dll"};
const std::vector<std::string> vulkanBridge = {"lib/wine/x86_64-windows/winevulkan.dll"};
const std::vector<std::string> builtinMoltenVK = {"lib/libMoltenVK.dylib"};

} // namespace

// Looks at the engine's own files alone. The moltenvk branch of validateBackendAvailable also
// accepts a separately installed component, so false here does not rule that backend out.
bool EngineSwitcher::bundledMoltenVKAvailable(const WineRuntime& runtime) {
    return hasExecutableWineserver(runtime) && hasNonEmptyRuntimeFiles(runtime, vulkanBridge) &&
           hasNonEmptyRuntimeFiles(runtime, builtinMoltenVK);
}

std::optional<WineRuntime> EngineSwitcher::gptkRuntime() {
    const auto installation = GPTKDetector::detectEngineCapable();
    if (!installation || !installation->wineBinary) return std::nullopt;
    WineRuntime runtime;
    runtime.kind = WineRuntime::Kind::gptk;
    // The parent of the wine binary becomes binDirectory, and the file checks in turn look for
    // lib/ beside that folder.
    runtime.binDirectory = installation->wineBinary->parent_path();
    runtime.wineBinary = *installation->wineBinary;
    return runtime;
}

// Demands the same wineserver and module files as the wined3d branch of validateBackendAvailable,
// so a runtime returned from here passes that branch for as long as its files stay in place.
std::optional<WineRuntime> EngineSwitcher::wined3dRuntime() {
    const auto runtime = WineRuntime::runtime(KWPaths::runtime() / "wined3d-sik10" / "wswine.bundle" / "bin",
                                              WineRuntime::Kind::crossover);
    if (!runtime || !hasExecutableWineserver(*runtime) || !hasNonEmptyRuntimeFiles(*runtime, wined3dFiles))
        return std::nullopt;
    return runtime;
}

void EngineSwitcher::validateBackendAvailable(const std::string& backend, const std::string& title,
                                              const WineRuntime& managedRuntime) {
    // The default resolver plans with automatic MoltenVK selection, ignores the runtime and hands
    // back just the library paths. The overload it calls takes the resolver as an argument, so the
    // same checks can run against another source of plans.
    validateBackendAvailable(backend, title, managedRuntime, [](GraphicsStack stack, const WineRuntime&) {
        return GraphicsStackSessionPlan::resolve(stack, MoltenVKSelection::automatic(), {}).trustedLibraryPaths;
    });
}

std::optional<std::string> EngineSwitcher::backendUnavailableReason(GraphicsStack stack, const WineRuntime& runtime) {
    try {
        validateBackendAvailable(toString(stack), "This game", runtime);
        return std::nullopt;
    } catch (const SwitchError& error) {
        return error.detail().empty() ? error.description() : error.detail();
    } catch (const Error& error) {
        return error.description();
    }
}

std::string EngineSwitcher::dxmtPathMismatch(const std::string& component) {
    return GraphicsStackSessionPlanError::componentInvalid(
               component, "the trusted Unix library path does not match the verified installed payload")
        .description();
}

// Tries the known backend names in turn, each with its own requirements; success is a return
// without a throw. Where a plan is resolved, the wineserver is tested first, so a missing one is
// reported as such and not as a plan failure. Names are matched exactly, so DXVK in capitals is
// refused as unknown.
void EngineSwitcher::validateBackendAvailable(const std::string& backend, const std::string& title,
                                              const WineRuntime& runtime, const SessionPlanResolver& resolvePlan) {
    const auto refuse = [&](const std::string& label, const std::string& detail) {
        throw SwitchError::backendUnavailable(title, label, detail);
    };
    // A plan that cannot be resolved is refused with its own sentence as the detail.
    const auto resolved = [&](GraphicsStack stack, const std::string& label) -> std::vector<fs::path> {
        try {
            return resolvePlan(stack, runtime);
        } catch (const Error& error) {
            refuse(label, error.description());
        }
        // Not reached, because refuse always throws; the compiler cannot be relied on to see that
        // through the lambda.
        return {};
    };

    if (backend == "software-cef") {
        bool passes = false;
        if (hasExecutableWineserver(runtime)) {
            const auto classification = WineRuntimeProvenanceVerifier::classify(runtime);
            // Lineage, eligibility and the presence of a receipt must all hold before its file
            // list is read. The list must then name both binaries, so a receipt that covers just
            // one of them is refused.
            if (classification.lineage == WineRuntimeLineage::upstreamWineHQ &&
                classification.isEligibleForPublicSelection() && classification.receipt) {
                std::set<std::string> files;
                for (const auto& file : classification.receipt->files) files.insert(file.relativePath);
                passes = files.count("bin/wine") && files.count("bin/wineserver");
            }
        }
        if (!passes)
            refuse("Software CEF",
                   "This internal Steam route requires a receipt-verified upstream WineHQ 11 wine/wineserver pair.");
    } else if (backend == "dxmt") {
        if (!hasExecutableWineserver(runtime)) refuse("DXMT", "The selected managed Wine runtime has no executable wineserver.");
        const auto paths = resolved(GraphicsStack::dxmt, "DXMT");
        const auto& manifest = GraphicsComponentStore::manifest(GraphicsComponentID::dxmt);
        const fs::path expected = KWPaths::appSupport() / "Runtime" / "Components" / "dxmt" / manifest.version /
                                  "payload" / ("v" + manifest.version) / "x86_64-unix";
        // The plan must hold this one path and nothing else: an empty list or an extra entry is
        // refused just like a wrong path. For a manifest version 1.2 the expected path ends in
        // dxmt/1.2/payload/v1.2/x86_64-unix.
        if (paths != std::vector<fs::path>{expected})
            refuse("DXMT", dxmtPathMismatch(manifest.displayName));
    } else if (backend == "moltenvk") {
        bool installed = false;
        {
            // The install lock covers the status query alone; the inner scope releases it before
            // the file checks below.
            const std::lock_guard lock(GraphicsComponentStore::installLock());
            installed = GraphicsComponentStore::statusUnlocked(GraphicsComponentID::moltenVK).isInstalled();
        }
        if (!hasExecutableWineserver(runtime) || !hasNonEmptyRuntimeFiles(runtime, vulkanBridge) ||
            !(installed || hasNonEmptyRuntimeFiles(runtime, builtinMoltenVK)))
            refuse("MoltenVK", "The managed runtime is missing Wine Vulkan, or neither its built-in nor the verified "
                               "installed MoltenVK bridge is available.");
    } else if (backend == "d3dmetal-user") {
        if (!hasExecutableWineserver(runtime)) refuse("D3DMetal", "The selected Wine 11 runtime has no executable wineserver.");
        if (!WineRuntimeCapabilityProbe::inspect(runtime).supportsD3DMetalLoader)
            refuse("D3DMetal", "The selected Wine runtime does not contain Halvorn's public per-executable D3DMetal "
                               "loader patch. A GPTK import alone cannot route its builtin modules safely.");
        // The route is resolved for its errors and the result is dropped. The loader test comes
        // before it, because a usable import is no help in a runtime that cannot route it.
        try {
            (void)UserD3DMetalRoute::resolve({"HalvornGraphicsProbe.exe"});
        } catch (const Error& error) {
            refuse("D3DMetal", error.description());
        }
    } else if (backend == "wined3d") {
        if (!hasExecutableWineserver(runtime) || !hasNonEmptyRuntimeFiles(runtime, wined3dFiles))
            refuse("WineD3D", "The selected managed Wine runtime is missing its built-in WineD3D components.");
    } else if (backend == "dxvk" || backend == "dxvk-macos" || backend == "vkd3d") {
        const std::string label = asciiUppercased(backend);
        if (!hasExecutableWineserver(runtime) || !hasNonEmptyRuntimeFiles(runtime, vulkanBridge))
            refuse(label, "The managed Wine runtime is missing its Vulkan bridge.");
        // The last arm can stand for vkd3d because the enclosing condition admits just three
        // names; a fourth name added there would end up as vkd3d here. The plan is then resolved
        // to bring out its errors, and its paths are not used.
        const GraphicsStack stack = backend == "dxvk"         ? GraphicsStack::dxvk
                                    : backend == "dxvk-macos" ? GraphicsStack::dxvkMacOS
                                                              : GraphicsStack::vkd3d;
        (void)resolved(stack, label);
    } else {
        refuse(backend, "The compatibility profile contains an unknown backend.");
    }
}

// Accepts the two runtimes as one engine when their kinds agree and either their paths or the
// contents of both binaries match. Equal paths skip the hashing, while a copy in another folder
// passes if its wine and wineserver have the same digests. On that digest route a missing
// wineserver path or an unreadable file counts as a mismatch.
void EngineSwitcher::validateSplitRuntimeCompatibility(const WineRuntime& sessionRuntime, const WineRuntime& gameRuntime,
                                                       const std::string& title) {
    const auto sameEngine = [&] {
        if (sessionRuntime.kind != gameRuntime.kind) return false;
        if (sessionRuntime.binDirectory == gameRuntime.binDirectory && sessionRuntime.wineBinary == gameRuntime.wineBinary)
            return true;
        const auto sessionServer = sessionRuntime.wineserverBinary();
        const auto gameServer = gameRuntime.wineserverBinary();
        if (!sessionServer || !gameServer) return false;
        try {
            return sha256::hexOfFile(sessionRuntime.wineBinary) == sha256::hexOfFile(gameRuntime.wineBinary) &&
                   sha256::hexOfFile(*sessionServer) == sha256::hexOfFile(*gameServer);
        } catch (const Error&) {
            return false;
        }
    };
    if (!sameEngine())
        throw SwitchError::backendUnavailable(title, "split runtime",
                                              "The game runtime does not match the live Wine/wineserver protocol and "
                                              "sync family.");
}

// --- Bound WineD3D baseline proof -----------------------------------------------------------

bool EngineSwitcher::isResolvedURL(const fs::path& url, const fs::path& root) {
    const std::string path = canonicalPath(url);
    std::string base = canonicalPath(root);
    if (path == base) return true;
    if (base.empty() || base.back() != '/') base += '/';
    return path.size() > base.size() && path.compare(0, base.size(), base) == 0;
}

bool EngineSwitcher::isRealFile(const fs::path& url, const fs::path& root, bool folder) {
    std::error_code ec;
    // symlink_status describes the entry itself, so a link is refused even if it leads to a file
    // of the right type. Links higher up the path are followed by isResolvedURL, which refuses
    // those that lead out of root.
    const auto status = fs::symlink_status(url, ec);
    if (ec) return false;
    const bool kind = folder ? status.type() == fs::file_type::directory : status.type() == fs::file_type::regular;
    return kind && isResolvedURL(url, root);
}

// Maps a path in the bottle to the runtime module that supplies it.
// drive_c\Windows\System32\DXGI.dll gives the destination drive_c/windows/system32/dxgi.dll and
// the source lib/wine/x86_64-windows/dxgi.dll, while syswow64 takes its modules from i386-windows.
// The returned destination is in normal form and can differ from the input, so a caller can
// compare the two to insist on that form.
std::optional<EngineSwitcher::BuiltinSource> EngineSwitcher::migrationRuntimeBuiltinSource(std::string_view destination,
                                                                                            const fs::path& runtimeRoot) {
    std::string text = asciiLowercased(std::string(destination));
    std::replace(text.begin(), text.end(), '\\', '/');
    std::string folder, runtimeFolder;
    if (text.rfind("drive_c/windows/system32/", 0) == 0) {
        folder = "system32";
        runtimeFolder = "x86_64-windows";
    } else if (text.rfind("drive_c/windows/syswow64/", 0) == 0) {
        folder = "syswow64";
        runtimeFolder = "i386-windows";
    } else {
        return std::nullopt;
    }
    // Both prefixes are 25 characters long, 8 for drive_c/, 8 for windows/ and 9 for the folder
    // with its slash, so one offset serves either. A file in a deeper folder keeps a slash in its
    // name and is not found in the list.
    const std::string name = text.substr(25);
    if (std::find(rebasedModules.begin(), rebasedModules.end(), name) == rebasedModules.end()) return std::nullopt;
    const std::string relative = "lib/wine/" + runtimeFolder + "/" + name;
    return BuiltinSource{"drive_c/windows/" + folder + "/" + name, relative, runtimeRoot / relative};
}

// Proves that the receipt lists precisely the rebased modules of the baseline and that each one
// still equals the module in the runtime. The expected set is built from the baseline first, the
// names are compared next, and files are read last. An empty receipt, or a baseline without such
// modules, proves nothing and gives false.
bool EngineSwitcher::migrationReceiptFilesMatchRuntime(const std::vector<WineD3DBaselineMigrationFile>& files,
                                                       const WineRuntime& runtime,
                                                       const std::vector<GraphicsStackActivator::WineD3DBaselineEvidenceEntry>& baselineEntries) {
    if (files.empty()) return false;
    const fs::path root = runtimeRoot(runtime);
    std::map<std::string, std::pair<GraphicsStackActivator::WineD3DBaselineEvidenceEntry, BuiltinSource>> expected;
    for (const auto& entry : baselineEntries) {
        const auto source = migrationRuntimeBuiltinSource(entry.destinationRelativePath, root);
        if (!source) continue;
        // A destination not in normal form, such as one spelled System32, or one listed twice ends
        // the proof here, so each key stands for one entry in one spelling.
        if (source->destinationRelativePath != entry.destinationRelativePath || expected.count(entry.destinationRelativePath))
            return false;
        expected.emplace(entry.destinationRelativePath, std::make_pair(entry, *source));
    }
    if (expected.empty()) return false;

    std::set<std::string> destinations, relatives;
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Destinations must rise strictly, so a repeated one already fails here. The size
        // comparison below adds the rule that no runtime file may be named twice.
        if (i > 0 && !(files[i - 1].destinationRelativePath < files[i].destinationRelativePath)) return false;
        destinations.insert(files[i].destinationRelativePath);
        relatives.insert(files[i].runtimeRelativePath);
    }
    if (destinations.size() != files.size() || relatives.size() != files.size()) return false;
    std::set<std::string> keys;
    for (const auto& [key, value] : expected) keys.insert(key);
    if (destinations != keys) return false;

    for (const auto& file : files) {
        const auto it = expected.find(file.destinationRelativePath);
        if (it == expected.end() || it->second.second.destinationRelativePath != file.destinationRelativePath) return false;
        const auto& evidence = it->second.first;
        // Keeps a zero or negative count from reaching the cast to an unsigned size further down.
        if (file.replacementByteCount < 1) return false;
        // The proof runs from baseline to receipt to disk: the baseline's original size and digest
        // must equal the receipt's replacement values, which must in turn equal the runtime file.
        // An entry without a recorded size or digest breaks that chain.
        if (!evidence.originalByteCount || *evidence.originalByteCount != file.replacementByteCount) return false;
        if (!evidence.originalSHA256 || *evidence.originalSHA256 != file.replacementSHA256) return false;
        const auto source = migrationRuntimeBuiltinSource(file.destinationRelativePath, root);
        if (!source || source->relativePath != file.runtimeRelativePath) return false;
        if (!isRealFile(source->url, root)) return false;
        std::error_code ec;
        const auto size = fs::file_size(source->url, ec);
        // Comparing sizes first refuses a file of another length without reading it through for a
        // hash.
        if (ec || size != static_cast<std::uintmax_t>(file.replacementByteCount)) return false;
        try {
            if (sha256::hexOfFile(source->url) != file.replacementSHA256) return false;
        } catch (const Error&) {
            return false;
        }
    }
    return true;
}

namespace {

std::optional<WineD3DBaselineMigrationReceipt> decodeReceipt(const std::string& bytes) {
    try {
        return jsoncoding::decodeDocument<WineD3DBaselineMigrationReceipt>(bytes);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

} // namespace

// Searches for a single receipt that links the present baseline, wine and wineserver. Trouble with
// the baseline, the binaries or the folder listing ends the search with false, while an unusable
// receipt is just skipped, so that a damaged or outdated one does not hide a good one.
bool EngineSwitcher::matchingBaselineMigrationReceiptExists(const WineRuntime& runtime, const Bottle& bottle) {
    const fs::path baseline = bottle.graphicsFolder() / "baseline.json";
    const fs::path receipts = bottle.graphicsFolder() / "baseline-migrations" / "receipts";
    if (!isRealFile(baseline, bottle.prefix) || !isRealFile(receipts, bottle.prefix, true)) return false;
    // The evidence and the digest below are both taken from these bytes, so they describe the same
    // reading even if the file is replaced in the meantime.
    const auto baselineBytes = readSmall(baseline);
    if (!baselineBytes) return false;
    std::vector<GraphicsStackActivator::WineD3DBaselineEvidenceEntry> evidence;
    try {
        evidence = GraphicsStackActivator::wineD3DBaselineEvidence(*baselineBytes, bottle);
    } catch (const GraphicsStackActivatorError&) {
        return false;
    }
    const auto server = runtime.wineserverBinary();
    if (!server) return false;
    std::string wineDigest, serverDigest;
    try {
        wineDigest = sha256::hexOfFile(runtime.wineBinary);
        serverDigest = sha256::hexOfFile(*server);
    } catch (const Error&) {
        return false;
    }
    const std::string baselineDigest = sha256::hex(*baselineBytes);

    std::vector<fs::path> entries;
    try {
        entries = LibraryMetadataReader::files(receipts);
    } catch (const Error&) {
        return false;
    }
    for (const auto& entry : entries) {
        const std::string name = entry.filename().string();
        if (name.empty() || name.front() == '.') continue;
        if (!asciiEqualIgnoringCase(entry.extension().string(), ".json") || !isRealFile(entry, receipts)) continue;
        const auto bytes = readSmall(entry);
        // A receipt's file name is the SHA-256 of its own bytes, so one that was edited or renamed
        // later no longer fits its name and is passed over.
        if (!bytes || name != sha256::hex(*bytes) + ".json") continue;
        const auto receipt = decodeReceipt(*bytes);
        if (!receipt || receipt->schemaVersion != 3) continue;
        if (!migrationReceiptFilesMatchRuntime(receipt->files, runtime, evidence)) continue;
        // Ties the receipt to the baseline as it stands now: once baseline.json is rewritten with
        // other bytes, its digest changes and earlier receipts stop counting.
        if (receipt->replacementBaselineSHA256 != baselineDigest) continue;
        // The path has to agree as well as the digests, so an identical copy of the engine in
        // another folder does not satisfy the receipt.
        if (standardized(receipt->runtimeWinePath) != standardized(runtime.wineBinary)) continue;
        if (receipt->runtimeWineSHA256 != wineDigest || receipt->runtimeWineserverSHA256 != serverDigest) continue;
        return true;
    }
    return false;
}

// The tests depend on their order. A runtime other than the recorded one needs the preflight
// whatever else holds, and a matching one that was not rebound does not. After a rebind, an
// existing baseline needs it unless a receipt proves it; with no baseline, the presence of
// activation.json decides.
bool EngineSwitcher::needsBoundWineD3DBaselinePreflight(const WineRuntime& runtime, const Bottle& bottle) {
    if (!selectedRuntimeIsBottleBinding(runtime, bottle)) return true;
    if (!isRebound(bottle)) return false;
    if (entryExists(bottle.graphicsFolder() / "baseline.json"))
        return !matchingBaselineMigrationReceiptExists(runtime, bottle);
    return entryExists(bottle.graphicsFolder() / "activation.json");
}

// Covers a rebound bottle that has an activation record but no baseline. Receipts are not
// consulted, because they vouch for a baseline and there is none to compare.
bool EngineSwitcher::activeRendererIsMissingBaselineAfterRuntimeRebind(const Bottle& bottle) {
    return isRebound(bottle) && entryExists(bottle.graphicsFolder() / "activation.json") &&
           !entryExists(bottle.graphicsFolder() / "baseline.json");
}

// Covers the reverse case, a baseline without an activation record. The receipt search stands last
// because it hashes the engine binaries and possibly the modules, and the short-circuit skips it
// when the simpler tests already decide.
bool EngineSwitcher::restoredBaselineIsUnprovenAfterRuntimeRebind(const WineRuntime& runtime, const Bottle& bottle) {
    return isRebound(bottle) && entryExists(bottle.graphicsFolder() / "baseline.json") &&
           !entryExists(bottle.graphicsFolder() / "activation.json") &&
           !matchingBaselineMigrationReceiptExists(runtime, bottle);
}

} // namespace kw
