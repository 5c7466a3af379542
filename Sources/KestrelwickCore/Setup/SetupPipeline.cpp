#include "Setup/SetupPipeline.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/BottleThirtyTwoBitHalf.hpp"
#include "Compatibility/CompatProfile.hpp"
#include "Engine/EngineProvisioner.hpp"
#include "Bottles/RuntimeInstaller.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/DownloadError.hpp"
#include "Foundation/DownloadFailureSentence.hpp"
#include "Foundation/Brand.hpp"
#include "Foundation/FileSystemChecks.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/SystemInfo.hpp"
#include "Launchers/LauncherInstallerDownload.hpp"
#include "Platform/HostTranslation.hpp"
#include "Wine/WineProcess.hpp"
#include "Wine/WineThirtyTwoBit.hpp"

#include <algorithm>
#include <mutex>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;

namespace {

fs::path vcRuntimeWitness(const Bottle& bottle) { return bottle.driveC() / "windows/system32/vcruntime140.dll"; }

// How the output lines of a step's installer become progress.
struct LineRule {
    double base;
    bool counted;
    double divisor;
    double factor;
    double limit;
    double cap; // the fixed share once the limit is reached; the whole share of an uncounted step
};

LineRule lineRule(SetupStep step) {
    switch (step) {
    case SetupStep::engine: return {0.02, true, 6000, 0.28, 0.95, 0.266};
    case SetupStep::bottle: return {0.3, false, 1, 0, 0, 0.04};
    case SetupStep::steam: return {0.38, true, 200, 0.32, 0.9, 0.288};
    case SetupStep::prereqs: return {0.7, true, 60, 0.2, 0.9, 0.18};
    case SetupStep::graphics: return {0.9, false, 1, 0, 0, 0.08};
    default: return {0, false, 1, 0, 0, 0};
    }
}

// Counts a step's output lines; lines can arrive on several reading threads at once.
class LineCounter {
public:
    struct Line {
        int64_t number;
        bool member; // names one archive member being extracted
    };

    // bsdtar prints "x <path>" per member; GNU tar prints the bare path, so there a member line is
    // any line but tar's own messages between the provisioner's "==> Extracting" headline and its
    // next headline.
    Line next(const std::string& line) {
        std::lock_guard guard(lock_);
        bool member = line.rfind("x ", 0) == 0;
        if (line.rfind("==> ", 0) == 0) {
            extracting_ = line.rfind("==> Extracting ", 0) == 0;
        } else if (extracting_ && line.rfind("tar: ", 0) != 0) {
            member = true;
        }
        return {++count_, member};
    }

private:
    std::mutex lock_;
    int64_t count_ = 0;
    bool extracting_ = false;
};

struct Reporter {
    const SetupPipeline::ProgressHandler& progress;

    void operator()(SetupStep step, double fraction, const std::string& message) const {
        progress(SetupProgress{step, stepIndex(step), std::min(fraction, 1.0), message});
    }

    // The line handler of one step. The engine's archive extraction prints a line per file; only
    // every fiftieth of those is passed on so that the caller is not flooded.
    SetupPipeline::LineHandler lines(SetupStep step) const {
        auto counter = std::make_shared<LineCounter>();
        const Reporter self = *this;
        return [self, step, counter](const std::string& line) {
            const auto [number, member] = counter->next(line);
            const int64_t n = lineRule(step).counted ? number : 0;
            if (step == SetupStep::engine && member && n % 50 != 0) return;
            self(step, SetupPipeline::lineFraction(step, n), line);
        };
    }
};

// The sentence of a download that did not come through: what to do about it and that nothing
// is lost, in place of the transport's own words (which go to the log). None for a refusal that
// already speaks our words (a redirect away from https, a file of no known installer).
std::optional<std::string> downloadFailureDetail(const DownloadError& error) {
    if (error.kind() == DownloadError::Kind::network &&
        (error.underlying() == LauncherInstallerDownload::insecureRedirectMessage ||
         error.underlying() == RuntimeInstallerError::insecureRedirectText))
        return std::nullopt;
    return downloadFailureSentence(error, {"choose Retry install", "; the steps already done are kept."});
}

// What to do about a 32-bit program this computer cannot run: a new run starts the same program
// on the same system, so only a system that runs 32-bit code changes the answer.
std::string thirtyTwoBitWhatToDo() {
    return std::string("Trying again changes nothing on this computer: start it with a system that runs 32-bit "
                       "programs (on Linux, a kernel with its IA-32 emulation on, for example started with "
                       "ia32_emulation=1), then open ") +
           Brand::appName + " again; the steps already done are kept.";
}

// Runs one step's work; an error that is not already a SetupError (or a cancellation) becomes
// that step's failure.
template <class Work> void mapped(const Reporter& report, SetupStep step, Work&& work) {
    try {
        work();
    } catch (const SetupError&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (const DownloadError& error) {
        const auto detail = downloadFailureDetail(error);
        if (!detail) throw SetupError::stepFailed(step, error.what());
        report.lines(step)(error.description());
        throw SetupError::stepFailed(step, *detail);
    } catch (const WineProcessError& error) {
        if (error.thirtyTwoBitGap() == WineThirtyTwoBit::Gap::kernel)
            throw SetupError::stepRefused(step, error.what(), thirtyTwoBitWhatToDo());
        throw SetupError::stepFailed(step, error.what());
    } catch (const std::exception& error) {
        throw SetupError::stepFailed(step, error.what());
    }
}

} // namespace

double SetupPipeline::lineFraction(SetupStep step, int64_t n) {
    const LineRule rule = lineRule(step);
    double add = rule.cap;
    if (rule.counted) {
        const double r = static_cast<double>(n) / rule.divisor;
        add = r < rule.limit ? rule.factor * r : rule.cap;
    }
    return std::min(rule.base + add, 1.0);
}

Bottle SetupPipeline::mainBottle() { return Bottle{Brand::bottleName, KWPaths::bottles() / Brand::bottleName}; }

fs::path SetupPipeline::markerURL(const Bottle& bottle) { return bottle.prefix / markerName; }

bool SetupPipeline::rosettaAvailable() { return platform::x86_64CodeRuns(); }

bool SetupPipeline::managedRuntimeReadyForSetup() {
    if (EngineProvisioner::engineInstalled()) return true;
    if (EngineProvisioner::shippedArchive()) return false; // to be installed from it
    return EngineProvisioner::developmentRuntime().has_value();
}

bool SetupPipeline::isComplete() {
    if (!managedRuntimeReadyForSetup()) return false;
    const Bottle bottle = mainBottle();
    return bottle.exists() && existsAt(SteamInstaller::steamExe(bottle)) && existsAt(markerURL(bottle));
}

std::optional<WineRuntime> SetupPipeline::locateRuntime() {
    if (auto runtime = EngineProvisioner::provisionedRuntime()) return runtime;
    if (auto runtime = EngineProvisioner::developmentRuntime()) return runtime;
    auto candidates = WineRuntime::allCandidates();
    if (!candidates.empty()) return candidates.front();
    return std::nullopt;
}

void SetupPipeline::run(const ProgressHandler& progress) { run(progress, Services{}); }

void SetupPipeline::run(const ProgressHandler& progress, const Services& given) {
    const Reporter report{progress};
    Services services = given;
    services.steam.isCancelled = given.isCancelled;
    services.prereqs.isCancelled = given.isCancelled;
    const auto stopIfCancelled = [&] {
        if (given.isCancelled && given.isCancelled()) throw CancellationError();
    };
    stopIfCancelled();

    KWPaths::ensureAll();

    if (!isComplete()) {
        const int64_t freeGB = services.freeDiskGB ? services.freeDiskGB() : SystemInfo::current().freeDiskGB;
        if (freeGB <= minimumFreeDiskGB) throw SetupError::lowDiskSpace(freeGB, neededDiskGB);
    }

    report(SetupStep::rosetta, 0.0, "Checking Rosetta 2");
    const bool translation = services.rosettaAvailable ? services.rosettaAvailable() : rosettaAvailable();
    if (!translation) throw SetupError::rosettaMissing();
    report(SetupStep::rosetta, 0.02, "Rosetta 2 is available");

    if (EngineProvisioner::engineInstalled()) {
        report(SetupStep::engine, 0.3, std::string(Brand::engineName) + " already installed");
    } else if (const auto development = EngineProvisioner::shippedArchive() ? std::nullopt
                                                                             : EngineProvisioner::developmentRuntime()) {
        fs::path bin = development->binDirectory;
        if (!bin.has_filename()) bin = bin.parent_path();
        report(SetupStep::engine, 0.3, "Using development runtime " + bin.parent_path().filename().string());
    } else {
        report(SetupStep::engine, 0.02, std::string("Installing ") + Brand::engineName);
        EngineProvisioner::provision(report.lines(SetupStep::engine));
    }
    stopIfCancelled();

    const auto located = locateRuntime();
    if (!located) throw SetupError::stepFailed(SetupStep::engine, "No Wine runtime found after engine install.");
    const WineRuntime& runtime = *located;

    // The pipeline goes on with its own value for Bottles/main; an existing bottle's binding is
    // never changed here.
    const Bottle bottle = mainBottle();
    // A cancelled step's Wine session ends with it: the programs it started are not left running.
    const auto inWine = [&](SetupStep step, const auto& work) {
        stopIfCancelled();
        try {
            mapped(report, step, work);
        } catch (const CancellationError&) {
            WineProcess(runtime, bottle).killWineserver();
            throw;
        }
    };
    if (bottle.exists()) {
        report(SetupStep::bottle, 0.38, "Windows environment 'main' already exists");
        // A bottle made before the engine had its 32-bit half gets it now; one that has it, or an
        // engine that cannot run it here, makes this an existence test. A run of the setup is the
        // person's own retry: an earlier failure of the update does not hold it back, and Steam,
        // a 32-bit program, needs the half.
        if (BottleThirtyTwoBitHalf::needsFill(bottle))
            inWine(SetupStep::bottle, [&] {
                const auto fill = BottleThirtyTwoBitHalf::fillIfNeeded(runtime, bottle, report.lines(SetupStep::bottle),
                                                                       services.isCancelled,
                                                                       BottleThirtyTwoBitHalf::Attempt::evenAfterAFailure);
                if (fill != BottleThirtyTwoBitHalf::Fill::failed) return;
                if (const auto failure = WineThirtyTwoBit::keptFillFailure(bottle))
                    throw SetupError::stepFailed(SetupStep::bottle, WineThirtyTwoBit::missingHalf(bottle, *failure));
            });
    } else {
        report(SetupStep::bottle, 0.3, "Creating the Windows environment (wineboot)");
        inWine(SetupStep::bottle, [&] {
            const auto onLine = report.lines(SetupStep::bottle);
            if (services.createBottle)
                services.createBottle(runtime, onLine);
            else
                BottleManager(runtime).create(Brand::bottleName, "win10", onLine, services.isCancelled);
        });
    }

    if (existsAt(SteamInstaller::steamExe(bottle))) {
        report(SetupStep::steam, 0.7, "Steam already installed");
    } else {
        report(SetupStep::steam, 0.38, "Downloading and installing Steam");
        inWine(SetupStep::steam, [&] {
            const auto onLine = report.lines(SetupStep::steam);
            if (services.installSteam)
                services.installSteam(runtime, bottle, onLine);
            else
                SteamInstaller::install(runtime, bottle, onLine, services.steam);
        });
    }

    if (existsAt(vcRuntimeWitness(bottle)) && existsAt(markerURL(bottle))) {
        report(SetupStep::prereqs, 0.9, "Game prerequisites already installed");
    } else {
        report(SetupStep::prereqs, 0.7, "Installing the VC++ runtime");
        inWine(SetupStep::prereqs, [&] {
            const auto onLine = report.lines(SetupStep::prereqs);
            if (services.installVCRedist)
                services.installVCRedist(runtime, bottle, onLine);
            else
                PrereqInstaller::installVCRedist(runtime, bottle, onLine, services.prereqs);
        });
    }

    if (existsAt(markerURL(bottle))) {
        report(SetupStep::graphics, 1.0, "Graphics already configured");
    } else {
        report(SetupStep::graphics, 0.9, "Preparing per-game graphics routing");
        inWine(SetupStep::graphics, [&] {
            // Programs the installers left running would make the bottle look busy.
            if (services.waitForWineserver)
                services.waitForWineserver(runtime, bottle);
            else
                WineProcess(runtime, bottle).waitForWineserver(wineserverSettleSeconds, {}, services.isCancelled);
            const auto onLine = report.lines(SetupStep::graphics);
            if (services.applyMouseCapture)
                services.applyMouseCapture(runtime, bottle, onLine);
            else
                PrereqInstaller::applyMouseCaptureMigrationIfNeeded(runtime, bottle, onLine, services.prereqs);
        });
    }

    stopIfCancelled();
    if (const int written = CompatProfile::seedBundledCatalog(); written > 0)
        report(SetupStep::graphics, 0.995, "Loaded " + std::to_string(written) + " game compatibility profile(s)");

    mapped(report, SetupStep::graphics, [&] { writeFileAtomically(markerURL(bottle), "v1\n"); });
    report(SetupStep::done, 1.0, std::string("Setup complete \u2014 ") + Brand::appName + " is ready");
}

} // namespace kw
