#pragma once

#include "Foundation/ShellRunner.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Values/Bottle.hpp"
#include "Wine/WineRuntime.hpp"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kw {

// The watches of confirmed sign-in helpers (SteamLauncher::SignInHelper::confirm): a thread per
// helper, which ends it once the client it serves is gone. The program makes one, in main(), before
// anything that may start Steam, and hands it down to every start path; nothing makes one on the
// side. Its end (stop(), or the destructor) ends the helpers still watched and joins every
// watch, so no watch outlives its owner. Any thread.
class SignInHelperWatches {
public:
    SignInHelperWatches() = default;
    SignInHelperWatches(const SignInHelperWatches&) = delete;
    SignInHelperWatches& operator=(const SignInHelperWatches&) = delete;
    // stop().
    ~SignInHelperWatches();

    // Ends every watch at once: a helper still running is asked to stop by its own handle (SIGTERM,
    // up to SignInHelper::helperExitSeconds for it to go; the bottle's session is not waited for),
    // then its thread is joined. A helper confirmed from now on is ended the same way instead of
    // watched. Idempotent.
    void stop();

private:
    friend class SteamLauncher::SignInHelper;

    struct Running {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // Watches `helper` until its client is gone (or the owner stops).
    void add(RunningProcess helper, WineRuntime runtime, Bottle bottle,
             std::shared_ptr<const std::atomic<bool>> clientStartEnded, SteamLauncher::SignInHelper::Watch watch);
    void run(const RunningProcess& helper, const WineRuntime& runtime, const Bottle& bottle,
             const std::atomic<bool>& clientStartEnded, const SteamLauncher::SignInHelper::Watch& watch);
    // False once the owner stops.
    bool sleep(double seconds);
    bool isStopping();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::vector<Running> watches_;
};

} // namespace kw
