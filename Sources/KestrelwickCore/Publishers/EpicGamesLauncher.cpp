/*
 * Finds the Epic Games Launcher's files in a bottle, picks its Wine runtime, settles how its
 * embedded browser renders and edits the matching engine setting. The candidate functions only
 * build paths in order of preference; the installed ones return the first that exists on disk. The
 * launch rules feed one another: the graphics stack comes first, then the rendering mode, then the
 * GPU process mode, and together they decide the routed executables and the arguments. Without
 * diagnostics they settle on DXMT, software rendering and a separate GPU process. The
 * configuration edit is a pure text transform, wrapped by a function that reads, compares and
 * writes.
 */
#include "Publishers/EpicGamesLauncher.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/BottleMetadata.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Bottles/RuntimeSelector.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystemChecks.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/UnicodeText.hpp"

#include <algorithm>

namespace fs = std::filesystem;

namespace kw {

EpicGamesLauncherError EpicGamesLauncherError::installationFailed(const std::string& detail) {
    return {Case::installationFailed, detail, "Epic Games Launcher installation failed: " + detail};
}

EpicGamesLauncherError EpicGamesLauncherError::launcherMissing() {
    return {Case::launcherMissing, "", "Epic Games Launcher is not installed in Halvorn yet."};
}

namespace EpicGamesLauncher {

// The list is a shared constant; argumentsForLaunch() copies it before changing anything.
const std::vector<std::string>& launchArguments() {
    static const std::vector<std::string> arguments{"-SkipBuildPatchPrereq", "-nocefaccelpaint"};
    return arguments;
}

const std::vector<std::string>& launcherRouteExecutables() {
    static const std::vector<std::string> names{"EpicGamesLauncher.exe"};
    return names;
}

const std::vector<std::string>& acceleratedCEFRouteExecutables() {
    static const std::vector<std::string> names{"EpicGamesLauncher.exe", "EpicWebHelper.exe"};
    return names;
}

Bottle bottle() { return Bottle{bottleName, KWPaths::bottles() / bottleName}; }

namespace {

// The runtime a bottle's metadata names when that is an executable file; none for anything else.
std::optional<WineRuntime> recordedRuntime(const fs::path& prefix) {
    // A missing, oversized or undecodable record ends in the catch and counts as no binding, so
    // preferredRuntime() moves on to its next choice instead of failing.
    try {
        const auto metadata = BottleMetadata::decode(readRecordFile(prefix / "kestrelwick.json", 64 * 1024));
        if (metadata.runtimeBin.empty() || !isExecutableFile(metadata.runtimeBin)) return std::nullopt;
        return BottleManager::runtime(metadata.runtimeBin);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

WineRuntime preferredRuntime(const std::vector<WineRuntime>& candidates) {
    // Checked before the bottles are looked at, so an empty list throws even when a bottle records
    // a usable runtime.
    if (candidates.empty()) throw RuntimeSelectorError::unavailable(RuntimePreference::managed);
    if (auto own = recordedRuntime(KWPaths::bottles() / bottleName)) return *own;
    if (auto steam = recordedRuntime(KWPaths::bottles() / "main")) {
        // A Steam runtime whose Wine binary is not executable stops the choice with an error; it
        // does not fall through to the candidates.
        if (!isExecutableFile(steam->wineBinary)) throw RuntimeSelectorError::invalidBottleRuntime(steam->wineBinary.string());
        return *steam;
    }
    return RuntimeSelector::resolve(RuntimePreference::managed, std::nullopt, candidates);
}

// The order is the priority, because firstExisting() stops at the first hit: "Program Files"
// before "Program Files (x86)", and Win64 before Win32 within each. The updater, online services
// and engine configuration lists are derived from these four paths, so a change to the layout here
// moves them too.
std::vector<fs::path> executableCandidates(const Bottle& bottle) {
    std::vector<fs::path> paths;
    for (const char* programs : {"Program Files", "Program Files (x86)"})
        for (const char* bits : {"Win64", "Win32"})
            paths.push_back(bottle.driveC() / programs / "Epic Games/Launcher/Portal/Binaries" / bits /
                            "EpicGamesLauncher.exe");
    return paths;
}

std::vector<fs::path> updaterExecutableCandidates(const Bottle& bottle) {
    auto paths = executableCandidates(bottle);
    for (auto& path : paths) path = path.parent_path() / "EpicGamesUpdater.exe";
    return paths;
}

// Three steps up from the executable lead through Win64 or Win32 and Binaries to the Portal
// folder, which holds Extras.
std::vector<fs::path> onlineServicesInstallerCandidates(const Bottle& bottle) {
    auto paths = executableCandidates(bottle);
    for (auto& path : paths)
        path = path.parent_path().parent_path().parent_path() / "Extras/EOS/EpicOnlineServicesInstaller.exe";
    return paths;
}

std::vector<fs::path> engineBaseConfigCandidates(const Bottle& bottle) {
    std::vector<fs::path> paths;
    // Four steps up reach the Launcher folder, where the Win64 and Win32 paths meet. The search
    // before adding drops the repeat and keeps the order, leaving one path for each program
    // folder.
    for (const auto& launcher : executableCandidates(bottle)) {
        const fs::path config = launcher.parent_path().parent_path().parent_path().parent_path() /
                                "Engine/Config/Windows/BaseWindowsEngine.ini";
        if (std::find(paths.begin(), paths.end(), config) == paths.end()) paths.push_back(config);
    }
    return paths;
}

namespace {

// The first candidate that is there, links followed (an executable file among them): one look each.
std::optional<fs::path> firstExisting(const std::vector<fs::path>& candidates) {
    for (const auto& candidate : candidates)
        if (existsAt(candidate)) return candidate;
    return std::nullopt;
}

} // namespace

std::optional<fs::path> installedExecutable(const Bottle& bottle) { return firstExisting(executableCandidates(bottle)); }

std::optional<fs::path> installedUpdaterExecutable(const Bottle& bottle) {
    return firstExisting(updaterExecutableCandidates(bottle));
}

std::optional<fs::path> installedOnlineServicesInstaller(const Bottle& bottle) {
    return firstExisting(onlineServicesInstallerCandidates(bottle));
}

std::optional<fs::path> installedEngineBaseConfig(const Bottle& bottle) {
    for (const auto& candidate : engineBaseConfigCandidates(bottle))
        if (existsAt(candidate)) return candidate;
    return std::nullopt;
}

fs::path onlineServicesDirectory(const Bottle& bottle) {
    return bottle.driveC() / "Program Files (x86)/Epic Games/Epic Online Services";
}

fs::path wineMonoRuntimeDLL(const Bottle& bottle) {
    return bottle.driveC() / "windows/mono/mono-2.0/bin/libmono-2.0-x86_64.dll";
}

bool isInstalled(const Bottle& bottle) { return installedExecutable(bottle).has_value(); }

bool isRunning(const Bottle& bottle) { return LauncherUninstallActivity::isActive(bottle); }
bool isRunning(const Bottle& bottle, ProcessFacts& facts) { return LauncherUninstallActivity::isActive(bottle, facts); }

bool isWineMonoInstalled(const Bottle& bottle) { return existsAt(wineMonoRuntimeDLL(bottle)); }

// All three files must be there, so a partly installed service counts as not installed.
bool isOnlineServicesInstalled(const Bottle& bottle) {
    const fs::path folder = onlineServicesDirectory(bottle);
    for (const char* file :
         {"EpicOnlineServicesUserHelper.exe", "service/EpicOnlineServicesHost.exe", ".egstore/service.manifest"})
        if (!existsAt(folder / file)) return false;
    return true;
}

// --- Embedded-browser rendering ----------------------------------------------------------------

namespace {

std::optional<std::string> lowered(const std::optional<std::string>& request) {
    if (!request) return std::nullopt;
    return unicode::lowercased(*request);
}

} // namespace

// An unknown request is not an error; it gets DXMT, the same as no request.
GraphicsStack graphicsStackForLaunch(bool diagnosticsEnabled, const std::optional<std::string>& requestedBackend) {
    const auto request = lowered(requestedBackend);
    if (!diagnosticsEnabled || !request) return GraphicsStack::dxmt;
    if (*request == "wined3d") return GraphicsStack::wineD3D;
    if (*request == "d3dmetal-user") return GraphicsStack::d3dMetalUser;
    return GraphicsStack::dxmt;
}

// A mode is granted only on a graphics stack that is allowed for it, and anything else becomes
// software. For example, "accelerated" on DXMT without shared textures gives software, while on
// the user's D3DMetal it is granted whatever the shared texture flag says.
EpicCEFRenderingMode cefRenderingModeForLaunch(bool diagnosticsEnabled, GraphicsStack graphicsStack,
                                               bool diagnosticDXMTSharedTexturesEnabled,
                                               const std::optional<std::string>& requestedMode) {
    const auto request = lowered(requestedMode);
    if (!diagnosticsEnabled || !request) return EpicCEFRenderingMode::software;
    if (*request == "gpu-bitmap" && graphicsStack == GraphicsStack::dxmt) return EpicCEFRenderingMode::gpuCompositedBitmap;
    if (*request == "accelerated" &&
        (graphicsStack == GraphicsStack::d3dMetalUser ||
         (graphicsStack == GraphicsStack::dxmt && diagnosticDXMTSharedTexturesEnabled)))
        return EpicCEFRenderingMode::accelerated;
    return EpicCEFRenderingMode::software;
}

EpicCEFGPUProcessMode cefGPUProcessModeForLaunch(bool diagnosticsEnabled, GraphicsStack graphicsStack,
                                                 EpicCEFRenderingMode cefRenderingMode,
                                                 bool diagnosticDXMTSharedTexturesEnabled,
                                                 const std::optional<std::string>& requestedMode) {
    const auto request = lowered(requestedMode);
    // An absent request compares unequal to the text, so it also ends here as out of process.
    if (!diagnosticsEnabled || request != "in-process") return EpicCEFGPUProcessMode::outOfProcess;
    // These three pairs are the non-software results cefRenderingModeForLaunch() can give. They
    // are tested again because the mode arrives as a plain argument; software rendering never runs
    // the GPU in process.
    const bool bitmapOnDXMT =
        cefRenderingMode == EpicCEFRenderingMode::gpuCompositedBitmap && graphicsStack == GraphicsStack::dxmt;
    const bool acceleratedOnD3DMetal =
        cefRenderingMode == EpicCEFRenderingMode::accelerated && graphicsStack == GraphicsStack::d3dMetalUser;
    const bool acceleratedOnSharedDXMT = cefRenderingMode == EpicCEFRenderingMode::accelerated &&
                                         graphicsStack == GraphicsStack::dxmt && diagnosticDXMTSharedTexturesEnabled;
    return bitmapOnDXMT || acceleratedOnD3DMetal || acceleratedOnSharedDXMT ? EpicCEFGPUProcessMode::inProcess
                                                                            : EpicCEFGPUProcessMode::outOfProcess;
}

std::vector<std::string> routeExecutablesForLaunch(bool diagnosticsEnabled, GraphicsStack graphicsStack,
                                                   EpicCEFRenderingMode cefRenderingMode,
                                                   EpicCEFGPUProcessMode cefGPUProcessMode) {
    // Stacks other than these two get no routed executables at all.
    if (graphicsStack != GraphicsStack::dxmt && graphicsStack != GraphicsStack::d3dMetalUser) return {};
    // The web helper is routed as well only when rendering is accelerated and the GPU work stays
    // in a separate process; in every other case the launcher's own executable is enough.
    if (diagnosticsEnabled && cefRenderingMode == EpicCEFRenderingMode::accelerated &&
        cefGPUProcessMode == EpicCEFGPUProcessMode::outOfProcess)
        return acceleratedCEFRouteExecutables();
    return launcherRouteExecutables();
}

std::vector<std::string> argumentsForLaunch(bool diagnosticsEnabled, EpicCEFRenderingMode cefRenderingMode,
                                            EpicCEFGPUProcessMode cefGPUProcessMode) {
    std::vector<std::string> arguments = launchArguments();
    // The mode passed in counts only under diagnostics; otherwise neither the accelerated flag nor
    // the in-process flag below can be added.
    const auto effective = diagnosticsEnabled ? cefRenderingMode : EpicCEFRenderingMode::software;
    // The two paint flags contradict each other, so the default one is removed before its opposite
    // is added. With diagnostics, accelerated rendering and an in-process GPU, the result is
    // "-SkipBuildPatchPrereq", "-forcecefaccelpaint", "--in-process-gpu", "-cefdebug=9222".
    if (effective == EpicCEFRenderingMode::accelerated) {
        std::erase(arguments, "-nocefaccelpaint");
        arguments.push_back("-forcecefaccelpaint");
    }
    if (effective != EpicCEFRenderingMode::software && cefGPUProcessMode == EpicCEFGPUProcessMode::inProcess)
        arguments.push_back("--in-process-gpu");
    if (diagnosticsEnabled) arguments.push_back("-cefdebug=9222");
    return arguments;
}

// --- The engine configuration file ----------------------------------------------------------------

namespace {

std::string trimmed(std::string_view line) { return unicode::trimmingSpaces(line); }

bool isSectionHeader(const std::string& trimmedLine) {
    return trimmedLine.starts_with('[') && trimmedLine.ends_with(']');
}

// Matches on the key before the first "=", ignoring letter case and surrounding spaces, so
// "R.CefGpuAcceleration = 1" counts. Lines commented out with ";" or "#" do not, and therefore
// survive the edit.
bool isAccelerationLine(const std::string& line) {
    const std::string text = trimmed(line);
    if (text.starts_with(';') || text.starts_with('#')) return false;
    const auto equals = text.find('=');
    if (equals == std::string::npos) return false;
    return unicode::lowercased(trimmed(std::string_view(text).substr(0, equals))) == "r.cefgpuacceleration";
}

} // namespace

std::string cefRenderingConfiguration(std::string_view text, EpicCEFRenderingMode mode) {
    if (!unicode::isValidUTF8(text))
        throw EpicGamesLauncherError::installationFailed("BaseWindowsEngine.ini is not valid UTF-8");
    // One "\r\n" anywhere makes it the ending of the whole result, so text with mixed endings
    // comes out uniform.
    const std::string lineEnding = text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";

    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            // Takes "\r\n" as one break; otherwise each pair would leave an extra empty line. A
            // lone "\r" also ends a line.
            if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
            lines.push_back(std::move(line));
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // is collected.
            line.clear();
        } else {
            line += c;
        }
    }
    // The last piece is added even when empty. Text "a\n" becomes "a" and "", and joining them
    // gives back the final line break.
    lines.push_back(std::move(line));

    const std::string wanted =
        std::string("r.CEFGPUAcceleration=") + (mode == EpicCEFRenderingMode::software ? "0" : "1");
    const auto section = std::find_if(lines.begin(), lines.end(), [](const std::string& candidate) {
        return unicode::lowercased(trimmed(candidate)) == "[consolevariables]";
    });
    if (section == lines.end()) {
        // Drops the empty piece that stands for the final line break, then makes sure one blank
        // line separates the new section from the text before it. "a\n" becomes "a", "", the
        // header, the setting and "", where the last piece restores the final break. Empty text
        // gets no leading blank line.
        if (!lines.empty() && lines.back().empty()) lines.pop_back();
        if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
        lines.insert(lines.end(), {"[ConsoleVariables]", wanted, ""});
    } else {
        const std::size_t start = static_cast<std::size_t>(section - lines.begin());
        std::size_t end = lines.size();
        for (std::size_t i = start + 1; i < lines.size(); ++i)
            if (isSectionHeader(trimmed(lines[i]))) {
                end = i;
                break;
            }
        // In a section that runs to the end of the text, the last empty piece is the final line
        // break and not a line of the section. Stopping before it puts a new setting ahead of that
        // break; for "[ConsoleVariables]\n" the insertion index is 1, not 2, which would leave a
        // blank line and lose the ending.
        if (end == lines.size() && lines.back().empty() && lines.size() - 1 > start) end = lines.size() - 1;
        std::vector<std::size_t> matches;
        for (std::size_t i = start + 1; i < end; ++i)
            if (isAccelerationLine(lines[i])) matches.push_back(i);
        if (matches.empty()) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(end), wanted);
        } else {
            lines[matches.front()] = wanted;
            for (auto it = matches.rbegin(); it + 1 != matches.rend(); ++it)
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*it));
        }
    }

    std::string result;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        // Breaks go only between pieces, which is why a final line break needs its own empty
        // piece.
        if (i > 0) result += lineEnding;
        result += lines[i];
    }
    return result;
}

// Safe to repeat before each launch: once the setting is in place the edited text equals the
// original, and the function returns false without writing.
bool ensureCEFRenderingConfiguration(const Bottle& bottle, EpicCEFRenderingMode mode, const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
    const auto file = installedEngineBaseConfig(bottle);
    if (!file) throw EpicGamesLauncherError::installationFailed("BaseWindowsEngine.ini is missing");
    const std::string original = readRecordFile(*file);
    const std::string edited = cefRenderingConfiguration(original, mode);
    if (edited == original) return false;
    // Asked again right before the write, the last moment at which cancelling still leaves the
    // file untouched.
    if (isCancelled && isCancelled()) throw CancellationError();
    writeFileAtomically(*file, edited);
    return true;
}

bool ensureCEFSoftwareRenderingConfiguration(const Bottle& bottle) {
    return ensureCEFRenderingConfiguration(bottle, EpicCEFRenderingMode::software);
}

} // namespace EpicGamesLauncher
} // namespace kw
