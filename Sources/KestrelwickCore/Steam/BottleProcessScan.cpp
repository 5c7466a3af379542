#include "Steam/BottleProcessScan.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Steam/SteamText.hpp"

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace kw {

namespace {

std::filesystem::path resolvedStandardized(const std::filesystem::path& path) {
    std::error_code ec;
    auto resolved = std::filesystem::weakly_canonical(path, ec);
    if (ec) resolved = path;
    return resolved.lexically_normal();
}

bool liesInside(const std::string& path, const std::string& root) {
    const std::string candidate = resolvedStandardized(path).string();
    return candidate == root || (candidate.size() > root.size() && candidate.compare(0, root.size(), root) == 0 &&
                                 candidate[root.size()] == '/');
}

} // namespace

bool hasBottleProcess(const Bottle& bottle, ProcessFacts& facts, const std::function<bool(std::string_view)>& matches) {
    const auto names = facts.nameScan();
    if (!names) return false;
    std::vector<int32_t> candidates;
    for (const auto& line : SteamText::nonEmptyLines(*names)) {
        const auto pid = LauncherUninstallActivity::processID(line);
        if (!pid) continue;
        const auto space = line.find_first_of(" \t", line.find_first_not_of(" \t"));
        if (space == std::string::npos) continue;
        if (matches(std::string_view(line).substr(space + 1))) candidates.push_back(*pid);
    }
    if (candidates.empty()) return false;

    if (const auto environments = facts.environmentScan()) {
        for (const auto& line : SteamText::nonEmptyLines(*environments)) {
            const auto pid = LauncherUninstallActivity::processID(line);
            if (pid && std::find(candidates.begin(), candidates.end(), *pid) != candidates.end() &&
                LauncherUninstallActivity::hasScopedEnvironment(line, bottle))
                return true;
        }
    }

    const auto openFiles = facts.openFileScan(candidates);
    if (!openFiles) return false;
    std::string root = resolvedStandardized(bottle.prefix).string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    for (const auto& [pid, paths] : LauncherUninstallActivity::parseOpenFileScan(*openFiles))
        for (const auto& path : paths)
            if (liesInside(path, root)) return true;
    return false;
}

} // namespace kw
