#include "LauncherManagement/LauncherModel.hpp"

#include "Foundation/UUID.hpp"
#include "State/AppState.hpp"

#include <exception>

namespace kw::app {
namespace {

constexpr char applicationBusyText[] = "Wait for the current launcher operation to finish, then try again.";

std::string uninstallFailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "The environment could not be removed.";
    }
}

// A Steam or Epic start, installation or stop of the application itself is under way.
bool applicationIsBusy(const AppState& application) {
    // The application keeps no Epic stop of its own; it counts as idle.
    const bool isStoppingEpic = false;
    return application.launch().isLaunching || application.setup().isInstalling ||
           application.steam().isStoppingSteam || application.epic().isInstallingEpic ||
           application.epic().isLaunchingEpic || isStoppingEpic;
}

}  // namespace

void LauncherModel::publishUninstall() {
    Q_EMIT uninstallChanged();
    Q_EMIT changed();
}

void LauncherModel::requestUninstall(const std::optional<std::string>& id) {
    if (operation_.busy || !operation_.stoppingIDs.empty() || uninstall_.uninstallSelection) return;
    std::optional<LauncherEntry> entry;
    if (id) {
        for (const LauncherEntry& candidate : library_.entries) {
            if (candidate.id == *id) {
                entry = candidate;
                break;
            }
        }
        if (!entry) return;  // removed meanwhile
    }
    LauncherUninstallSelection selection{newUUIDString(), id, entry ? entry->name : std::string("Steam"),
                                         entry ? entry->kind : LauncherKind::steam};
    if (sheets_.showDetail) {
        // The uninstall sheet never opens over "Manage launcher": park the request until it has gone.
        pendingUninstall = std::move(selection);
        editSheets([](LauncherSheets& sheets) { sheets.showDetail = false; });
        return;
    }
    // Lets the interface event that asked finish first.
    gui_.post(guarded(this, [this, selection = std::move(selection)] { prepareUninstall(selection); }));
}

void LauncherModel::prepareUninstall(const LauncherUninstallSelection& selection) {
    if (operation_.busy || !operation_.stoppingIDs.empty() || uninstall_.uninstallSelection) return;
    // The session holds the runner for its whole life.
    operation_.busy = true;
    uninstallSessionActive_ = true;
    ++libraryRevision_;
    if (application) application->setRemovingLauncher(true);
    uninstall_ = LauncherUninstallState{};
    uninstall_.preparingUninstall = true;
    uninstall_.uninstallSelection = selection;
    if (application && applicationIsBusy(*application)) {
        uninstall_.uninstallError = applicationBusyText;
        uninstall_.preparingUninstall = false;
        publishOperation();
        publishUninstall();
        return;
    }
    publishOperation();
    publishUninstall();
    async({gui_, worker_}, this,
          [services = services_, launcherID = selection.launcherID] { return services->planUninstall(launcherID); },
          [this, selectionID = selection.id](Outcome<LauncherUninstallPlan> outcome) {
              // A cancelled or replaced session never receives an old plan.
              if (!uninstall_.uninstallSelection || uninstall_.uninstallSelection->id != selectionID) return;
              if (outcome) {
                  uninstall_.uninstallPlan = std::move(outcome.value());
              } else {
                  uninstall_.uninstallError = uninstallFailureText(outcome.error());
              }
              uninstall_.preparingUninstall = false;
              publishUninstall();
          });
}

void LauncherModel::cancelUninstall() {
    if (!uninstallSessionActive_ || uninstall_.uninstalling) return;
    uninstallSessionActive_ = false;
    uninstall_ = LauncherUninstallState{};
    operation_.busy = false;
    if (application) application->setRemovingLauncher(false);
    publishUninstall();
    publishOperation();
}

void LauncherModel::confirmUninstall() {
    if (!uninstall_.uninstallPlan || uninstall_.preparingUninstall || uninstall_.uninstalling ||
        uninstall_.uninstallError) {
        return;
    }
    uninstall_.uninstalling = true;
    publishUninstall();
    const LauncherUninstallPlan plan = *uninstall_.uninstallPlan;
    async({gui_, worker_}, this, [services = services_, plan] { services->uninstall(plan); },
          [this, launcherID = plan.launcherID](Outcome<void> outcome) {
              if (!outcome) {
                  // The session stays open with the failure until the user closes the sheet.
                  uninstall_.uninstallError = uninstallFailureText(outcome.error());
                  uninstall_.uninstalling = false;
                  publishUninstall();
                  return;
              }
              retryInstallation.reset();
              ++libraryRevision_;
              if (application) {
                  application->didUninstallLauncher(launcherID);
                  application->pollSteamNow();
                  application->refreshRuntimeInfo();
              }
              // The workspace keeps the reset record: after the read it is listed, not installed.
              refresh(guarded(this, [this] {
                  uninstall_.uninstalling = false;
                  cancelUninstall();
                  normalizeLibrarySelection();
              }));
          });
}

}  // namespace kw::app
