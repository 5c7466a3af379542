#include "Updates/AppUpdateController.hpp"

#include "Updates/AppArchiveMemberCheck.hpp"
#include "Updates/AppSlotInstall.hpp"
#include "Updates/SlotAppUpdater.hpp"

#include <QProcess>
#include <QString>

#include <chrono>
#include <cmath>

namespace fs = std::filesystem;

namespace kw::app {

void QtUpdateExecutor::runOnMain(std::function<void()> work) { main_.post(std::move(work)); }

void QtUpdateExecutor::runOnMainAfter(double seconds, std::function<void()> work) {
    const double milliseconds = std::max(0.0, std::ceil(seconds * 1000.0));
    main_.postAfter(std::chrono::milliseconds(static_cast<int64_t>(milliseconds)), std::move(work));
}

void QtUpdateExecutor::runInBackground(Priority, std::function<void()> work) { background_.post(std::move(work)); }

AppUpdateController::AppUpdateController(const platform::Bundle& bundle,
                                         kw::UpdateController::Dependencies dependencies, QObject* parent)
    : AppUpdateCommands(parent),
      controller_(std::make_unique<kw::UpdateController>(bundle, std::move(dependencies))) {
    controller_->setChangeHandler([this](kw::UpdateController::Property) { Q_EMIT changed(); });
}

AppUpdateController::~AppUpdateController() {
    // Nothing announced while the controller goes reaches a half-destroyed object.
    controller_->setChangeHandler({});
}

bool AppUpdateController::canCheckForAppUpdates() const { return controller_->canCheckForAppUpdates(); }
void AppUpdateController::checkForAppUpdates() { controller_->checkForAppUpdates(); }
bool AppUpdateController::appInstallDeferred() const { return controller_->appInstallDeferred(); }

void AppUpdateController::updateApplicationActivity(bool isSafeForRelaunch) {
    controller_->updateApplicationActivity(isSafeForRelaunch);
}

void AppUpdateController::recoverLocalEngineState(std::function<void(LocalEngineRecovery)> done) {
    controller_->recoverLocalEngineState([done = std::move(done)](const kw::UpdateController::LocalEngineRecovery& found) {
        if (done) done({found.engineBecameReady, found.setupComplete, found.error});
    });
}

void AppUpdateController::updateSetupState(bool isComplete, bool isInstalling) {
    controller_->updateSetupState(isComplete, isInstalling);
}

std::optional<fs::path> installFolderOf(const fs::path& executable) {
    const fs::path slot = executable.parent_path().parent_path();
    const std::string name = slot.filename().string();
    if (slot / AppArchiveMemberCheck::programPath != executable) return std::nullopt;
    if (name != AppSlotInstall::slotA && name != AppSlotInstall::slotB) return std::nullopt;
    if (slot.parent_path().filename() != "slots") return std::nullopt;
    return slot.parent_path().parent_path();
}

std::optional<AppSlotInstall::SlotHold> holdSlotOfProgram(const fs::path& executable) {
    const auto folder = installFolderOf(executable);
    if (!folder) return std::nullopt;
    const std::string slot = executable.parent_path().parent_path().filename().string();
    try {
        if (auto passed = AppSlotInstall::SlotHold::adoptPassed(*folder, slot)) return passed;
        return AppSlotInstall::SlotHold::take(*folder, slot);
    } catch (const std::exception&) {
        // A folder where no lock can be made cannot be updated either.
        return std::nullopt;
    }
}

void confirmStartIfInstalled(const fs::path& executable) {
    const auto folder = installFolderOf(executable);
    if (!folder) return;
    // Only the program the starter started ends its trial; an older slot's program started by
    // hand must not vouch for the new one.
    if (AppSlotInstall::activeSlot(*folder) != executable.parent_path().parent_path().filename().string()) return;
    try {
        AppSlotInstall::confirmStart(*folder);
    } catch (const std::exception&) {
        // The trial stays; the next start through the starter settles it.
    }
}

void relaunchThenQuit(const std::function<bool()>& startNew, kw::UpdateExecutor& executor, const RelaunchQuit& quit) {
    // The new program may ask this one before the posted quit has run: it must hear "quitting".
    if (quit.announce) quit.announce();
    if (!startNew()) {
        if (quit.withdraw) quit.withdraw();
        return;
    }
    if (quit.quit) executor.runOnMain(quit.quit);
}

std::function<std::unique_ptr<kw::AppUpdater>(kw::AppUpdaterDelegate&)>
makeAppUpdater(platform::Bundle bundle, std::shared_ptr<kw::UpdateExecutor> executor, RelaunchQuit quit) {
    return [bundle = std::move(bundle), executor = std::move(executor),
            quit = std::move(quit)](kw::AppUpdaterDelegate& delegate) -> std::unique_ptr<kw::AppUpdater> {
        const fs::path program = platform::mainExecutablePath().value_or(fs::path());
        SlotAppUpdater::Options options;
        const auto folder = installFolderOf(program);
        options.installFolder = folder.value_or(program.parent_path());
        if (folder) options.runningSlot = program.parent_path().parent_path().filename().string();
        options.executor = executor;
        // The switch may finish on a background thread; the quit goes to the main thread. When the
        // starter cannot start, this program keeps running and the next start runs the new one.
        options.relaunch = [executor, quit](const fs::path& folder) {
            relaunchThenQuit(
                [&folder] { return QProcess::startDetached(QString::fromStdString((folder / "starter").string()), {}); },
                *executor, quit);
        };
        return std::make_unique<SlotAppUpdater>(bundle, delegate, std::move(options));
    };
}

}  // namespace kw::app
