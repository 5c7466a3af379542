// The runner's value, its validation of a command against its bottle, the binding re-check and
// the program's environment.

#include "ManagedSessions/CustomCommandRunner.hpp"

#include "Bottles/BottleError.hpp"
#include "Bottles/BottleManager.hpp"
#include "Foundation/AsciiText.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/UnicodeText.hpp"
#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "GraphicsRouting/GraphicsActivationPort.hpp"
#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/GraphicsRendererCompatibility.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "GraphicsRouting/WineGraphicsExecutableRegistryBackend.hpp"
#include "ManagedSessions/CustomCommandError.hpp"
#include "Wine/WineProcess.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

namespace kw {

namespace fs = std::filesystem;

namespace {

// Runtime paths on both sides of a comparison pass through here, so two spellings of one file,
// such as a link and its destination, compare as equal text.
std::string canonicalPath(const fs::path& path) { return resolvedOrStandardized(path); }

// Fills only the slots left empty, so a caller can replace one service and keep the real ones for
// the rest. Afterwards every callable and the activator pointer is set, and the runner can use
// them without testing for empty.
CustomCommandRunner::Services withDefaults(CustomCommandRunner::Services services) {
    if (!services.registryBackend)
        services.registryBackend = [](const WineProcess& wine) -> std::unique_ptr<GraphicsExecutableRegistryBackend> {
            return std::make_unique<WineGraphicsExecutableRegistryBackend>(wine);
        };
    if (!services.isBottleActive)
        services.isBottleActive = [](const Bottle& bottle) { return LauncherUninstallActivity::isActive(bottle); };
    if (!services.wineSession)
        services.wineSession = [](const Bottle& bottle, const WineRuntime& runtime) {
            return LauncherUninstallActivity::wineSession(bottle, runtime);
        };
    if (!services.now)
        services.now = [] {
            // The steady clock does not jump when the wall clock is changed, so a wait measured
            // with it is neither cut short nor stretched.
            return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        };
    if (!services.sleep)
        services.sleep = [](double seconds) { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); };
    // The pointer does not own its target: an activator handed in by the caller must outlive the
    // runner.
    if (!services.activator) services.activator = &defaultGraphicsStackActivator();
    return services;
}

// Expects a name already in upper case; a lower-case one would slip past the comparisons.
// Searching backwards from position 0 makes this a starts-with test: DYLD_LIBRARY_PATH is caught
// by the prefix DYLD_, while MY_DYLD_PATH does not match that prefix.
bool isProtectedUppercased(const std::string& upper) {
    for (const auto& prefix : WineProcess::protectedEnvironmentPrefixes())
        if (upper.rfind(prefix, 0) == 0) return true;
    const auto& names = WineProcess::protectedEnvironmentNames();
    if (std::find(names.begin(), names.end(), upper) != names.end()) return true;
    // These two names are added here, on top of the lists WineProcess supplies.
    return upper == "STEAMAPPID" || upper == "STEAMGAMEID";
}

} // namespace

CustomCommandRunner::CustomCommandRunner(WineRuntime runtime) : CustomCommandRunner(std::move(runtime), Services{}) {}

// The checkpoint hook stays empty by default, which checkpoint() allows for. The renderer rule is
// set from the start, and a caller may replace either one after construction.
CustomCommandRunner::CustomCommandRunner(WineRuntime runtime, Services services)
    : validateRendererSelection([](GraphicsStack stack, const MoltenVKSelection& moltenVK) {
          GraphicsRendererCompatibility::validateInstalledSelection(stack, moltenVK);
      }),
      runtime_(std::move(runtime)), services_(withDefaults(std::move(services))) {}

bool CustomCommandRunner::isProtectedEnvironmentKey(const std::string& key) {
    // Both forms: the Unicode one the screens compare with and the ASCII one WineProcess drops by,
    // so that no variable of a command is dropped silently.
    return isProtectedUppercased(unicode::uppercased(key)) || isProtectedUppercased(asciiUppercased(key));
}

// The checks run from the outside in: bottle name, bottle, runtime binding, program, arguments,
// environment. The first failure is thrown, so a command with several faults reports just the
// earliest. The name has to pass before it is used to look up a bottle.
CustomCommandRunner::ValidatedCommand CustomCommandRunner::validate(const CustomCommandSpec& spec) const {
    const std::string& name = spec.bottleName;
    try {
        BottleManager::validate(name);
    } catch (const std::exception&) {
        // Whatever the name rule objected to, the caller receives the command's own error type.
        throw CustomCommandError::invalidBottleName(name);
    }
    const BottleManager store(runtime_);
    const Bottle bottle = store.bottle(name);
    if (!bottle.exists()) throw CustomCommandError::bottleNotFound(name);

    // Tested before the binding is compared, so a missing wine is reported as unavailable and not
    // as a mismatch.
    if (!isExecutableFile(runtime_.wineBinary)) throw CustomCommandError::runtimeUnavailable(runtime_.wineBinary.string());

    const auto recorded = store.recordedRuntime(bottle);
    // A bottle with no recorded runtime is refused; validation does not bind it to the requested
    // one.
    if (!recorded) throw CustomCommandError::runtimeBindingUnavailable(name, bottle.metadataURL().string());
    const std::string recordedWine = canonicalPath(recorded->wineBinary);
    const std::string requestedWine = canonicalPath(runtime_.wineBinary);
    if (recordedWine != requestedWine) throw CustomCommandError::runtimeBindingMismatch(name, recordedWine, requestedWine);

    // Matching wine paths do not settle the binding, because the wineserver is looked up
    // separately and may resolve elsewhere. Wine clients and a wineserver from different builds
    // can disagree on their protocol, so both paths must match.
    const auto recordedServer = recorded->wineserverBinary();
    if (!recordedServer)
        throw CustomCommandError::recordedWineserverUnavailable(name, (recorded->binDirectory / "wineserver").string());
    const auto requestedServer = runtime_.wineserverBinary();
    if (!requestedServer)
        throw CustomCommandError::runtimeWineserverUnavailable((runtime_.binDirectory / "wineserver").string());
    const std::string recordedServerPath = canonicalPath(*recordedServer);
    const std::string requestedServerPath = canonicalPath(*requestedServer);
    if (recordedServerPath != requestedServerPath)
        throw CustomCommandError::wineserverBindingMismatch(name, recordedServerPath, requestedServerPath);

    // The executable and the bound runtime are still blank here and are filled in below. The value
    // is returned only after the last check, so a caller never receives a half-filled one.
    ValidatedCommand validated{bottle, {}, WineRuntime{}, {recordedWine, recordedServerPath}};
    validated.boundRuntime.kind = recorded->kind;
    // Taken from the resolved wineserver, not from the recorded directory. If the recorded
    // bin/wineserver is a link to /opt/w/bin/wineserver, the directory becomes /opt/w/bin, and
    // later lookups through this runtime start there.
    validated.boundRuntime.binDirectory = fs::path(recordedServerPath).parent_path();
    validated.boundRuntime.wineBinary = recordedWine;

    // Only local files: a path given in URL form (scheme "://") is no file of this machine.
    const std::string executableText = spec.executable.string();
    // A relative path is refused because its meaning would depend on the working directory. The
    // scheme test reads the text as given, before the path is standardised.
    if (executableText.find("://") != std::string::npos || !spec.executable.is_absolute())
        throw CustomCommandError::invalidExecutable(executableText, CustomCommandError::onlyLocalFiles);
    const fs::path executable = standardized(spec.executable);
    // Letter case does not matter: Game.EXE passes and game.bat does not. A file named just ".exe"
    // is refused too, since the standard library treats a leading dot as part of the name and
    // reports no extension.
    if (asciiLowercased(executable.extension().string()) != ".exe")
        throw CustomCommandError::invalidExecutable(executable.string(), CustomCommandError::notWindowsExecutable);
    std::error_code error;
    // The status follows links, so a link to a file passes and a dangling one counts as missing.
    // The error_code form keeps an unreadable path from throwing a filesystem error in place of
    // the command's own.
    const auto status = fs::status(executable, error);
    if (error || !fs::exists(status) || fs::is_directory(status))
        throw CustomCommandError::invalidExecutable(executable.string(), CustomCommandError::fileDoesNotExist);
    validated.executable = executable;

    // A string can hold a NUL, but a C-style argument ends at the first one, so the program would
    // receive it cut off. The error carries the argument's index, counted from 0.
    for (std::size_t i = 0; i < spec.arguments.size(); ++i)
        if (spec.arguments[i].find('\0') != std::string::npos) throw CustomCommandError::invalidArgument(static_cast<int>(i));
    // Past Windows' limit Wine ends at once with exit 1 and no word of why: refuse it here instead.
    const std::size_t commandLineLength =
        WineProcess::utf16Length(WineProcess::windowsCommandLine(bottle, executable, spec.arguments));
    // The length is in UTF-16 units, as Windows counts: "é" is one unit although it takes two
    // bytes in UTF-8, and an emoji outside the basic plane is two. A command line of exactly the
    // maximum still passes.
    if (commandLineLength > WineProcess::maximumCommandLineLength)
        throw CustomCommandError::commandLineTooLong(commandLineLength);

    for (const auto& [key, value] : spec.environment) {
        // The first "=" ends the name in an environment entry: key "A=B" with value "c" would be
        // read as A set to "B=c".
        if (key.empty() || key.find('=') != std::string::npos || key.find('\0') != std::string::npos)
            throw CustomCommandError::invalidEnvironmentKey(key);
        if (value.find('\0') != std::string::npos) throw CustomCommandError::invalidEnvironmentValue(key);
        if (isProtectedEnvironmentKey(key)) throw CustomCommandError::protectedEnvironmentKey(key);
    }
    return validated;
}

// Compares the bottle's present record with the paths captured by validate(), so a rebinding
// between validation and any later checkpoint is noticed. A missing record or wineserver is
// reported with a placeholder as its current path.
void CustomCommandRunner::assertRuntimeBinding(const ValidatedCommand& validated) const {
    const std::string unavailable = "(unavailable)";
    const auto& identity = validated.runtimeIdentity;
    const std::string& name = validated.bottle.name;
    const auto current = BottleManager(runtime_).recordedRuntime(validated.bottle);
    const auto currentServer = current ? current->wineserverBinary() : std::nullopt;
    if (!current || !currentServer)
        throw CustomCommandError::runtimeBindingChanged(name, identity.wine, unavailable, identity.wineserver, unavailable);
    const std::string wine = canonicalPath(current->wineBinary);
    const std::string server = canonicalPath(*currentServer);
    if (wine != identity.wine || server != identity.wineserver)
        throw CustomCommandError::runtimeBindingChanged(name, identity.wine, wine, identity.wineserver, server);
    // The record can read the same while the files it names have gone, so the bound binaries are
    // checked on disk as well.
    if (!isExecutableFile(validated.boundRuntime.wineBinary) || !validated.boundRuntime.wineserverBinary())
        throw CustomCommandError::runtimeBindingChanged(name, identity.wine, unavailable, identity.wineserver, unavailable);
}

// The order matters: cleaning before the plan is applied would let the plan's own overrides for
// the managed modules back in. ManagedCommandSession hashes this same map, so a change to the
// result also changes the session fingerprint.
std::map<std::string, std::string> CustomCommandRunner::launchEnvironment(const CustomCommandSpec& spec,
                                                                          const GraphicsStackSessionPlan& graphicsPlan) {
    auto environment = graphicsPlan.applying(spec.environment);
    if (spec.executableRoutingPlan) environment = GraphicsExecutableRouter::sanitizingSessionEnvironment(std::move(environment));
    return environment;
}

// Bottle "My Games" with "Setup v1.2.exe" gives "custom-command-My-Games-Setup-v1-2": the stem
// drops only ".exe", and the spaces and the inner dot become "-". Different commands can therefore
// share one log name.
std::string CustomCommandRunner::logName(const std::string& bottleName, const fs::path& executable) {
    const std::string raw = "custom-command-" + bottleName + "-" + executable.stem().string();
    std::string name;
    int32_t offset = 0;
    const auto length = static_cast<int32_t>(raw.size());
    while (offset < length) {
        const int32_t start = offset;
        UChar32 c = 0;
        // Moves offset past one whole UTF-8 character and makes c negative for malformed bytes.
        // The bytes from start to offset are then copied unchanged or replaced by a single "-", so
        // no character is split.
        U8_NEXT(raw.data(), offset, length, c);
        const bool kept = c == '-' || c == '_' ||
                          (c >= 0 && (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0);
        if (kept)
            name.append(raw, static_cast<std::size_t>(start), static_cast<std::size_t>(offset - start));
        else
            name += '-';
    }
    return name;
}

// The hook runs before the binding is read, so a rebinding that happens during the hook is still
// caught. An error from either one leaves through here and ends the run.
void CustomCommandRunner::checkpoint(RuntimeIdentityCheckpoint point, const ValidatedCommand& validated) const {
    StepBoundary::reach("custom-command.checkpoint");
    if (beforeRuntimeIdentityCheck) beforeRuntimeIdentityCheck(point);
    assertRuntimeBinding(validated);
}

} // namespace kw
