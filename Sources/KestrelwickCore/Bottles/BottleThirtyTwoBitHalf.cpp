#include "Bottles/BottleThirtyTwoBitHalf.hpp"

#include "Bottles/BottleError.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/LineCollector.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/WindowsExecutableHeader.hpp"
#include "Wine/WineProcess.hpp"
#include "Wine/WineThirtyTwoBit.hpp"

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

bool fillIfNeeded(const WineRuntime& runtime, const Bottle& bottle, const LineHandler& onLine,
                  const CancellationCheck& isCancelled, double timeoutSeconds) {
    // The kernel is asked only for a bottle that needs it: the first time, that runs a program.
    if (!needsFill(bottle) || WineThirtyTwoBit::gap(runtime)) return false;
    const auto say = [&](const std::string& line) {
        if (onLine) onLine(line);
    };
    say("==> Adding 32-bit Windows support to " + bottle.name + " (Wine's prefix update)");

    // Marked before anything changes: whatever happens from here on, the next preparation sees an
    // unfinished fill and runs the update again.
    createFoldersDurably(bottle.stateFolder());
    writeFileAtomically(marker(bottle), iso8601::format(iso8601::Clock::now()) + "\n");
    StepBoundary::reach("syswow64-fill.marked");

    // Wine updates a prefix only when its timestamp differs from the engine's; the engine did not
    // change, only its 32-bit half appeared, so the timestamp goes and the update runs in full.
    files::remove(updateTimestamp(bottle));
    syncFolder(bottle.prefix);
    StepBoundary::reach("syswow64-fill.timestamp-removed");

    // Wine's own windows stay off: the update notice would name the prefix's full path. The
    // session ends before anything else runs in the bottle.
    const WineProcess process = WineProcess(runtime, bottle).withoutWindows();
    const ShellResult update = process.run({"wineboot", "-u"}, {.logName = "wineboot-update-" + bottle.name,
                                                                .onLine = onLine,
                                                                .drainGraceSeconds = 0.25,
                                                                .timeoutSeconds = timeoutSeconds,
                                                                .isCancelled = isCancelled});
    // The registry reaches disk only when the server ends.
    const bool settled = process.waitForWineserver(timeoutSeconds, onLine, isCancelled);
    StepBoundary::reach("syswow64-fill.updated");

    if (update.exitCode != 0 || !settled || !holdsWinesCoreModules(bottle))
        throw BottleError::initializationFailed(
            bottle.name, "Wine's prefix update did not add the 32-bit half (wineboot exit code " +
                             std::to_string(update.exitCode) + (settled ? "" : ", the Wine session did not end") +
                             "). Log tail:\n" + LineCollector::lastCharacters(update.output, 800));

    files::remove(marker(bottle));
    syncFolder(bottle.stateFolder());
    StepBoundary::reach("syswow64-fill.done");
    say("==> 32-bit Windows support added to " + bottle.name);
    return true;
}

} // namespace kw::BottleThirtyTwoBitHalf
