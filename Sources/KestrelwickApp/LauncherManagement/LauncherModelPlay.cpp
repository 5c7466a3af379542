#include "LauncherManagement/LauncherModel.hpp"

#include "Foundation/CancellationError.hpp"
#include "Launchers/CustomCommandSpec.hpp"
#include "Services/HostServices.hpp"
#include "State/AppState.hpp"

#include <algorithm>
#include <exception>

namespace kw::app {
namespace {

constexpr char launchCancelledText[] = "Launch cancelled.";
constexpr char gameGoneText[] = "This game is no longer installed in this launcher.";
constexpr char microphoneDeniedText[] =
    "This game needs microphone access for multiplayer voice chat. Enable Halvorn Duro in System Settings "
    "\u2192 Privacy & Security \u2192 Microphone, then press Play again.";

bool isRestartRequired(const std::exception_ptr& failure) {
    if (!failure) return false;
    try {
        std::rethrow_exception(failure);
    } catch (const LauncherGameRestartRequired&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<ManagedGameLaunchAcknowledgement::UnconfirmedStart> unconfirmedStartOf(
    const std::exception_ptr& failure) {
    if (!failure) return std::nullopt;
    try {
        std::rethrow_exception(failure);
    } catch (const ManagedGameLaunchAcknowledgement::UnconfirmedStart& start) {
        return start;
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

void LauncherModel::play(const LauncherGame& game, const LauncherEntry& entry) { startGame(game, entry, false); }

void LauncherModel::confirmGameRestart(const LauncherGameRestart& restart) {
    // The prompt closes whatever follows.
    editSheets([](LauncherSheets& sheets) { sheets.gameRestart.reset(); });
    startGame(restart.game, restart.entry, true);
}

void LauncherModel::startGame(const LauncherGame& game, const LauncherEntry& entry, bool restarting) {
    if (operation_.busy || !operation_.stoppingIDs.empty()) return;
    auto token = std::make_shared<LauncherInstallCancellation>();
    commandCancellation = Token{entry.id, token};
    operation_.launchingGameID = game.id;

    // Made here, on the GUI thread; the worker only posts through it.
    auto alreadyRunning = guiCallback(gui_, this, [this](const std::string& name) {
        operation_.notice = name + " is already running.";
        publishOperation();
    });
    QPointer<LauncherModel> self(this);
    perform(
        entry.id, false,
        [self, game, entry, token](std::function<void(std::exception_ptr)> done) {
            if (self) self->prepareGamePermissions(game, entry, token, std::move(done));
        },
        [self, game, entry, token, restarting](std::exception_ptr failure) {
            if (!self) return;
            if (self->commandCancellation && self->commandCancellation->token == token) {
                self->commandCancellation.reset();
            }
            self->operation_.launchingGameID.reset();
            if (!restarting && isRestartRequired(failure)) {
                self->operation_.error.reset();
                self->pendingGameStart.reset();
                if (token->isCancelled()) {
                    self->operation_.notice = launchCancelledText;
                    self->publishOperation();
                    return;
                }
                self->publishOperation();
                self->editSheets([&](LauncherSheets& sheets) {
                    sheets.gameRestart = LauncherGameRestart{{game, entry}};
                });
                return;
            }
            self->publishOperation();
            self->retainUnconfirmedStart(failure, token);
        },
        [game, entry, token, restarting, alreadyRunning](LauncherServices& services, const Progress& onProgress) {
            auto result = services.launchGame(game.id, entry, restarting, LauncherInstallCancellation::query(token),
                                              onProgress);
            // A restarting launch does not report a game that already ran.
            if (!restarting && result.wasAlreadyRunning) alreadyRunning(game.name);
            return std::move(result.requestProcess);
        });
}

void LauncherModel::prepareGamePermissions(const LauncherGame& game, const LauncherEntry& entry,
                                           std::shared_ptr<LauncherInstallCancellation> token,
                                           std::function<void(std::exception_ptr)> done) {
    if (token->isCancelled()) return done(std::make_exception_ptr(CancellationError()));
    // The launcher itself opens such a game: there is no executable of ours to check.
    if (game.opensInLauncher) return done(nullptr);
    async(
        {gui_, worker_}, this,
        [services = services_, game, entry] {
            const LauncherEntry current = services->entry(entry.id);
            const LauncherGameDiscoverySnapshot snapshot = services->scanInstalledGames(current);
            const auto found = std::find_if(snapshot.games.begin(), snapshot.games.end(),
                                            [&](const LauncherGame& candidate) { return candidate.id == game.id; });
            if (found == snapshot.games.end()) {
                throw LauncherWorkspaceError::message(snapshot.issues.empty() ? std::string(gameGoneText)
                                                                              : snapshot.issues.front());
            }
            return services->gameRequiresMicrophone(*found, current);
        },
        [this, token, done](Outcome<bool> outcome) {
            if (!outcome) return done(outcome.error());
            if (token->isCancelled()) return done(std::make_exception_ptr(CancellationError()));
            if (!outcome.value()) return done(nullptr);
            auto answered = [token, done](bool granted) {
                if (!granted) return done(std::make_exception_ptr(LauncherWorkspaceError::message(microphoneDeniedText)));
                done(token->isCancelled() ? std::make_exception_ptr(CancellationError()) : nullptr);
            };
            // Without a desktop to ask (no application state) the microphone is this platform's: granted.
            const std::shared_ptr<HostServices> host = application ? application->services().host : nullptr;
            if (!host) return answered(true);
            switch (host->microphoneAuthorization()) {
            case HostServices::MicrophoneAuthorization::authorized: return answered(true);
            case HostServices::MicrophoneAuthorization::notDetermined:
                host->activateApplication();
                // The answer may come on any thread; the play goes on on the GUI thread.
                host->requestMicrophoneAccess(guiCallback(gui_, this, answered));
                return;
            case HostServices::MicrophoneAuthorization::denied:
            case HostServices::MicrophoneAuthorization::restricted: return answered(false);
            }
        });
}

void LauncherModel::retainUnconfirmedStart(std::exception_ptr failure,
                                           const std::shared_ptr<LauncherInstallCancellation>& token) {
    const auto start = unconfirmedStartOf(failure);
    if (!start) return;  // the runner has shown any other failure already
    const std::string text = start->what();
    if (token->isCancelled()) {
        if (operation_.error != text) return;
        operation_.error.reset();
        pendingGameStart.reset();
        operation_.notice = launchCancelledText;
        publishOperation();
        return;
    }
    if (operation_.error != text || operation_.statusOwnerID != start->launcherID()) return;
    // The message stays in `error` while the start is pending; a later snapshot confirms it.
    pendingGameStart = PendingLauncherGameStart{
        std::make_shared<const ManagedGameLaunchAcknowledgement::UnconfirmedStart>(*start), token};
    refresh();
}

}  // namespace kw::app
