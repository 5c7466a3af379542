/*
 * Carries out the application's setup work: running the setup pipeline, clearing its marker,
 * deleting bottles, seeding profiles and running the Rosetta installer. Most calls forward to the
 * core, while the installer is spawned and waited for here. Both long calls block their thread
 * until the work ends.
 */
#include "Services/SetupServices.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Compatibility/CompatProfile.hpp"
#include "Foundation/ChildSpawn.hpp"
#include "Foundation/FileSystem.hpp"
#include "Setup/SetupPipeline.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

// Declared at global scope on purpose: inside kw::app it would name a different variable.
extern char** environ;

namespace kw::app {

bool CoreSetupServices::isSetupComplete() { return SetupPipeline::isComplete(); }

void CoreSetupServices::runSetup(const ProgressHandler& progress, const CancellationCheck& isCancelled) {
    // A copy, so this run's cancellation check does not stay behind in pipeline_ for the next run.
    SetupPipeline::Services services = pipeline_;
    services.isCancelled = isCancelled;
    SetupPipeline::run(progress, services);
}

SystemInfo CoreSetupServices::systemInfo() { return SystemInfo::current(); }

void CoreSetupServices::removeSetupMarker(const Bottle& bottle) {
    files::remove(bottle.prefix / SetupPipeline::markerName);
}

void CoreSetupServices::deleteBottle(const WineRuntime& runtime, const std::string& name) {
    BottleManager(runtime).delete_(name);
}

bool CoreSetupServices::isBottleActive(const Bottle& bottle) { return LauncherUninstallActivity::isActive(bottle); }

void CoreSetupServices::runRosettaInstaller() {
    // Started directly with its output sent to the null device: the installer writes no process
    // log and its exit status says nothing the refreshed host facts do not.
    std::vector<std::string> argumentTexts{rosetta_.program.string()};
    // All texts must be in place before their pointers are taken below, as growing the vector
    // could move them.
    argumentTexts.insert(argumentTexts.end(), rosetta_.arguments.begin(), rosetta_.arguments.end());
    std::vector<char*> argv;
    for (auto& text : argumentTexts) argv.push_back(text.data());
    argv.push_back(nullptr);

    ChildSpawnSetup setup;
    setup.addOpen(STDIN_FILENO, "/dev/null", O_RDONLY);
    setup.addOpen(STDOUT_FILENO, "/dev/null", O_WRONLY);
    setup.addOpen(STDERR_FILENO, "/dev/null", O_WRONLY);
    if (setup.seal() != 0) return;
    pid_t pid = 0;
    // No PATH search is made, so the program must be given as a path.
    int result = posix_spawn(&pid, argv[0], setup.actions(), setup.attributes(), argv.data(), environ);
    if (result != 0) return;
    int status = 0;
    // A signal can interrupt the wait; repeating it keeps the ended child from remaining a zombie.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void CoreSetupServices::seedProfileCatalog() { CompatProfile::seedBundledCatalog(); }

}  // namespace kw::app
