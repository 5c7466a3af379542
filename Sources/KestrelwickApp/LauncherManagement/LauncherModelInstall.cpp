#include "LauncherManagement/LauncherModel.hpp"

namespace kw::app {

void LauncherModel::install(const LauncherEntry&, bool) {}

void LauncherModel::startInstallation(const LauncherEntry&, std::optional<std::filesystem::path>) {}

void LauncherModel::launch(const LauncherEntry&) {}

void LauncherModel::stop(const LauncherEntry&) {}

}  // namespace kw::app
