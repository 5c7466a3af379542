#include "Launchers/LauncherWorkspacePaths.hpp"

#include <deque>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;

LauncherWorkspaceError::LauncherWorkspaceError(std::string text) : Error(text), text_(std::move(text)) {}

LauncherWorkspaceError LauncherWorkspaceError::message(std::string text) {
    return LauncherWorkspaceError(std::move(text));
}

namespace {

// "." and ".." removed lexically, no trailing separator (except for "/" itself).
std::string standardized(const fs::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// Every symbolic link along the path resolved, dangling ones included (a link to a place that
// does not exist yet still says where a later write would go). Empty after 40 links, a link
// that cannot be read, or a relative path.
std::string resolved(const fs::path& path) {
    if (!path.is_absolute()) return {};
    const fs::path start = path.relative_path();
    std::deque<fs::path> pending(start.begin(), start.end());
    fs::path current = "/";
    int links = 0;
    while (!pending.empty()) {
        const fs::path component = pending.front();
        pending.pop_front();
        if (component.empty() || component == ".") continue;
        if (component == "..") {
            current = current.parent_path();
            continue;
        }
        const fs::path next = current / component;
        std::error_code error;
        if (!fs::is_symlink(fs::symlink_status(next, error))) {
            current = next;
            continue;
        }
        if (++links > 40) return {};
        const fs::path target = fs::read_symlink(next, error);
        if (error) return {};
        if (target.is_absolute()) current = "/";
        const fs::path relative = target.relative_path();
        pending.insert(pending.begin(), relative.begin(), relative.end());
    }
    return standardized(current);
}

bool strictlyBeneath(const std::string& candidate, const std::string& base) {
    if (candidate.empty() || base.empty()) return false;
    const std::string prefix = base == "/" ? base : base + "/";
    return candidate.size() > prefix.size() && candidate.compare(0, prefix.size(), prefix) == 0;
}

} // namespace

fs::path LauncherWorkspace::checked(const fs::path& candidate, const fs::path& beneath) {
    auto refuse = [] { return LauncherWorkspaceError::message(leavesEnvironmentMessage); };
    // Only absolute local paths name a place; a relative one would depend on the working folder.
    if (!candidate.is_absolute() || !beneath.is_absolute()) throw refuse();
    const std::string candidateText = standardized(candidate);
    const std::string baseText = standardized(beneath);
    if (candidateText.find('\0') != std::string::npos || baseText.find('\0') != std::string::npos) throw refuse();
    if (!strictlyBeneath(candidateText, baseText)) throw refuse();
    if (!strictlyBeneath(resolved(candidateText), resolved(baseText))) throw refuse();
    return fs::path(candidateText);
}

} // namespace kw
