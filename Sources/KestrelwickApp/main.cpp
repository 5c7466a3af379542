#include "Compatibility/CompatibilityPreferences.hpp"
#include "Foundation/KWPaths.hpp"
#include "DesignSystem/Appearance.hpp"
#include "Onboarding/MotionLabView.hpp"
#include "Onboarding/StartupSplashView.hpp"
#include "Platform/AllocatorTuning.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/QuitSignals.hpp"
#include "Platform/UserDefaults.hpp"
#include "Preferences/PreferencesStore.hpp"
#include "Services/HostServices.hpp"
#include "Services/OutsideWorld.hpp"
#include "GameLibraryGrid/GameArtworkStore.hpp"
#include "Shell/AppLaunchMode.hpp"
#include "Shell/ApplicationIdentity.hpp"
#include "Shell/ApplicationShell.hpp"
#include "Shell/DeployLock.hpp"
#include "Shell/FirstPaint.hpp"
#include "Shell/InstanceHandOver.hpp"
#include "Shell/MainWindow.hpp"
#include "Shell/QuitCoordinator.hpp"
#include "Shell/RootView.hpp"
#include "Steam/SignInHelperWatches.hpp"
#include "Updates/AppUpdateController.hpp"

#include <QApplication>
#include <QMessageBox>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// The updater's health check of a freshly unpacked slot: the build number as the last line, before
// any window or display is needed.
int answerSelfCheck() {
    const auto bundle = kw::platform::Bundle::main();
    const auto build = bundle ? bundle->infoString("CFBundleVersion") : std::nullopt;
    if (!build || build->empty()) {
        std::fprintf(stderr, "kestrelwick: the build number cannot be read.\n");
        return 1;
    }
    std::printf("%s\n", build->c_str());
    return 0;
}

#ifdef KW_TEST_ORIGIN
// A number of seconds from the environment variable `name` into `seconds` (unset: left alone).
// False, said on the standard error, when it is not a positive number.
bool readSeconds(const char* name, std::optional<double>& seconds) {
    const char* text = std::getenv(name);
    if (!text) return true;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || !(value > 0)) {
        std::fprintf(stderr, "kestrelwick-e2e: %s must be a number of seconds.\n", name);
        return false;
    }
    seconds = value;
    return true;
}
#endif

// The addresses and roots this program reaches. The shipped program keeps the vendors' own. The
// end-to-end test program is this file compiled with KW_TEST_ORIGIN (Tests/E2E/CMakeLists.txt):
// it downloads every installer, delivered component and engine archive from the local server the
// environment's KW_TEST_ORIGIN names (each test's own port, which the system handed out), and
// trusts the installers signed under the roots in "trust" beside the program. None when the test
// program is not told where its server is.
std::optional<kw::app::OutsideWorld> outsideWorld([[maybe_unused]] const std::optional<std::filesystem::path>& executable) {
    kw::app::OutsideWorld world;
#ifdef KW_TEST_ORIGIN
    const char* given = std::getenv("KW_TEST_ORIGIN");
    const std::string origin = given ? given : "";
    if (origin.rfind("https://", 0) != 0 || origin.size() <= 8 || origin.back() == '/') {
        std::fprintf(stderr, "kestrelwick-e2e: KW_TEST_ORIGIN must name the local server, as https://127.0.0.1:<port>.\n");
        return std::nullopt;
    }
    world.steamInstallerURL = origin + "/client/installer/SteamSetup.exe";
    world.vcRedistURL = origin + "/vs/17/release/vc_redist.x64.exe";
    for (const kw::LauncherKind kind : kw::allCases<kw::LauncherKind>())
        if (kind != kw::LauncherKind::custom)
            world.launcherInstallerURLs[kind] = origin + "/launchers/" + kw::toString(kind) + "/installer";
    world.componentOrigin = origin + "/engine/components/";
    world.engineArchiveOrigin = origin + "/engine/archives/";
    // A road whose Wine runs its 32-bit half under an emulator gives a Steam client longer to come
    // up, and a launcher's new bottle longer to boot.
    if (!readSeconds("KW_TEST_STEAM_START_SECONDS", world.steamStartSeconds) ||
        !readSeconds("KW_TEST_LAUNCHER_BOOT_SECONDS", world.launcherBootSeconds))
        return std::nullopt;
    const std::filesystem::path trust = executable ? executable->parent_path() / "trust" : "trust";
    world.codeSigningRoots = trust / "code-signing-root.pem";
    world.downloadAnchors = trust / "server.pem";
#endif
    return world;
}

}  // namespace

int main(int argc, char* argv[]) {
    std::vector<std::string> arguments(argv, argv + argc);
    if (std::find(arguments.begin() + std::min<size_t>(1, arguments.size()), arguments.end(), "--self-check") !=
        arguments.end()) {
        return answerSelfCheck();
    }

    // Before anything else exists: a deployment in progress ends the process here.
    kw::app::DeployLock::exitIfHeld();
    // Before any thread: memory freed after the start's burst of work goes back to the system.
    kw::platform::tuneAllocatorForLongRun();

    // A program of an install folder's slot holds that slot for as long as it runs, so that no
    // update writes it and no start takes it for gone. Before any other thread: it edits the
    // environment.
    const auto executable = kw::platform::mainExecutablePath();
    const auto slotHold = executable ? kw::app::holdSlotOfProgram(*executable) : std::nullopt;

    kw::app::AppLaunchMode::initialize(argc, argv);
    const auto world = outsideWorld(executable);
    if (!world) return 2;

    // One program writes this person's bottles and preferences: a start that finds another
    // program holding them hands over to it (its window shown again) and ends here, and so does
    // one that cannot take their place safely, after saying what to do about it where a person who
    // started it from the desktop reads it. The animation preview writes neither and takes no part.
    std::optional<kw::platform::FirstInstance> firstInstance;
    if (!kw::app::AppLaunchMode::isMotionLab()) {
        auto claimed = kw::app::InstanceClaim::claim(kw::KWPaths::appSupport(), kw::UserDefaults::defaultFolder(), stderr);
        if (claimed.unsafePlace) {
            QApplication application(argc, argv);
            kw::app::InstanceClaim::unsafePlaceBox(*claimed.unsafePlace)->exec();
        }
        if (claimed.exitStatus) return *claimed.exitStatus;
        if (claimed.first) firstInstance.emplace(std::move(*claimed.first));
    }
    // Before any thread exists, so that every thread blocks them: a SIGTERM or SIGINT from here on
    // waits for the GUI thread's event loop (QuitCoordinator), which alone takes it. A start still
    // waiting above ends at once.
    kw::platform::blockQuitSignals();

    // The preferences are read once here, before the window: from then on the GUI thread answers
    // from memory and each store's worker writes. The window's size and place are the window's own
    // record, apart from the application's preferences.
    const std::string suite(kw::CompatibilityPreferences::appSuiteName);
    const auto appPreferences = kw::app::PreferencesStore::open(suite);
    const auto windowPreferences = kw::app::PreferencesStore::open(suite + ".window");
    world->applyToDownloads();
    // The watches of the Steam clients' sign-in helpers, before everything that may start Steam and
    // so gone after it: their end ends the helpers still watched and joins every watch before
    // main() returns.
    kw::SignInHelperWatches signInHelpers;
    auto services = kw::app::AppState::Services::real(std::make_shared<kw::UserDefaults>(appPreferences->defaults()),
                                                      signInHelpers, *world);
    // The program's information dictionary, which the shell reads first of all, is read beside the
    // toolkit's start; the models' own start-up reads follow the window's first frame.
    auto bundle = std::async(std::launch::async, [] { return kw::platform::Bundle::main().has_value(); });

    QApplication application(argc, argv);
    bundle.wait();
    QApplication::setApplicationDisplayName(kw::app::ApplicationIdentity::displayName());
    QApplication::setDesktopFileName(kw::app::ApplicationIdentity::desktopFileName());

    kw::app::ApplicationShell shell(arguments, std::move(services));
    shell.quitCoordinator().installSignalHandlers();
    const auto preferences = shell.services().defaults;

    // Parented to the application so that the settings screen finds it.
    kw::app::AppearanceController appearance(*preferences, &application);
    appearance.apply();

    const auto host = shell.services().host;
    const auto windowState = std::make_shared<kw::UserDefaults>(windowPreferences->defaults());
    kw::app::MainWindow window({shell.updateCommands(), shell.whatsNew(), windowState,
                                [host](const QUrl& url) { return host && host->openURL(url.toString().toStdString()); },
                                [&shell] { shell.quitCoordinator().requestQuit(); }, shell.isMotionLab(),
                                !shell.isMotionLab()});
    // A later start's request is answered from the event loop, with or without the window open.
    std::unique_ptr<kw::app::InstanceHandOver> handOver;
    if (firstInstance && firstInstance->endpointDescriptor() >= 0) {
        handOver = std::make_unique<kw::app::InstanceHandOver>(
            std::move(*firstInstance), [&window, &shell] { return shell.answerLaterStart(window); });
        shell.setWindowCanReturn(true);
    }
    if (shell.isMotionLab()) {
        // The animation preview alone: no models are made.
        window.setCentralWidget(new kw::app::MotionLabView);
        shell.openWindow(&window);
        // A program just started is the active one; without a window manager nobody says so, and
        // the previews pause while the application is inactive.
        window.activateWindow();
    } else {
        // The window comes first, with the splash the root view opens with; what the models'
        // start-up reads from the disk, the models, the root view beneath that same splash, the
        // menus and the start-up work follow its first frame, while the splash still holds. The
        // disk is read on the worker, which would otherwise take a core from the first frame.
        auto* splash = new kw::app::StartupSplashView;
        window.setCentralWidget(splash);
        const auto build = [&window, &shell, preferences, splash] {
            // A window closed before its first frame is a quit under way: nothing is built for it.
            if (!window.isVisible()) return;
            window.installMenus();
            auto* root = new kw::app::RootView({shell.models().state(), shell.models().launchers(),
                                                shell.updateCommands(), shell.whatsNew(), preferences, QUrl(),
                                                &kw::app::GameArtworkStore::shared()},
                                               true);
            // The root view's splash carries on the animation of the one that was painted, which
            // goes once this call is over: it is running from it.
            if (auto* next = root->findChild<kw::app::StartupSplashView*>()) next->continueFrom(*splash);
            QWidget* first = window.takeCentralWidget();
            window.setCentralWidget(root);
            if (first) first->deleteLater();
            shell.openWindow(&window);
            if (shell.startup()) root->follow(*shell.startup());
        };
        kw::app::afterFirstPaint(*splash, [&window, &shell, build] {
            if (window.isVisible()) shell.gatherStartupFacts(build);
        });
        // The splash is shown once the window is mapped, before its first frame.
        kw::app::showWindowThenContent(window, *splash);
    }
    // This start came up: a program the starter is trying after an update keeps its slot.
    // It reads the install folder and may write its journal: the worker does it.
    if (executable) {
        shell.executors().worker.post([executable = *executable] { kw::app::confirmStartIfInstalled(executable); });
    }
    const int status = QApplication::exec();
    // No one is answered any more: a start from now on waits for this program's end.
    if (handOver) handOver->stopListening();
    // The window is gone: the last changes go to disk, the two stores waiting a few seconds at
    // most together (a lock another program keeps holding costs this start's latest changes, not
    // the quit).
    const auto deadline = std::chrono::steady_clock::now() + kw::app::PreferencesStore::closeTimeout;
    for (const auto& store : {windowPreferences, appPreferences}) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        store->close(std::max(left, std::chrono::milliseconds(0)));
    }
    // Everything worth keeping is written: work that outlives its cancellation ends with the process.
    if (!shell.waitForWorkers(kw::app::ApplicationShell::workerQuitLimit)) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
