/*
 * Announces an uninstall change through two signals, the specific one first and then the model's
 * general one.
 */
#include "LauncherManagement/LauncherModel.hpp"

namespace kw::app {

void LauncherModel::publishUninstall() {
    Q_EMIT uninstallChanged();
    Q_EMIT changed();
}

void LauncherModel::requestUninstall(const std::optional<std::string>&) {}

void LauncherModel::prepareUninstall(const LauncherUninstallSelection&) {}

void LauncherModel::cancelUninstall() {}

void LauncherModel::confirmUninstall() {}

}  // namespace kw::app
