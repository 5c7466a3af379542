// The Epic account (connection, status, library) and the Epic Games Launcher (install, start).

#include "State/AppState.hpp"

#include "Foundation/TextTrimming.hpp"
#include "State/ErrorText.hpp"
#include "State/UIError.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>

namespace kw::app {
namespace {

// The forms a pasted one-time code may take: the text itself, and the value of
// "authorizationCode" when the text is the sign-in page's JSON answer.
std::vector<std::string> codeForms(const std::string& authorizationCode) {
    std::vector<std::string> forms;
    std::string trimmed = trimmingWhitespaceAndNewlines(authorizationCode);
    if (!trimmed.empty()) forms.push_back(trimmed);
    auto parsed = nlohmann::json::parse(trimmed, nullptr, false);
    if (parsed.is_object()) {
        auto found = parsed.find("authorizationCode");
        if (found != parsed.end() && found->is_string()) {
            std::string value = trimmingWhitespaceAndNewlines(found->get<std::string>());
            if (!value.empty()) forms.push_back(value);
        }
    }
    return forms;
}

// The code is a credential: whatever a connector step says, it never reaches the log, the stage
// or an error text. Every byte that lies in some occurrence of some form of the code is hidden,
// and each run of hidden bytes becomes one mask; the result is built beside the text, so a mask is
// never searched again (a code of the mask's own "•" would otherwise find itself in each mask
// written for it, without end), and forms that overlap leave no piece of either behind.
std::string masked(const std::string& text, const std::vector<std::string>& secrets) {
    std::vector<bool> hidden(text.size(), false);
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
            std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(at),
                      hidden.begin() + static_cast<std::ptrdiff_t>(at + secret.size()), true);
        }
    }
    std::string result;
    for (size_t i = 0; i < text.size();) {
        if (!hidden[i]) {
            result += text[i++];
            continue;
        }
        result += "•••";
        while (i < text.size() && hidden[i]) ++i;
    }
    return result;
}

}  // namespace

void AppState::beginEpicConnection() {
    if (epic_.isConnectingEpic) return;
    updateEpic([](EpicState& s) {
        s.epicConnectionError.reset();
        s.showEpicConnection = true;
    });
}

void AppState::dismissEpicConnection() {
    if (epic_.isConnectingEpic) return;
    updateEpic([](EpicState& s) {
        s.epicConnectionError.reset();
        s.showEpicConnection = false;
    });
}

void AppState::connectEpic(const std::string& authorizationCode) {
    if (epic_.isConnectingEpic) return;
    updateEpic([](EpicState& s) {
        s.isConnectingEpic = true;
        s.epicConnectionError.reset();
    });
    updateLaunch([](LaunchState& s) { s.launchStage = "Connecting Epic account…"; });
    auto secrets = codeForms(authorizationCode);
    auto sink = logSink();
    auto log = [sink, secrets](const std::string& line) { sink(masked(line, secrets)); };
    auto epic = services_.epic;
    struct Connected {
        std::optional<EpicNativeStatus> status;
        std::vector<EpicNativeGame> games;
    };
    async(
        hop(), this,
        [epic, log, authorizationCode] {
            Connected connected;
            epic->installConnector(log);
            connected.status = epic->authenticate(authorizationCode);
            connected.games = epic->library(true);
            return connected;
        },
        [this, secrets](Outcome<Connected> outcome) {
            if (!outcome) {
                const std::string failure = masked(errorText(outcome.error()), secrets);
                updateEpic([&](EpicState& s) {
                    s.isConnectingEpic = false;
                    s.epicConnectionError = failure;
                });
                updateLaunch([](LaunchState& s) { s.launchStage.reset(); });
                return;
            }
            const Connected& connected = outcome.value();
            // A refresh still out saw the account before this connection: it stays unsaid, and
            // this answer ends it.
            epicAccountReads_.invalidate();
            updateEpic([&](EpicState& s) {
                s.epicNativeStatus = connected.status;
                s.epicNativeGames = connected.games;
                s.isConnectingEpic = false;
                s.isRefreshingEpicLibrary = false;
                s.showEpicConnection = false;
            });
            updateLaunch([](LaunchState& s) { s.launchStage.reset(); });
            appendLog("Epic account connected; " + std::to_string(connected.games.size()) +
                      " Windows games available.");
        });
}

void AppState::refreshEpicNativeState(bool forceLibraryRefresh) {
    if (epic_.isConnectingEpic) return;
    if (epic_.isRefreshingEpicLibrary && !forceLibraryRefresh) return;
    updateEpic([](EpicState& s) { s.isRefreshingEpicLibrary = true; });
    auto epic = services_.epic;
    struct Account {
        bool installed = false;
        std::optional<EpicNativeStatus> status;
        std::vector<EpicNativeGame> games;
    };
    async(
        hop(), this, epicAccountReads_.start(),
        [epic, forceLibraryRefresh] {
            Account account;
            account.installed = epic->connectorInstalled();
            if (account.installed) {
                try {
                    account.status = epic->status();
                } catch (const std::exception&) {
                }
                EpicState probe;
                probe.epicNativeStatus = account.status;
                if (probe.isEpicConnected()) {
                    try {
                        account.games = epic->library(forceLibraryRefresh);
                    } catch (const std::exception&) {
                        account.games.clear();
                    }
                }
            }
            return account;
        },
        [this](Outcome<Account> outcome) {
            // The newest read of the account answers for every one before it.
            updateEpic([&](EpicState& s) {
                if (outcome && outcome->installed) {
                    s.epicNativeStatus = outcome->status;
                    s.epicNativeGames = outcome->games;
                }
                s.isRefreshingEpicLibrary = false;
            });
        });
}

void AppState::publishEpicFailure(const std::string& message) {
    updateEpic([](EpicState& s) {
        s.isInstallingEpic = false;
        s.isLaunchingEpic = false;
    });
    updateLaunch([&](LaunchState& s) {
        s.launchError = message;
        s.launchStage.reset();
    });
}

void AppState::startEpicLauncher(std::function<std::pair<WineRuntime, Bottle>()> prepare) {
    auto epic = services_.epic;
    auto log = logSink();
    // The launcher's exit polls once, so the running flag follows it at once.
    auto exited = guiCallback(gui_, this, [this](int32_t) { pollSteamNow(); });
    async(
        hop(), this,
        [epic, log, exited, prepare = std::move(prepare)] {
            const auto [runtime, bottle] = prepare();
            epic->launchLauncher(runtime, bottle, log, exited);
        },
        [this](Outcome<void> outcome) {
            if (!outcome) return publishEpicFailure(errorText(outcome.error()));
            updateEpic([](EpicState& s) {
                s.isLaunchingEpic = false;
                s.isEpicRunning = true;
            });
            updateLaunch([](LaunchState& s) { s.launchStage.reset(); });
        });
}

bool AppState::beginEpicOperation(bool installing) {
    if (epic_.isInstallingEpic || epic_.isLaunchingEpic || epic_.isEpicRunning || launch_.isRemovingLauncher) {
        return false;
    }
    lastGameAppID_.reset();
    lastLaunchWasEpic_ = true;
    updateEpic([&](EpicState& s) { (installing ? s.isInstallingEpic : s.isLaunchingEpic) = true; });
    updateLaunch([&](LaunchState& s) {
        s.launchError.reset();
        s.launchStage = installing ? "Preparing Epic Games…" : "Starting Epic Games…";
    });
    newStageToken();
    return true;
}

void AppState::installEpic() {
    if (!beginEpicOperation(true)) return;
    auto epic = services_.epic;
    auto launch = services_.launch;
    auto log = logSink();
    async(
        hop(), this,
        [epic, launch, log] {
            if (!launch->locateRuntime()) throw UIError::engineMissing();
            WineRuntime runtime = epic->preferredRuntime(launch->runtimeCandidates());
            Bottle bottle = epic->installLauncher(runtime, log);
            return std::make_pair(std::move(runtime), std::move(bottle));
        },
        [this](Outcome<std::pair<WineRuntime, Bottle>> installed) {
            if (!installed) return publishEpicFailure(errorText(installed.error()));
            updateEpic([](EpicState& s) {
                s.isInstallingEpic = false;
                s.isEpicInstalled = true;
                s.isLaunchingEpic = true;
            });
            updateLaunch([](LaunchState& s) { s.launchStage = "Starting Epic Games…"; });
            startEpicLauncher([installed = installed.value()] { return installed; });
        });
}

void AppState::launchEpic() {
    if (!beginEpicOperation(false)) return;
    auto epic = services_.epic;
    auto launch = services_.launch;
    startEpicLauncher([epic, launch] {
        auto located = launch->locateRuntime();
        if (!located) throw UIError::engineMissing();
        WineRuntime runtime = epic->preferredRuntime(launch->runtimeCandidates());
        Bottle bottle = epic->launcherBottle();
        launch->bindRuntime(*located, runtime, bottle);
        return std::make_pair(std::move(runtime), std::move(bottle));
    });
}

}  // namespace kw::app
