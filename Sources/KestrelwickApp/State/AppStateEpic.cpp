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
    // The whole pasted text counts as a form too, so a message quoting it as entered is masked as
    // well. Input of whitespace alone gives an empty list, and masked then returns its text
    // unchanged.
    std::vector<std::string> forms;
    std::string trimmed = trimmingWhitespaceAndNewlines(authorizationCode);
    if (!trimmed.empty()) forms.push_back(trimmed);
    // With exceptions turned off, text that is not JSON parses to a discarded value, for which
    // is_object is false, so a plain code ends with one form. For {"authorizationCode":" abc "}
    // the list holds the whole text and "abc".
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
        // The search moves on by one byte, not by the length of the form, to catch occurrences
        // that overlap. In "xababay" the form "aba" is found at 1 and at 3, bytes 1 to 5 are
        // hidden and the result is "x•••y"; a step of three would leave "ba" readable.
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
        // A run gives the same mask whatever its length, so the log does not show how long the
        // code was.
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

// Ignored while connectEpic is at work: its result closes the sheet on success, or shows the error
// in it on failure.
void AppState::dismissEpicConnection() {
    if (epic_.isConnectingEpic) return;
    updateEpic([](EpicState& s) {
        s.epicConnectionError.reset();
        s.showEpicConnection = false;
    });
}

// Runs on the GUI thread up to onWorker; the worker fills local results and a posted closure
// publishes them. isConnectingEpic is set before the worker starts, which makes a second call, and
// a refresh asked for meanwhile, return at once.
void AppState::connectEpic(const std::string& authorizationCode) {
    if (epic_.isConnectingEpic) return;
    updateEpic([](EpicState& s) {
        s.isConnectingEpic = true;
        s.epicConnectionError.reset();
    });
    updateLaunch([](LaunchState& s) { s.launchStage = "Connecting Epic account…"; });
    auto secrets = codeForms(authorizationCode);
    auto sink = logSink();
    // The sink is wrapped once here, so each line the connector reports through this log passes
    // masked first. Hand the connector this function, not the bare sink.
    auto log = [sink, secrets](const std::string& line) { sink(masked(line, secrets)); };
    auto epic = services_.epic;
    QPointer<AppState> weak(this);
    Executor* gui = &gui_;
    onWorker([weak, gui, epic, log, secrets, authorizationCode] {
        std::optional<EpicNativeStatus> status;
        std::vector<EpicNativeGame> games;
        std::optional<std::string> failure;
        try {
            // The order matters: the connector must be there before it can sign in, and the
            // library is read for the account just signed in. A throw at one step skips the rest.
            epic->installConnector(log);
            status = epic->authenticate(authorizationCode);
            games = epic->library(true);
        } catch (...) {
            // Masked on the worker, before the text is posted, so the GUI state receives the
            // hidden form alone.
            failure = masked(errorText(std::current_exception()), secrets);
        }
        gui->post([weak, status, games, failure] {
            if (!weak) return;
            if (failure) {
                // Status and games keep their earlier values here, and showEpicConnection stays as
                // it is, so the user can read the error and try another code.
                weak->updateEpic([&](EpicState& s) {
                    s.isConnectingEpic = false;
                    s.epicConnectionError = failure;
                });
                weak->updateLaunch([](LaunchState& s) { s.launchStage.reset(); });
                return;
            }
            weak->updateEpic([&](EpicState& s) {
                s.epicNativeStatus = status;
                s.epicNativeGames = games;
                s.isConnectingEpic = false;
                s.showEpicConnection = false;
            });
            weak->updateLaunch([](LaunchState& s) { s.launchStage.reset(); });
            weak->appendLog("Epic account connected; " + std::to_string(games.size()) + " Windows games available.");
        });
    });
}

void AppState::refreshEpicNativeState(bool forceLibraryRefresh) {
    if (epic_.isConnectingEpic) return;
    // A forced refresh goes ahead even while another is running; an ordinary one is dropped, since
    // the running one will publish its own result.
    if (epic_.isRefreshingEpicLibrary && !forceLibraryRefresh) return;
    updateEpic([](EpicState& s) { s.isRefreshingEpicLibrary = true; });
    auto epic = services_.epic;
    QPointer<AppState> weak(this);
    Executor* gui = &gui_;
    onWorker([weak, gui, epic, forceLibraryRefresh] {
        const bool installed = epic->connectorInstalled();
        std::optional<EpicNativeStatus> status;
        std::vector<EpicNativeGame> games;
        if (installed) {
            try {
                // A status that cannot be read stays empty. It then does not count as an error for
                // the user, but as a state without a known account.
                status = epic->status();
            } catch (const std::exception&) {
            }
            // A throwaway EpicState lets the worker apply the same isEpicConnected rule as the GUI
            // without touching the live state, which belongs to the GUI thread.
            EpicState probe;
            probe.epicNativeStatus = status;
            if (probe.isEpicConnected()) {
                try {
                    games = epic->library(forceLibraryRefresh);
                } catch (const std::exception&) {
                    games.clear();
                }
            }
        }
        gui->post([weak, installed, status, games] {
            if (!weak) return;
            weak->updateEpic([&](EpicState& s) {
                // Without a connector nothing was asked, so the last status and games stay. With
                // one, even empty answers replace them. The refreshing flag is cleared either way,
                // or later ordinary refreshes would be refused.
                if (installed) {
                    s.epicNativeStatus = status;
                    s.epicNativeGames = games;
                }
                s.isRefreshingEpicLibrary = false;
            });
        });
    });
}

// Called from the worker by both the install and the start path, hence static with a weak pointer.
// It clears both busy flags because it is not told which operation failed; a flag left set would
// make beginEpicOperation refuse every later attempt.
void AppState::publishEpicFailure(const QPointer<AppState>& weak, Executor* gui, const std::string& message) {
    gui->post([weak, message] {
        if (!weak) return;
        weak->updateEpic([](EpicState& s) {
            s.isInstallingEpic = false;
            s.isLaunchingEpic = false;
        });
        weak->updateLaunch([&](LaunchState& s) {
            s.launchError = message;
            s.launchStage.reset();
        });
    });
}

// Runs on the worker as the last step of both installEpic and launchEpic. The state is reached
// through weak inside posted closures, so an AppState destroyed meanwhile is skipped.
void AppState::startEpicLauncher(const QPointer<AppState>& weak, Executor* gui,
                                 const std::shared_ptr<EpicServices>& epic, const WineRuntime& runtime,
                                 const Bottle& bottle, const std::function<void(const std::string&)>& log) {
    try {
        // The launcher's exit polls once, so the running flag follows it at once.
        epic->launchLauncher(runtime, bottle, log, [weak, gui](int32_t) {
            gui->post([weak] {
                if (weak) weak->pollSteamNow();
            });
        });
    } catch (...) {
        return publishEpicFailure(weak, gui, errorText(std::current_exception()));
    }
    gui->post([weak] {
        if (!weak) return;
        // Both flags change in one update, so beginEpicOperation finds one of them set throughout
        // and cannot let a second start in between.
        weak->updateEpic([](EpicState& s) {
            s.isLaunchingEpic = false;
            s.isEpicRunning = true;
        });
        weak->updateLaunch([](LaunchState& s) { s.launchStage.reset(); });
    });
}

// The shared gate of install and start, on the GUI thread. False means that nothing was changed
// and the caller must stop; true means that the busy flag is set and the caller must see that it
// is cleared again.
bool AppState::beginEpicOperation(bool installing) {
    if (epic_.isInstallingEpic || epic_.isLaunchingEpic || epic_.isEpicRunning || launch_.isRemovingLauncher) {
        return false;
    }
    // The counterpart of launchGame, which stores an app ID and sets the flag to false: the two
    // fields together tell which kind of launch came last.
    lastGameAppID_.reset();
    lastLaunchWasEpic_ = true;
    updateEpic([&](EpicState& s) { (installing ? s.isInstallingEpic : s.isLaunchingEpic) = true; });
    updateLaunch([&](LaunchState& s) {
        s.launchError.reset();
        s.launchStage = installing ? "Preparing Epic Games…" : "Starting Epic Games…";
    });
    // A stage clear still pending from an earlier Steam launch compares tokens; the new one keeps
    // it from wiping the stage text just set.
    newStageToken();
    return true;
}

void AppState::installEpic() {
    if (!beginEpicOperation(true)) return;
    auto epic = services_.epic;
    auto launch = services_.launch;
    auto log = logSink();
    QPointer<AppState> weak(this);
    Executor* gui = &gui_;
    Executor* worker = &worker_;
    onWorker([weak, gui, worker, epic, launch, log] {
        WineRuntime runtime;
        Bottle bottle;
        try {
            // The located runtime serves here as a presence check; the one used comes from
            // preferredRuntime over the candidates.
            if (!launch->locateRuntime()) throw UIError::engineMissing();
            runtime = epic->preferredRuntime(launch->runtimeCandidates());
            bottle = epic->installLauncher(runtime, log);
        } catch (...) {
            return publishEpicFailure(weak, gui, errorText(std::current_exception()));
        }
        gui->post([weak, gui, worker, epic, log, runtime, bottle] {
            if (!weak) return;
            // Installing passes straight into launching within one update, so the gate stays
            // closed between the two steps.
            weak->updateEpic([](EpicState& s) {
                s.isInstallingEpic = false;
                s.isEpicInstalled = true;
                s.isLaunchingEpic = true;
            });
            weak->updateLaunch([](LaunchState& s) { s.launchStage = "Starting Epic Games…"; });
            // Starting goes back to the worker after the GUI hop. If AppState is gone by then, the
            // launcher stays installed but is not started.
            worker->post([weak, gui, epic, log, runtime, bottle] { startEpicLauncher(weak, gui, epic, runtime, bottle, log); });
        });
    });
}

void AppState::launchEpic() {
    if (!beginEpicOperation(false)) return;
    auto epic = services_.epic;
    auto launch = services_.launch;
    auto log = logSink();
    QPointer<AppState> weak(this);
    Executor* gui = &gui_;
    onWorker([weak, gui, epic, launch, log] {
        WineRuntime runtime;
        Bottle bottle;
        try {
            auto located = launch->locateRuntime();
            if (!located) throw UIError::engineMissing();
            runtime = epic->preferredRuntime(launch->runtimeCandidates());
            bottle = epic->launcherBottle();
            // Binding comes before the start and inside the try: if it throws, the failure is
            // published and startEpicLauncher is not reached.
            launch->bindRuntime(*located, runtime, bottle);
        } catch (...) {
            return publishEpicFailure(weak, gui, errorText(std::current_exception()));
        }
        startEpicLauncher(weak, gui, epic, runtime, bottle, log);
    });
}

}  // namespace kw::app
