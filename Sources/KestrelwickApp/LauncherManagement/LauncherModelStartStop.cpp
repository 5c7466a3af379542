/*
 * Starts a launcher client and stops its environment, with the blocking work done away from the
 * GUI thread. launch files a cancel token under the entry's id, and stop cancels the tokens filed
 * under that id. The id then stays in stoppingIDs until the stop fails or the refresh after it
 * ends, and launch refuses while that set holds anything.
 */
#include "LauncherManagement/LauncherModel.hpp"

#include <exception>

namespace kw::app {
namespace {

// An exception_ptr gives no access to its text, so it is rethrown and caught here; failure must
// not be null.
std::string stopFailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "The environment could not be stopped.";
    }
}

}  // namespace

void LauncherModel::launch(const LauncherEntry& entry) {
    if (operation_.busy || !operation_.stoppingIDs.empty()) return;
    auto token = std::make_shared<LauncherInstallCancellation>();
    commandCancellation = Token{entry.id, token};
    QPointer<LauncherModel> self(this);
    perform(
        entry.id, false, {},
        [self, token](std::exception_ptr) {
            // Compared by identity, so a late completion cannot clear the token of a newer launch.
            if (self && self->commandCancellation && self->commandCancellation->token == token) {
                self->commandCancellation.reset();
            }
        },
        [id = entry.id, token](LauncherServices& services, const Progress& onProgress) {
            return std::optional<RunningProcess>(
                services.openLauncher(id, LauncherInstallCancellation::query(token), onProgress));
        });
}

void LauncherModel::stop(const LauncherEntry& entry) {
    if (uninstallSessionActive()) return;
    if (operation_.stoppingIDs.contains(entry.id)) return;
    // The tokens stay in place: each operation's own completion clears its pair.
    if (installationCancellation && installationCancellation->id == entry.id) installationCancellation->token->cancel();
    if (commandCancellation && commandCancellation->id == entry.id) commandCancellation->token->cancel();
    // Unlike the tokens above, a pending game start is dropped here at once, together with the
    // shown error.
    if (pendingGameStart && pendingGameStart->warning->launcherID() == entry.id) {
        pendingGameStart->token->cancel();
        operation_.error.reset();
        pendingGameStart.reset();
    }
    operation_.stoppingIDs.insert(entry.id);
    operation_.statusOwnerID = entry.id;
    publishOperation();

    // The workspace's stop takes no lock, so it reaches an installation or start that holds one.
    async({gui_, worker_}, this, [services = services_, id = entry.id] { services->stop(id); },
          [this, entry](Outcome<void> outcome) {
              if (!outcome) {
                  // No refresh: the stop changed nothing that is known; it may be asked again.
                  operation_.stoppingIDs.erase(entry.id);
                  setError(stopFailureText(outcome.error()));
                  return;
              }
              operation_.notice = "Stop requested for " + entry.name + ".";
              publishOperation();
              // The id is released only after the refresh, so launch stays refused until then.
              refresh(guarded(this, [this, id = entry.id] {
                  operation_.stoppingIDs.erase(id);
                  publishOperation();
              }));
          });
}

}  // namespace kw::app
