// Small helpers the launcher diagnostics tests share.
#pragma once

#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Support/TempDir.hpp"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kw::test {

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// An engine folder as the backend checks read it: executable wine and wineserver scripts, and
// non-empty WineD3D and Vulkan bridge modules. Returns its runtime.
inline WineRuntime writeEngineFolder(const std::filesystem::path& folder) {
    for (const char* program : {"bin/wine", "bin/wineserver"}) {
        writeBytes(folder / program, "#!/bin/sh\nexit 0\n");
        std::filesystem::permissions(folder / program, std::filesystem::perms::owner_all);
    }
    for (const char* module : {"d3d10core.dll", "d3d11.dll", "dxgi.dll", "winevulkan.dll"})
        writeBytes(folder / "lib/wine/x86_64-windows" / module, "module");
    return *WineRuntime::runtime(folder / "bin", WineRuntime::Kind::wine);
}

// Launcher engines that answer every binding with one runtime, or refuse with a sentence; the
// bottles asked for are recorded.
class RecordingEngines final : public LauncherEngineServices {
public:
    std::optional<WineRuntime> bound;
    std::string refusal = "This environment has no valid launcher engine binding.";
    mutable std::vector<Bottle> asked;

    WineRuntime prepareRuntime(const LauncherWorkspace&, const WorkspaceLock&, const LauncherEntry&, const LaunchPlan*,
                               const CancellationCheck&, const LauncherProgress&) const override {
        throw LauncherWorkspaceError::message("not used");
    }
    WineRuntime boundRuntime(const LauncherWorkspace&, const Bottle& bottle) const override {
        asked.push_back(bottle);
        if (!bound) throw LauncherWorkspaceError::message(refusal);
        return *bound;
    }
};

inline LauncherWorkspace workspaceWith(const std::filesystem::path& root,
                                       std::shared_ptr<const LauncherEngineServices> engines,
                                       LauncherWorkspace::Pins pins = {}) {
    return LauncherWorkspace({root, std::move(pins), {}, std::nullopt, std::move(engines), {}});
}

// The sentence of whatever the body throws; "" when it returns.
inline std::string failure(const std::function<void()>& body) {
    try {
        body();
    } catch (const Error& error) {
        return error.description();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

} // namespace kw::test
