#include "LauncherManagement/LauncherModel.hpp"

namespace kw::app {

void LauncherModel::inspect(const LauncherEntry&) {}

void LauncherModel::repairGraphics(const LauncherEntry&, bool) {}

void LauncherModel::exportReport(const LauncherHealthReport&) {}

}  // namespace kw::app
