/*
 * Maps snapshots of state to plain values in three independent functions. Nothing is kept between
 * calls, so a result holds only for the input it was made from. Where conditions compete, the
 * order of the tests decides: busy before error, owner before retry, Steam before another
 * launcher.
 */
#include "MainWindow/HomeColumn.hpp"

namespace kw::app {

std::optional<OperationSummary> operationSummary(const OperationSummaryInput& input) {
    if (!input.busy && !input.error) return std::nullopt;
    OperationSummary summary;
    summary.spinner = input.busy;
    // operationID wins when both are set. If it matches no entry, statusOwnerID is not tried and
    // the name becomes "Launcher".
    const std::optional<QUuid> ownerID = input.operationID ? input.operationID : input.statusOwnerID;
    const OperationSummaryInput::Entry* owner = nullptr;
    if (ownerID) {
        for (const auto& entry : input.entries) {
            if (entry.id == *ownerID) {
                owner = &entry;
                break;
            }
        }
    }
    summary.name = owner ? owner->name : QStringLiteral("Launcher");
    if (input.busy) {
        summary.detail = input.downloadProgress ? *input.downloadProgress : input.progress;
    } else {
        summary.detail = QStringLiteral("Needs attention");
        summary.reason = input.error;
    }
    if (owner) {
        summary.action = OperationSummary::Action::details;
        // An owner gets details whether busy or failed; busy without an owner keeps Action::none.
        summary.owner = owner->id;
    } else if (!input.busy) {
        summary.action = OperationSummary::Action::tryAgain;
        summary.retry = input.hasRetryInstallation ? OperationSummary::Retry::installation : OperationSummary::Retry::library;
    }
    return summary;
}

HomeColumnBlocks homeColumnBlocks(const HomeColumnInput& input) {
    HomeColumnBlocks blocks;
    const bool selected = input.steamSelected || input.launcherSelected;
    blocks.header = selected;
    blocks.launchError = input.hasLaunchError;
    blocks.summary = input.showsOperationSummary;
    blocks.readError = input.hasLibraryReadError;
    blocks.stage = input.hasLaunchStage;
    blocks.toolbar = selected;
    // A selection outranks loading and read errors: with Steam selected and a read error, the
    // games block and the error block both appear.
    if (selected) {
        blocks.library = input.steamSelected ? HomeColumnBlocks::Library::steamGames : HomeColumnBlocks::Library::launcherGames;
    } else if (input.launchersLoaded) {
        blocks.library = HomeColumnBlocks::Library::emptyState;
    } else if (input.hasLibraryReadError) {
        blocks.library = HomeColumnBlocks::Library::nothing;
    } else {
        blocks.library = HomeColumnBlocks::Library::loadingIndicator;
    }
    return blocks;
}

LaunchRetry launchRetry(bool lastLaunchWasEpic, bool hasLastGameAppID, bool isEpicInstalled) {
    // The app id matters only after a Steam launch, the installed flag only after an Epic one.
    if (!lastLaunchWasEpic) return hasLastGameAppID ? LaunchRetry::steamGame : LaunchRetry::steamClient;
    return isEpicInstalled ? LaunchRetry::epicLaunch : LaunchRetry::epicInstall;
}

}  // namespace kw::app
