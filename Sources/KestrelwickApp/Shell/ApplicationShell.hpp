#pragma once

#include "Concurrency/Async.hpp"
#include "Concurrency/Executor.hpp"
#include "Platform/SingleInstance.hpp"
#include "Shell/LazyAppState.hpp"
#include "State/AppState.hpp"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QThreadPool;
class QWidget;

namespace kw::app {

class GameKeyboardLayout;
class QuitCoordinator;
class StartupSequence;
class AppUpdateCommands;
class AppUpdateController;
class WhatsNewController;
struct RelaunchQuit;

// Everything the process wires once, in main(): the executors, the core's services, the lazily
// made models, the update and release-notes controllers, start-up and the quit coordinator.
// Owns them for the life of the process. GUI thread; a QApplication must exist.
class ApplicationShell : public QObject {
    Q_OBJECT

public:
    ApplicationShell(const std::vector<std::string>& arguments, AppState::Services services,
                     QObject* parent = nullptr);
    ~ApplicationShell() override;

    bool isMotionLab() const { return motionLab_; }
    // The desktop's "reduce motion" as far as it is known: off until the desktop has answered.
    bool reducesMotion() const { return reducesMotion_; }
    // Reads the models (creating them on first use) unless this is the animation preview, and
    // starts the window's start-up work. The first window also asks the desktop for its "reduce
    // motion" on the worker (asking may start a settings tool); the answer reaches every view and
    // the start-up's splash when it comes. The main window issue puts its window here.
    void openWindow(QWidget* window);
    // Reads what the models' start-up needs from the disk (AppState::StartupFacts) on the worker,
    // unless it is already in, then runs `then` on the GUI thread while the shell lives. Models
    // made before it comes read it themselves. Call it before the first model is made.
    void gatherStartupFacts(std::function<void()> then);
    LazyAppState& models() { return lazy_; }
    const AppState::Services& services() const { return services_; }
    // The executors the models hop between; the worker runs on the shell's own pool.
    Executors executors() { return {gui_, worker_}; }
    WhatsNewController& whatsNew() { return *whatsNew_; }
    AppUpdateCommands& updateCommands();
    QuitCoordinator& quitCoordinator() { return *quit_; }
    StartupSequence* startup() { return startup_.get(); }

    // A later start brings the window back (the hand-over listens): closing the window while
    // something runs then leaves the program running instead of quitting it.
    void setWindowCanReturn(bool canReturn) { windowCanReturn_ = canReturn; }
    // The last window closed: a quit in order, unless the window can return and something runs
    // that the quit would stop (workUnderWay). The program then goes on without a window until
    // a later start brings it back, or until nothing runs any more: then it quits as the close
    // would have.
    void lastWindowClosed();
    // A later start's request (InstanceHandOver): `window` shown again and raised, unless this
    // program is quitting or about to (then it says so, and that start waits for its end).
    platform::HandOver answerLaterStart(QWidget& window);
    // How the updater's relaunch quits this program (makeAppUpdater).
    RelaunchQuit relaunchQuit();

    // After the quit: the models' work was cancelled and ends at its next look, but a step that
    // cannot look (a Wine program that ignores its stop) must not keep the process. True when
    // every worker ended within `limit`; main() otherwise ends the process without unwinding,
    // since what those workers hold cannot be taken from under them.
    static constexpr std::chrono::seconds workerQuitLimit{5};
    bool waitForWorkers(std::chrono::milliseconds limit);

private:
    std::unique_ptr<AppUpdateController> makeUpdates();

    // While the program runs on without a window: quits once nothing runs and no window is open.
    void quitWhenIdleWithoutWindow();
    void askDesktopMotion();
    void applyDesktopMotion(bool reduce);

    bool motionLab_;
    bool reducesMotion_ = false;
    bool motionAsked_ = false;
    bool windowCanReturn_ = false;
    // The window was closed while something ran; the models' changes are watched for its end.
    bool runningWithoutWindow_ = false;
    bool watchingWork_ = false;
    // The window openWindow() showed.
    QPointer<QWidget> window_;
    AppState::Services services_;
    // The models' worker threads, the application's own (see PoolExecutor).
    std::unique_ptr<QThreadPool> pool_;
    // Work that is still running on a pool thread (or a process's reader thread) when the shell
    // goes away posts through these, so they live for the process; with their context gone they
    // drop what is posted.
    GuiExecutor& gui_;
    PoolExecutor& worker_;
    std::unique_ptr<GameKeyboardLayout> keyboard_;
    std::unique_ptr<AppUpdateController> updates_;
    std::unique_ptr<WhatsNewController> whatsNew_;
    LazyAppState lazy_;
    std::unique_ptr<QuitCoordinator> quit_;
    std::unique_ptr<StartupSequence> startup_;
};

}  // namespace kw::app
