#pragma once

#include "Foundation/LauncherComponentDelivery.hpp"
#include "Values/Bottle.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kw {

class LauncherWorkspace;

// What a repair consults besides the workspace and the component store; tests hand in their own.
struct LauncherGraphicsRepairServices {
    // A Wine process of the bottle runs (LauncherUninstallActivity::isActive when empty).
    std::function<bool(const Bottle&)> isActive;
    // Where components are fetched from (the standard delivery client when empty).
    std::optional<LauncherComponentDelivery::Client> delivery;
    // Called between the local archive's first verification and its copy into the cache.
    std::function<void()> afterArchiveVerified;
};

// Reinstalls the graphics components a launcher environment needs at their pinned versions,
// under the launcher operation lock, while no Wine process runs in any environment or bottle
// (checked again right before each component is published). A local archive of the
// source-built component is verified and copied into the download cache first. Changes only the
// component store. Blocking; `onProgress` gets one line at a time. Throws the first failure.
void repairGraphics(const LauncherWorkspace& workspace, const std::string& id,
                    const std::optional<std::filesystem::path>& archive,
                    const std::function<void(const std::string&)>& onProgress,
                    const LauncherGraphicsRepairServices& services = {});

} // namespace kw
