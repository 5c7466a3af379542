#include "Launchers/LauncherWorkspacePaths.hpp"

#include "Foundation/FileError.hpp"
#include "Foundation/FilePaths.hpp"
#include <deque>
#include <system_error>

namespace kw {

namespace fs = std::filesystem;

LauncherWorkspaceError::LauncherWorkspaceError(std::string text) : Error(text), text_(std::move(text)) {}

LauncherWorkspaceError LauncherWorkspaceError::message(std::string text) {
    return LauncherWorkspaceError(std::move(text));
}

namespace {

// Every link along the path resolved, dangling ones included; empty when it cannot be resolved,
// which strictlyBeneath refuses.
std::string resolvedOrEmpty(const fs::path& path) {
    try {
        return resolved(path).string();
    } catch (const FileError&) {
        return {};
    }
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
    if (!strictlyBeneath(resolvedOrEmpty(candidateText), resolvedOrEmpty(baseText))) throw refuse();
    return fs::path(candidateText);
}

} // namespace kw
