#include "Bottles/BottleThirtyTwoBitHalf.hpp"

#include "Bottles/WineRuntimeClassificationCache.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/WindowsExecutableHeader.hpp"
#include "Wine/WineProcess.hpp"
#include "Wine/WineThirtyTwoBit.hpp"

#include <cstdint>
#include <optional>
#include <system_error>

namespace kw::BottleThirtyTwoBitHalf {

namespace fs = std::filesystem;

namespace {

bool isThirtyTwoBitModule(const fs::path& file) {
    try {
        return WindowsExecutableHeader::architecture(file) == WindowsExecutableArchitecture::x86;
    } catch (const Error&) {
        return false; // missing, cut short or not a Windows module
    }
}

bool present(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

} // namespace

fs::path sysWow64(const Bottle& bottle) { return bottle.driveC() / "windows/syswow64"; }
fs::path updateTimestamp(const Bottle& bottle) { return bottle.prefix / ".update-timestamp"; }
fs::path marker(const Bottle& bottle) { return bottle.stateFolder() / "syswow64-update"; }

bool holdsWinesCoreModules(const Bottle& bottle) {
    const fs::path folder = sysWow64(bottle);
    for (const char* module : coreModules)
        if (!isThirtyTwoBitModule(folder / module)) return false;
    return true;
}

bool needsFill(const Bottle& bottle) {
    return bottle.exists() && (present(marker(bottle)) || !holdsWinesCoreModules(bottle));
}

namespace {

using FillFailure = WineThirtyTwoBit::FillFailure;

// One file's identity, size and modification time (links followed), or that it is absent.
std::string identityLine(const fs::path& file) {
    const WineRuntimeFileState state = WineRuntimeFileState::capture(file);
    std::string line = state.path;
    if (!state.exists) return line + " absent\n";
    for (const uint64_t number : {state.device, state.inode, uint64_t{state.mode}, uint64_t(state.byteCount),
                                  uint64_t(state.modifiedSeconds), uint64_t(state.modifiedNanoseconds)})
        line += ' ' + std::to_string(number);
    return line + '\n';
}

// Something other than a folder (or a link to one) stands where syswow64 belongs.
bool sysWow64IsNotAFolder(const Bottle& bottle) {
    std::error_code error;
    return fs::exists(fs::symlink_status(sysWow64(bottle), error)) && !fs::is_directory(sysWow64(bottle), error);
}

Fill keep(const WineRuntime& runtime, const Bottle& bottle, FillFailure::Cause cause, const LineHandler& onLine) {
    const FillFailure failure{cause, failureKey(runtime, bottle)};
    WineThirtyTwoBit::keepFillFailure(bottle, failure);
    StepBoundary::reach("syswow64-fill.failure-kept");
    if (onLine) onLine("==> " + WineThirtyTwoBit::missingHalf(bottle, failure));
    return Fill::failed;
}

// A kept failure that the next preparation must not run the update for.
bool stands(const std::optional<FillFailure>& kept, const WineRuntime& runtime, const Bottle& bottle) {
    return kept && kept->cause != FillFailure::Cause::unfinished && kept->key == failureKey(runtime, bottle);
}

} // namespace

std::string failureKey(const WineRuntime& runtime, const Bottle& bottle) {
    std::string text = identityLine(runtime.wineBinary);
    for (const fs::path& file : WineThirtyTwoBit::thirtyTwoBitFiles(runtime)) text += identityLine(file);
    text += identityLine(sysWow64(bottle));
    for (const char* module : coreModules) text += identityLine(sysWow64(bottle) / module);
    return sha256::hex(text);
}

Fill fillIfNeeded(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                  const CancellationCheck& isCancelled, Attempt attempt, double timeoutSeconds) {
    const fs::path failureRecord = WineThirtyTwoBit::fillFailureRecord(bottle);
    if (!needsFill(bottle)) {
        // A failure kept for a bottle that has its half by now (filled by hand) refuses nothing.
        if (present(failureRecord)) files::remove(failureRecord);
        return Fill::notNeeded;
    }
    // The kernel is asked only for a bottle that needs it: the first time, that runs a program.
    if (WineThirtyTwoBit::gap(runtime)) return Fill::notNeeded;
    const auto say = [&](const std::string& line) {
        if (onLine) onLine(line);
    };
    if (attempt == Attempt::unlessTheFailureStands)
        if (const auto kept = WineThirtyTwoBit::keptFillFailure(bottle); stands(kept, runtime, bottle)) {
            say("==> " + WineThirtyTwoBit::missingHalf(bottle, *kept));
            return Fill::keptFailureStands;
        }
    // Wine's update cannot make the folder where something else stands, and its 32-bit setup then
    // runs on against it for as long as it is let. Nothing is changed.
    if (sysWow64IsNotAFolder(bottle)) return keep(runtime, bottle, FillFailure::Cause::notAFolder, onLine);
    say("==> Adding 32-bit Windows support to " + bottle.name + " (Wine's prefix update)");

    // Marked before anything changes: whatever happens from here on, the next preparation sees an
    // unfinished fill and runs the update again.
    createFoldersDurably(bottle.stateFolder());
    writeFileAtomically(marker(bottle), iso8601::format(iso8601::Clock::now()) + "\n");
    StepBoundary::reach("syswow64-fill.marked");

    // Wine updates a prefix only when its timestamp differs from the engine's; the engine did not
    // change, only its 32-bit half appeared, so the timestamp goes and the update runs in full.
    // Wine writes it anew as its update begins, so a failed update leaves one too: the bottle's
    // sessions do not each run an update of their own afterwards.
    files::remove(updateTimestamp(bottle));
    syncFolder(bottle.prefix);
    StepBoundary::reach("syswow64-fill.timestamp-removed");

    // Wine's own windows stay off: the update notice would name the prefix's full path. The
    // session ends before anything else runs in the bottle.
    const WineProcess process = WineProcess(runtime, bottle).withoutWindows();
    bool finished = false;
    bool added = false;
    try {
        const ShellResult update = process.run({"wineboot", "-u"}, {.logName = "wineboot-update-" + bottle.name,
                                                                    .onLine = onLine,
                                                                    .drainGraceSeconds = 0.25,
                                                                    .timeoutSeconds = timeoutSeconds,
                                                                    .isCancelled = isCancelled});
        // The registry reaches disk only when the server ends.
        finished = process.waitForWineserver(timeoutSeconds, onLine, isCancelled);
        added = update.exitCode == 0 && finished && holdsWinesCoreModules(bottle);
    } catch (const ShellError& error) {
        if (error.kind() != ShellError::Kind::timedOut) throw;
    }
    // What an update cut short left running must not serve the program that starts next.
    if (!finished) process.killWineserver();
    StepBoundary::reach("syswow64-fill.updated");

    if (added) {
        files::remove(failureRecord);
        files::remove(marker(bottle));
        syncFolder(bottle.stateFolder());
        StepBoundary::reach("syswow64-fill.done");
        say("==> 32-bit Windows support added to " + bottle.name);
        return Fill::filled;
    }

    return keep(runtime, bottle, finished ? FillFailure::Cause::failed : FillFailure::Cause::unfinished, onLine);
}

} // namespace kw::BottleThirtyTwoBitHalf
