#pragma once

#include "Values/Bottle.hpp"
#include "Setup/PrereqInstaller.hpp"
#include "Engine/SetupError.hpp"
#include "Foundation/CancellationError.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Wine/WineRuntime.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kw {

// The one-time setup: disk space, Rosetta 2, the managed engine, the bottle "main", the Steam
// client, the Visual C++ runtime, the mouse-capture values, the shipped profile catalog and
// finally the completion marker. Every step first looks for its own result on disk and skips
// itself when it is there, so a failed or interrupted run is simply started again. No state is
// kept in memory. Every operation is static and blocking; run() takes minutes on a first run.
class SetupPipeline {
public:
    using ProgressHandler = std::function<void(const SetupProgress&)>;
    using LineHandler = std::function<void(const std::string&)>;

    // Below or at this free size (whole GB) an incomplete setup is refused.
    static constexpr int64_t minimumFreeDiskGB = 5;
    static constexpr int64_t neededDiskGB = 6;
    static constexpr const char* markerName = ".marrowdew-setup-v1";
    // Between the Visual C++ installer and the mouse-capture values the bottle's wineserver must
    // settle, or the second step finds the bottle busy.
    static constexpr double wineserverSettleSeconds = 120;

    // What a run reaches outside the support folder. The defaults are the real ones; tests give
    // a free-space answer, a local server and trust roots, or stand-ins for the Wine work.
    struct Services {
        std::function<int64_t()> freeDiskGB;   // empty: SystemInfo::current().freeDiskGB
        std::function<bool()> rosettaAvailable; // empty: SetupPipeline::rosettaAvailable()
        SteamInstaller::Services steam;
        PrereqInstaller::Services prereqs;
        // Stand-ins for the work of a step (empty: the real installer).
        std::function<Bottle(const WineRuntime&, const LineHandler&)> createBottle;
        std::function<void(const WineRuntime&, const Bottle&, const LineHandler&)> installSteam;
        std::function<void(const WineRuntime&, const Bottle&, const LineHandler&)> installVCRedist;
        std::function<void(const WineRuntime&, const Bottle&, const LineHandler&)> applyMouseCapture;
        std::function<void(const WineRuntime&, const Bottle&)> waitForWineserver;
        // Asked between the steps and by every download, installer run and wait in them (the
        // stand-ins above excepted). True ends the run with CancellationError: the Wine session a
        // step started is ended, a download cut short leaves no file, and what the finished steps
        // made stays for the next run.
        CancellationCheck isCancelled;
    };

    // Runs every step; returns once the marker is written (the last report is the done report).
    // `progress` must be safe to call from any thread: headlines come on the calling thread,
    // installer output lines on the process runner's reading threads. Throws SetupError, the
    // engine installer's own errors, the file-system error of creating the support folders, or
    // CancellationError.
    static void run(const ProgressHandler& progress);
    static void run(const ProgressHandler& progress, const Services& services);

    // The managed engine is ready, the bottle "main" exists, Steam's steam.exe is there and the
    // completion marker is in the bottle. Only reads the disk.
    static bool isComplete();
    // The runtime every step after the engine step uses: the managed engine, else the
    // development runtime, else the first runtime found on the machine.
    static std::optional<WineRuntime> locateRuntime();
    // Whether x86-64 Windows code can run on this host now (Rosetta 2 on an Apple-silicon Mac).
    // Blocks while the host is asked.
    static bool rosettaAvailable();

    // Bottles/main.
    static Bottle mainBottle();
    // <prefix of main>/.marrowdew-setup-v1
    static std::filesystem::path markerURL(const Bottle& bottle);

    // The fraction of the n-th output line (from 1) of a step's installer: base plus a share
    // that grows with n up to the step's cap. For the bottle and graphics steps n is ignored.
    static double lineFraction(SetupStep step, int64_t n);

private:
    static bool managedRuntimeReadyForSetup();
};

} // namespace kw
