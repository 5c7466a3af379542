#pragma once

// The launcher workspace the application runs on. The workspace itself sits below the launcher
// engine copies, so the production configuration is put together here, above both.

#include "Launchers/LauncherWorkspacePaths.hpp"

namespace kw {

// The library under the application's support folder, checked against the shipped engine pins,
// with its bottles run on the launcher engine copies and the real engine choice. Touches no file.
LauncherWorkspace::Configuration standardLauncherWorkspaceConfiguration();
LauncherWorkspace standardLauncherWorkspace();

} // namespace kw
