// The Epic account (connection, status, library) and the Epic Games Launcher (install, start).

#include "State/EpicModel.hpp"

#include "Foundation/TextTrimming.hpp"
#include "State/ActivityLog.hpp"
#include "State/ErrorText.hpp"
#include "State/LaunchModel.hpp"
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
    // A paste of nothing but whitespace yields no form here, and with no forms masked() returns
    // its text unchanged.
    if (!trimmed.empty()) forms.push_back(trimmed);
    // The last argument turns parse exceptions off. Text that is not JSON comes back as a
    // discarded value, for which is_object() is false, so a bare code stays the only form. Pasting
    // {"authorizationCode":" ab12 "} gives two forms: the whole JSON text and ab12.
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
    // One flag per byte of the text. All forms mark the same flags before anything is written, so
    // the order of the forms does not change the result.
    std::vector<bool> hidden(text.size(), false);
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        // The search moves on by one byte, not by the length of the form, so occurrences that
        // overlap are found too. For the form "aa" in "aaa" it matches at 0 and at 1 and hides all
        // three bytes; a step of two would leave the last one readable.
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 1)) {
            std::fill(hidden.begin() + static_cast<std::ptrdiff_t>(at),
                      hidden.begin() + static_cast<std::ptrdiff_t>(at + secret.size()), true);
        }
    }
    std::string result;
    // Both branches move the index on: a visible byte by one, a hidden run to its end. With the
    // form "ab12", "code=ab12 ok" has bytes 5 to 8 hidden and becomes "code=••• ok". The mask has
    // a fixed length, so it does not tell how long the code was.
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

// The log and the launch model are held by reference, so both must outlive this object.
EpicModel::EpicModel(Executors executors, std::shared_ptr<EpicServices> epicServices,
                     std::shared_ptr<LaunchServices> launchServices, ActivityLog& log, LaunchModel& launch,
                     std::function<void()> pollStatus, QObject* parent)
    : QObject(parent), hop_(executors), epicServices_(std::move(epicServices)),
      launchServices_(std::move(launchServices)), log_(log), launch_(launch), pollStatus_(std::move(pollStatus)) {}

EpicModel::~EpicModel() = default;

// Writes the flag alone. Unlike dismissEpicConnection() it is not refused during a connection, and
// it leaves the last connection error in place.
void EpicModel::setShowEpicConnection(bool shown) { update([&](EpicState& s) { s.showEpicConnection = shown; }); }

void EpicModel::showLauncherSeen(bool installed, bool running) {
    // Both flags change in one update, so no listener sees a fresh one beside a stale one.
    update([&](EpicState& s) {
        s.isEpicInstalled = installed;
        s.isEpicRunning = running;
    });
}

void EpicModel::beginEpicConnection() {
    if (state_.isConnectingEpic) return;
    update([](EpicState& s) {
        s.epicConnectionError.reset();
        s.showEpicConnection = true;
    });
}

// Refused while a connection runs, so the sheet stays up to show how it ends.
void EpicModel::dismissEpicConnection() {
    if (state_.isConnectingEpic) return;
    update([](EpicState& s) {
        s.epicConnectionError.reset();
        s.showEpicConnection = false;
    });
}

// Connects in one worker step and publishes the result back in this object. isConnectingEpic is
// raised before the hop and lowered on both ways out; while it is up, a second connection and any
// account refresh are refused.
void EpicModel::connectEpic(const std::string& authorizationCode) {
    if (state_.isConnectingEpic) return;
    update([](EpicState& s) {
        s.isConnectingEpic = true;
        s.epicConnectionError.reset();
    });
    launch_.showStage("Connecting Epic account…");
    // Worked out once, before the hop, because the log filter on the worker and the failure text
    // in the outcome handler both need the same forms.
    auto secrets = codeForms(authorizationCode);
    auto sink = log_.sink();
    auto log = [sink, secrets](const std::string& line) { sink(masked(line, secrets)); };
    auto epic = epicServices_;
    // Carries the status and the games out of the worker together, so they are published in a
    // single update.
    struct Connected {
        std::optional<EpicNativeStatus> status;
        std::vector<EpicNativeGame> games;
    };
    async(
        hop_, this,
        [epic, log, authorizationCode] {
            // The order matters: the connector has to be there before it can authenticate, and the
            // library is read for the account just authenticated. A step that throws skips the
            // rest and reaches the handler below as a failed outcome.
            Connected connected;
            epic->installConnector(log);
            connected.status = epic->authenticate(authorizationCode);
            connected.games = epic->library(true);
            return connected;
        },
        [this, secrets](Outcome<Connected> outcome) {
            if (!outcome) {
                // An error may quote what the connector printed, so it is masked before it gets
                // into the state.
                const std::string failure = masked(errorText(outcome.error()), secrets);
                update([&](EpicState& s) {
                    // The earlier status and games stay as they were, and the sheet flag is not
                    // touched, so the error can be read where the code was entered.
                    s.isConnectingEpic = false;
                    s.epicConnectionError = failure;
                });
                launch_.showStage(std::nullopt);
                return;
            }
            const Connected& connected = outcome.value();
            // A refresh still out saw the account before this connection: it stays unsaid, and
            // this answer ends it.
            epicAccountReads_.invalidate();
            update([&](EpicState& s) {
                s.epicNativeStatus = connected.status;
                s.epicNativeGames = connected.games;
                s.isConnectingEpic = false;
                // The dropped refresh would have lowered this flag itself. Left up, it would turn
                // away every later refresh that is not forced.
                s.isRefreshingEpicLibrary = false;
                s.showEpicConnection = false;
            });
            launch_.showStage(std::nullopt);
            log_.append("Epic account connected; " + std::to_string(connected.games.size()) +
                      " Windows games available.");
        });
}

// Reads connector, status and library on the worker. An unforced request is absorbed by a refresh
// already out; a forced one starts a newer read, which then answers for both.
void EpicModel::refreshEpicNativeState(bool forceLibraryRefresh) {
    if (state_.isConnectingEpic) return;
    if (state_.isRefreshingEpicLibrary && !forceLibraryRefresh) return;
    update([](EpicState& s) { s.isRefreshingEpicLibrary = true; });
    auto epic = epicServices_;
    struct Account {
        // Tells a missing connector, which leaves the published account alone, from an installed
        // one whose status could not be read, which replaces it with an empty status.
        bool installed = false;
        std::optional<EpicNativeStatus> status;
        std::vector<EpicNativeGame> games;
    };
    async(
        hop_, this, epicAccountReads_.start(),
        [epic, forceLibraryRefresh] {
            Account account;
            account.installed = epic->connectorInstalled();
            if (account.installed) {
                // A failed status read does not fail the refresh; the status just stays empty.
                try {
                    account.status = epic->status();
                } catch (const std::exception&) {
                }
                // A throwaway state applies the isEpicConnected() rule to the status just read.
                // The worker must not ask state_, which is changed in the handlers outside it.
                EpicState probe;
                probe.epicNativeStatus = account.status;
                if (probe.isEpicConnected()) {
                    try {
                        account.games = epic->library(forceLibraryRefresh);
                    } catch (const std::exception&) {
                        // A failed library read is published as an empty list, next to the status
                        // that was read.
                        account.games.clear();
                    }
                }
            }
            return account;
        },
        [this](Outcome<Account> outcome) {
            // The newest read of the account answers for every one before it.
            update([&](EpicState& s) {
                // Without a connector, or when the read failed as a whole, the earlier status and
                // games stay; only the refresh flag is lowered.
                if (outcome && outcome->installed) {
                    s.epicNativeStatus = outcome->status;
                    s.epicNativeGames = outcome->games;
                }
                s.isRefreshingEpicLibrary = false;
            });
        });
}

// Lowers both flags because the failure may come from either half of an install: the installation,
// or the start that follows it.
void EpicModel::publishEpicFailure(const std::string& message) {
    update([](EpicState& s) {
        s.isInstallingEpic = false;
        s.isLaunchingEpic = false;
    });
    launch_.showEpicFailure(message);
}

// `prepare` runs on the worker, so it may do slow work and may throw; its exception ends in the
// same failure handler as one from launchLauncher().
void EpicModel::startEpicLauncher(std::function<std::pair<WineRuntime, Bottle>()> prepare) {
    auto epic = epicServices_;
    auto log = log_.sink();
    // The launcher's exit polls once, so the running flag follows it at once.
    auto exited = guiCallback(hop_.gui, this, [this](int32_t) { pollStatus_(); });
    async(
        hop_, this,
        [epic, log, exited, prepare = std::move(prepare)] {
            const auto [runtime, bottle] = prepare();
            epic->launchLauncher(runtime, bottle, log, exited);
        },
        [this](Outcome<void> outcome) {
            if (!outcome) return publishEpicFailure(errorText(outcome.error()));
            update([](EpicState& s) {
                s.isLaunchingEpic = false;
                // Set without waiting for a poll, so beginEpicOperation() refuses a second start
                // at once. showLauncherSeen() later overwrites it with what a poll saw.
                s.isEpicRunning = true;
            });
            launch_.showStage(std::nullopt);
        });
}

// Nothing is changed on a refusal. Once accepted, one of the two flags is up, and it is the flag
// that holds off the next request until the outcome lowers it.
bool EpicModel::beginEpicOperation(bool installing) {
    if (state_.isInstallingEpic || state_.isLaunchingEpic || state_.isEpicRunning ||
        launch_.state().isRemovingLauncher) {
        return false;
    }
    launch_.markEpicLaunch();
    // The conditional picks the field itself, not a copy, so the assignment raises exactly one of
    // the two flags.
    update([&](EpicState& s) { (installing ? s.isInstallingEpic : s.isLaunchingEpic) = true; });
    launch_.beginEpicStage(installing ? "Preparing Epic Games…" : "Starting Epic Games…");
    return true;
}

// Two worker steps in a row: the first installs and hands back the runtime and bottle, the second
// starts the launcher in that same pair.
void EpicModel::installEpic() {
    if (!beginEpicOperation(true)) return;
    auto epic = epicServices_;
    auto launch = launchServices_;
    auto log = log_.sink();
    async(
        hop_, this,
        [epic, launch, log] {
            // Only a check here: the runtime that is used comes from preferredRuntime().
            if (!launch->locateRuntime()) throw UIError::engineMissing();
            WineRuntime runtime = epic->preferredRuntime(launch->runtimeCandidates());
            Bottle bottle = epic->installLauncher(runtime, log);
            return std::make_pair(std::move(runtime), std::move(bottle));
        },
        [this](Outcome<std::pair<WineRuntime, Bottle>> installed) {
            if (!installed) return publishEpicFailure(errorText(installed.error()));
            update([](EpicState& s) {
                // Installing ends and launching begins in one update. Between two separate ones
                // both flags would be down, and the guard in beginEpicOperation() would let
                // another request in.
                s.isInstallingEpic = false;
                s.isEpicInstalled = true;
                s.isLaunchingEpic = true;
            });
            launch_.showStage("Starting Epic Games…");
            // The pair already exists, so `prepare` only returns its copy.
            startEpicLauncher([installed = installed.value()] { return installed; });
        });
}

// Everything is worked out inside `prepare`, on the worker. Unlike the install, the located
// runtime is also needed itself: it is bound together with the preferred runtime and the
// launcher's bottle before the launcher starts.
void EpicModel::launchEpic() {
    if (!beginEpicOperation(false)) return;
    auto epic = epicServices_;
    auto launch = launchServices_;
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
