#include "Shell/ApplicationShell.hpp"

#include "Concurrency/Async.hpp"
#include "Foundation/Brand.hpp"
#include "Platform/AllocatorTuning.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/WheelScrollsPage.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "Shell/AppLaunchMode.hpp"
#include "Shell/InstanceHandOver.hpp"
#include "Shell/QuitCoordinator.hpp"
#include "Shell/StartupSequence.hpp"
#include "Shell/WorkUnderWay.hpp"
#include "State/GameKeyboardLayout.hpp"
#include "Setup/SetupPipeline.hpp"
#include "Updates/AppUpdateController.hpp"
#include "Updates/EngineUpdateService.hpp"
#include "Updates/WhatsNewController.hpp"

#include <QApplication>
#include <QThread>
#include <QThreadPool>
#include <QWidget>

#include <algorithm>
#include <cstdio>

namespace kw::app {
namespace {

// The models' blocking work (a Steam stop, the setup, an install) holds a thread for as long as it
// runs; the pool keeps at least four so that polls and refreshes still find one on a small machine.
constexpr int minimumWorkerThreads = 4;

// How long after the splash has faded the screen beneath it is taken as settled.
constexpr std::chrono::milliseconds settleAfterSplash{500};

std::unique_ptr<QThreadPool> makeWorkerPool() {
    auto pool = std::make_unique<QThreadPool>();
    pool->setObjectName(QStringLiteral("kestrelwick-worker"));
    pool->setMaxThreadCount(std::max(minimumWorkerThreads, QThread::idealThreadCount()));
    return pool;
}

}  // namespace

ApplicationShell::ApplicationShell(const std::vector<std::string>& arguments, AppState::Services services,
                                   QObject* parent)
    : QObject(parent), motionLab_(AppLaunchMode::isMotionLab(arguments)), services_(std::move(services)),
      pool_(makeWorkerPool()), gui_(*new GuiExecutor(this)), worker_(*new PoolExecutor(this, *pool_)),
      keyboard_(std::make_unique<GameKeyboardLayout>(*services_.host)),
      updates_(makeUpdates()), whatsNew_([this] {
          // The release-notes history lives in the application's defaults, in memory.
          const auto bundle = platform::Bundle::main();
          return std::make_unique<WhatsNewController>(
              *services_.defaults, bundle ? WhatsNewInstallation::fromBundle(*bundle) : std::nullopt);
      }()),
      lazy_([this] { return std::make_unique<AppState>(services_, gui_, worker_, *keyboard_); },
            [this] {
                return std::make_unique<LauncherModel>(
                    LauncherModel::Dependencies{gui_, worker_, LauncherServices::standard(services_.world), services_.defaults});
            }) {
    auto steps = LauncherShutdown::steps({services_.workspace, services_.launch, services_.epic});
    quit_ = std::make_unique<QuitCoordinator>(std::move(steps), gui_, keyboard_.get(), motionLab_,
                                              [] { QCoreApplication::quit(); });
    // A model never made has nothing running.
    quit_->setCancelRunningWork([this] {
        if (lazy_.hasState()) lazy_.state().cancelForQuit();
    });
    // Every scrolling pane: a wheel over a control nobody clicked scrolls, never chooses.
    if (auto* application = qobject_cast<QApplication*>(QCoreApplication::instance())) WheelScrollsPage::install(*application);
    // Closing the last window is a quit request like any other, the shutdown first, unless what
    // runs should outlive the window.
    QApplication::setQuitOnLastWindowClosed(false);
    connect(qApp, &QGuiApplication::lastWindowClosed, this, &ApplicationShell::lastWindowClosed);
}

void ApplicationShell::lastWindowClosed() {
    // A game, the client or an installation goes on without the window, as long as a later start
    // can bring the window back: otherwise the program would run on where nobody can reach it.
    if (windowCanReturn_ && !quit_->hasBegun() && lazy_.hasState() && lazy_.hasLaunchers() &&
        workUnderWay(lazy_.state(), lazy_.launchers())) {
        std::fprintf(stderr, "The window was closed while Steam, a game, a launcher or an installation runs; %s goes "
                             "on without a window. Start it again to bring the window back.\n",
                     Brand::appName);
        runningWithoutWindow_ = true;
        if (!watchingWork_) {
            // What workUnderWay reads changes only with these signals; the status polls go on
            // without a window and notice the client's and the bottle's end.
            watchingWork_ = true;
            for (auto signal : {&AppState::setupChanged, &AppState::steamChanged, &AppState::launchChanged,
                                &AppState::epicChanged})
                connect(&lazy_.state(), signal, this, &ApplicationShell::quitWhenIdleWithoutWindow);
            connect(&lazy_.launchers(), &LauncherModel::changed, this, &ApplicationShell::quitWhenIdleWithoutWindow);
        }
        return;
    }
    quit_->requestQuit();
}

void ApplicationShell::quitWhenIdleWithoutWindow() {
    if (!runningWithoutWindow_) return;
    // Brought back by a later start: the window's next close decides again. (Nothing else opens a
    // window once the last one has closed.)
    if (window_ && window_->isVisible()) {
        runningWithoutWindow_ = false;
        return;
    }
    if (quit_->hasBegun() || workUnderWay(lazy_.state(), lazy_.launchers())) return;
    runningWithoutWindow_ = false;
    std::fprintf(stderr, "Nothing runs any more and no window is open; %s quits.\n", Brand::appName);
    quit_->requestQuit();
}

platform::HandOver ApplicationShell::answerLaterStart(QWidget& window) {
    // Told "shown", that start would end, and then this program too: nobody would be left.
    if (quit_->isGoingToQuit()) return platform::HandOver::quitting;
    InstanceHandOver::bringBack(window);
    return platform::HandOver::shown;
}

RelaunchQuit ApplicationShell::relaunchQuit() {
    // Made while the shell is built, before the coordinator: each reads it when called, and the
    // relaunch comes long after.
    return {[this] { quit_->announceQuit(); }, [this] { quit_->withdrawQuit(); }, guarded(this, [this] {
                if (quit_) quit_->requestQuit();
            })};
}

std::unique_ptr<AppUpdateController> ApplicationShell::makeUpdates() {
    // A program whose own path cannot be read has no information dictionary: updates then say
    // they are not configured.
    auto found = platform::Bundle::main();
    const platform::Bundle bundle = found ? *found : platform::Bundle::open("/")->withInfoDictionary({});
    auto executor = std::make_shared<QtUpdateExecutor>(gui_, worker_);
    kw::UpdateController::Dependencies dependencies{
        executor,
        std::make_shared<SystemEngineUpdateService>([] { return SetupPipeline::isComplete(); }),
        *services_.defaults,
        makeAppUpdater(bundle, executor, relaunchQuit()),
        motionLab_};
    return std::make_unique<AppUpdateController>(bundle, std::move(dependencies));
}

AppUpdateCommands& ApplicationShell::updateCommands() { return *updates_; }

bool ApplicationShell::waitForWorkers(std::chrono::milliseconds limit) {
    return pool_->waitForDone(static_cast<int>(std::max<std::chrono::milliseconds::rep>(limit.count(), 0)));
}

ApplicationShell::~ApplicationShell() {
    startup_.reset();
    quit_.reset();
    // Work still on the pool holds the keyboard, the executors and the services: it ends before
    // they go. The event loop is over, so what it posts back is only dropped.
    pool_->waitForDone();
}

void ApplicationShell::askDesktopMotion() {
    if (motionAsked_ || !services_.host) return;
    motionAsked_ = true;
    async(executors(), this, [host = services_.host] { return host->desktopReducesMotion(); },
          [this](Outcome<bool> reduce) {
              if (reduce) applyDesktopMotion(reduce.value());
          });
}

// The desktop's answer holds for every window; views read it when they next paint, so the first
// frames run with the default motion and a change shows as animations that stop, never a flash.
void ApplicationShell::applyDesktopMotion(bool reduce) {
    if (reduce == reducesMotion_) return;
    reducesMotion_ = reduce;
    DesignEnvironment::setReduceMotion(QCoreApplication::instance(), reduce);
    if (startup_) startup_->setReducesMotion(reduce);
}

void ApplicationShell::gatherStartupFacts(std::function<void()> then) {
    if (motionLab_ || services_.startupFacts || lazy_.hasState()) {
        then();
        return;
    }
    // The worker reads from its own copy of the services (shared handles), which the GUI thread
    // does not change meanwhile.
    async(executors(), this, [services = services_] { return AppState::gatherStartupFacts(services); },
          [this, then = std::move(then)](Outcome<AppState::StartupFacts> facts) {
              // After a failed read the model reads for itself when it is made.
              if (facts && !lazy_.hasState()) services_.startupFacts = std::move(facts.value());
              then();
          });
}

void ApplicationShell::openWindow(QWidget* window) {
    // Asked once the first window is on its way: a settings tool never holds its first frame.
    askDesktopMotion();
    if (!motionLab_) {
        AppState& state = lazy_.state();
        LauncherModel& launchers = lazy_.launchers();
        if (!startup_) {
            startup_ = std::make_unique<StartupSequence>(state, launchers, *updates_, *whatsNew_, gui_, reducesMotion(),
                                                         true);
            // The start's burst of work (the models, the library, the first poll, the first
            // frames of the screen beneath the splash) is over once the splash has faded: what it
            // left free in the heap goes back to the system, on the worker.
            connect(startup_.get(), &StartupSequence::splashFinished, this, [this](int fadeMilliseconds, bool) {
                worker_.postAfter(std::chrono::milliseconds(fadeMilliseconds) + settleAfterSplash,
                                  [] { platform::releaseFreeMemory(); });
            });
            startup_->start();
        }
    }
    if (window != nullptr) {
        window_ = window;
        window->show();
    }
}

}  // namespace kw::app
