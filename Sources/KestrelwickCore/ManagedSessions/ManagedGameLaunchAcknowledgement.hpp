#pragma once

// Starts a game that lives in a launcher environment and confirms that it really started: a new
// process of the game's own executable must show up in that bottle within a window (30 s when
// the launcher already runs, 120 s otherwise). A start that cannot be confirmed is a typed error
// the caller keeps and tests again later. Blocks the calling background thread.

#include "Foundation/CancellationError.hpp"
#include "Foundation/Error.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Launchers/LauncherGameDiscoverySnapshot.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "ManagedSessions/ManagedGameTarget.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace kw {

// The workspace operations of the launcher operations floor that the acknowledgement and the
// game settings call; passed in so that those operations can call the runner below them.
class ManagedGameWorkspaceOperations {
public:
    virtual ~ManagedGameWorkspaceOperations() = default;
    virtual LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherWorkspace& workspace,
                                                             const LauncherEntry& entry) = 0;
    // The start request; the handle of the host process it started, or none.
    virtual std::optional<RunningProcess> launchGame(const LauncherWorkspace& workspace, const std::string& gameID,
                                                     const std::string& launcherID, const CancellationCheck& isCancelled,
                                                     const LauncherProgress& onProgress) = 0;
    virtual std::optional<RunningProcess> restartAndLaunchGame(const LauncherWorkspace& workspace,
                                                               const std::string& gameID, const std::string& launcherID,
                                                               const CancellationCheck& isCancelled,
                                                               const LauncherProgress& onProgress) = 0;
};

namespace ManagedGameLaunchAcknowledgement {

using PIDs = std::set<int32_t>;
using Observation = std::function<std::optional<PIDs>(const Target&)>;

// The clock (monotonic seconds), the sleep and the observation; real by default.
struct Services {
    Observation observe{};
    std::function<bool(const Bottle&)> isBottleActive{};
    std::function<double()> uptime{};
    std::function<void(double seconds)> sleep{};
};

struct Result {
    std::optional<RunningProcess> requestProcess;
    bool wasAlreadyRunning = false;
};

// A start request whose game was not seen within the window. Kept by the caller and tested again.
class UnconfirmedStart : public Error {
public:
    UnconfirmedStart(std::string gameName, std::string launcherName, Target target, PIDs excludedPIDs);

    std::string id;
    std::string gameName;
    std::string launcherName;
    Target target;
    PIDs excludedPIDs;

    const std::string& launcherID() const { return target.launcherID; }
    const std::string& gameID() const { return target.gameID; }

    // Whether the game can now be confirmed: the target resolves as before, twice, and a process
    // other than the excluded ones runs it. Never throws.
    bool hasStarted(const LauncherWorkspace& workspace, ManagedGameWorkspaceOperations& operations,
                    const CancellationCheck& isCancelled, const Observation& observe = {}) const;
    bool hasStarted(const CancellationCheck& isCancelled, const std::function<std::optional<Target>()>& currentTarget,
                    const Observation& observe) const;

    static std::string sentence(const std::string& gameName, const std::string& launcherName);
};

inline constexpr double shortWindowSeconds = 30;
inline constexpr double longWindowSeconds = 120;
inline constexpr double pollSeconds = 0.5;

Result launch(const std::string& gameID, const std::string& launcherID, const LauncherWorkspace& workspace,
              ManagedGameWorkspaceOperations& operations, bool restarting, const CancellationCheck& isCancelled,
              const LauncherProgress& onProgress, Services services = {});

} // namespace ManagedGameLaunchAcknowledgement

} // namespace kw
