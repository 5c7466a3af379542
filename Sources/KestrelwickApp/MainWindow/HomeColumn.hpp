#pragma once

// What the launcher home's column shows, decided from the application and launcher state alone:
// which blocks appear, what the operation summary says, and what the launch retry does.

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace kw::app {

// The operation summary of the launcher model's busy or failed operation.
struct OperationSummaryInput {
    struct Entry {
        QUuid id;
        QString name;
    };
    bool busy = false;
    std::optional<QString> error;
    std::vector<Entry> entries;
    std::optional<QUuid> operationID;
    std::optional<QUuid> statusOwnerID;
    QString progress;
    std::optional<QString> downloadProgress; // its description, when a download runs
    bool hasRetryInstallation = false;
};

struct OperationSummary {
    enum class Action { none, details, tryAgain };
    enum class Retry { none, installation, library };
    bool spinner = false;        // else the warning symbol
    QString name;                // the owner's, or "Launcher"
    QString detail;
    Action action = Action::none;
    Retry retry = Retry::none;   // what "Try again" does
    std::optional<QUuid> owner;
    // The failed operation's own sentence, shown beneath: "Needs attention" alone leaves the
    // person to guess, and without an owner no launcher screen would show it.
    std::optional<QString> reason;
    bool operator==(const OperationSummary&) const = default;
};

// None when the model is neither busy nor failed.
std::optional<OperationSummary> operationSummary(const OperationSummaryInput& input);

struct HomeColumnInput {
    bool steamSelected = false;           // the selection is "steam"
    bool launcherSelected = false;        // the selection names an installed launcher
    bool hasLaunchError = false;
    bool showsOperationSummary = false;   // busy or failed
    bool hasLibraryReadError = false;
    bool hasLaunchStage = false;
    bool launchersLoaded = false;
};

struct HomeColumnBlocks {
    enum class Library { steamGames, launcherGames, emptyState, nothing, loadingIndicator };
    bool header = false;
    bool launchError = false;
    bool summary = false;
    bool readError = false;
    bool stage = false;
    bool toolbar = false;
    Library library = Library::nothing;
    bool operator==(const HomeColumnBlocks&) const = default;
};

HomeColumnBlocks homeColumnBlocks(const HomeColumnInput& input);

// What "Try again" of the launch error card starts.
enum class LaunchRetry { steamClient, steamGame, epicLaunch, epicInstall };
LaunchRetry launchRetry(bool lastLaunchWasEpic, bool hasLastGameAppID, bool isEpicInstalled);

}  // namespace kw::app
