// Small helpers the launcher workspace tests share.
#pragma once

#include "Launchers/LauncherWorkspacePaths.hpp"

#include <filesystem>
#include <functional>
#include <string>

namespace kw::test {

// A workspace on `root` with the default engines and, unless one is given, the default
// client graphics check.
inline LauncherWorkspace workspaceAt(const std::filesystem::path& root,
                                     LauncherWorkspace::SelectionValidator validator = {}) {
    return LauncherWorkspace({root, {}, {}, std::nullopt, nullptr, std::move(validator)});
}

// The sentence of the LauncherWorkspaceError the body throws; "" when it returns.
inline std::string refusal(const std::function<void()>& body) {
    try {
        body();
    } catch (const LauncherWorkspaceError& error) {
        return error.text();
    }
    return "";
}

} // namespace kw::test
