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

fs::path LauncherWorkspace::checked(const fs::path& candidate, const fs::path& beneath) {
    auto refuse = [] { return LauncherWorkspaceError::message(leavesEnvironmentMessage); };
    // Only absolute local paths name a place; a relative one would depend on the working folder.
    if (!candidate.is_absolute() || !beneath.is_absolute()) throw refuse();
    const std::string candidateText = standardized(candidate);
    const std::string baseText = standardized(beneath);
    if (candidateText.find('\0') != std::string::npos || baseText.find('\0') != std::string::npos) throw refuse();
    if (!isBeneath(candidateText, baseText, Beneath::strictly)) throw refuse();
    // Every link along both paths resolved, dangling ones included: one leading out refuses.
    if (!resolvedBeneath(candidateText, baseText, Beneath::strictly)) throw refuse();
    return fs::path(candidateText);
}

} // namespace kw
