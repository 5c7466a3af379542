/*
 * Holds a command's basic values and derives its routed executable names from whichever optional
 * source was set on it later; the first source present decides, even when it yields no names.
 */
#include "Launchers/CustomCommandSpec.hpp"

#include "Foundation/WindowsPathText.hpp"

#include <algorithm>
#include <utility>

namespace kw {

CustomCommandSpec::CustomCommandSpec(std::string bottleName_, std::filesystem::path executable_,
                                     std::vector<std::string> arguments_,
                                     std::map<std::string, std::string> environment_, GraphicsStack graphicsStack_,
                                     MoltenVKSelection moltenVK_, bool createLog_)
    : bottleName(std::move(bottleName_)),
      executable(std::move(executable_)),
      arguments(std::move(arguments_)),
      environment(std::move(environment_)),
      graphicsStack(graphicsStack_),
      moltenVK(moltenVK_),
      createLog(createLog_) {}


std::vector<std::string> CustomCommandSpec::graphicsRouteExecutables() const {
    // Presence is what counts: an inherited list that is set but empty is returned empty.
    if (inheritedRouteExecutables) return *inheritedRouteExecutables;
    if (managedLaunchPlan) {
        std::vector<std::string> names;
        for (const LaunchRolePlan& role : managedLaunchPlan->roles) {
            // Roles without an executable have no name to give, so they are skipped.
            if (role.graphicsStack == graphicsStack && role.executable) {
                names.push_back(windowspath::lastComponent(*role.executable));
            }
        }
        // std::unique drops only adjacent repeats, so the sort must come first: b.exe, a.exe,
        // b.exe becomes a.exe, b.exe.
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        // Empty when no role matches; the launcher's names are not tried then.
        return names;
    }
    if (launcherGraphicsRouteExecutables) return *launcherGraphicsRouteExecutables;
    return {executable.filename().string()};
}

}  // namespace kw
