#pragma once

#include "Concurrency/Executor.hpp"
#include "Platform/Bundle.hpp"
#include "Updates/AppSlotInstall.hpp"
#include "Updates/AppUpdateCommands.hpp"
#include "Updates/UpdateController.hpp"
#include "Updates/UpdateReadiness.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace kw::app {

// The core's update executor over the application's executors: the main thread is `main` (the GUI
// form), background work goes to `background` (the pool form). Both must outlive every task.
class QtUpdateExecutor final : public kw::UpdateExecutor {
public:
    QtUpdateExecutor(Executor& main, Executor& background) : main_(main), background_(background) {}
    void runOnMain(std::function<void()> work) override;
    void runOnMainAfter(double seconds, std::function<void()> work) override;
    void runInBackground(Priority priority, std::function<void()> work) override;

private:
    Executor& main_;
    Executor& background_;
};

// The application's side of the core update controller: it owns the controller, answers the
// menu and banner (AppUpdateCommands) and start-up (UpdateReadiness) from it, and turns each change
// the controller announces into `changed`. GUI thread.
class AppUpdateController final : public AppUpdateCommands, public UpdateReadiness {
    Q_OBJECT
public:
    AppUpdateController(const platform::Bundle& bundle, kw::UpdateController::Dependencies dependencies,
                        QObject* parent = nullptr);
    ~AppUpdateController() override;

    // The settings pane reads the rest of the state here.
    kw::UpdateController& controller() { return *controller_; }

    bool canCheckForAppUpdates() const override;
    void checkForAppUpdates() override;
    bool appInstallDeferred() const override;

    void updateApplicationActivity(bool isSafeForRelaunch) override;
    void recoverLocalEngineState(std::function<void(LocalEngineRecovery)> done) override;
    void updateSetupState(bool isComplete, bool isInstalling) override;

private:
    std::unique_ptr<kw::UpdateController> controller_;
};

// The install folder of the program at `executable` when it lies where a slot's program lies
// (<folder>/slots/<a|b>/bin/kestrelwick); none otherwise.
std::optional<std::filesystem::path> installFolderOf(const std::filesystem::path& executable);

// Holds the run lock of the slot whose program is `executable` for as long as the value lives
// (AppSlotInstall::SlotHold): the hold the starter passed down, else one of its own for a program
// started by hand. None for a program outside an install folder, or when the hold cannot be had.
// Call it before other threads exist (it clears the starter's environment variable). Never throws.
std::optional<AppSlotInstall::SlotHold> holdSlotOfProgram(const std::filesystem::path& executable);

// Ends a first start's trial when `executable` is the active slot's program of its install folder;
// does nothing for a program that runs from anywhere else. Never throws.
void confirmStartIfInstalled(const std::filesystem::path& executable);

// How this program leaves once an update has started the program that follows it.
struct RelaunchQuit {
    // Any thread, before the new program is started: from then on this program is quitting, so the
    // new one, which asks it first of all, waits for its end instead of handing over to it.
    std::function<void()> announce;
    // Any thread: the new program could not be started, and this one runs on.
    std::function<void()> withdraw;
    // The quit itself, run on the main thread.
    std::function<void()> quit;
};

// Starts the program that follows an update (`startNew`, false when it could not be started) and
// then quits through `executor`'s main thread, announced before the start and withdrawn when it
// failed. Any thread.
void relaunchThenQuit(const std::function<bool()>& startNew, kw::UpdateExecutor& executor, const RelaunchQuit& quit);

// The application's updater: a SlotAppUpdater over the running program's install folder (a
// program outside one gets the folder it runs from, whose start then says it cannot update
// itself), updating only while the program's own slot is the active one. After the switch it
// starts "<folder>/starter" and quits (relaunchThenQuit).
std::function<std::unique_ptr<kw::AppUpdater>(kw::AppUpdaterDelegate&)>
makeAppUpdater(platform::Bundle bundle, std::shared_ptr<kw::UpdateExecutor> executor, RelaunchQuit quit);

}  // namespace kw::app
