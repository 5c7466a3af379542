/*
 * Funnels an ordinary request to play and a confirmed restart into the same startGame call, told
 * apart only by its last argument: false from play, true after a confirmation.
 */
#include "LauncherManagement/LauncherModel.hpp"

namespace kw::app {

void LauncherModel::play(const LauncherGame& game, const LauncherEntry& entry) { startGame(game, entry, false); }

void LauncherModel::confirmGameRestart(const LauncherGameRestart& restart) {
    startGame(restart.game, restart.entry, true);
}

void LauncherModel::startGame(const LauncherGame&, const LauncherEntry&, bool) {}

void LauncherModel::prepareGamePermissions(const LauncherGame&, const LauncherEntry&,
                                           std::shared_ptr<LauncherInstallCancellation>,
                                           std::function<void(std::exception_ptr)> done) {
    // A null exception pointer means no failure, and done runs before this call returns.
    done(nullptr);
}

void LauncherModel::retainUnconfirmedStart(std::exception_ptr, const std::shared_ptr<LauncherInstallCancellation>&) {}

}  // namespace kw::app
