/*
 * Lets a test drive the update controller one step at a time on a single thread. The executor
 * queues what the controller submits until the test releases it, which exposes the states between
 * submitting work and its answer. The updater and engine fakes log the operations they receive,
 * then fail or answer as the test has set them to. The test keeps shared ownership of the
 * updater's script and of the engine fake, so it can read and change both after the controller has
 * taken them.
 */
#pragma once

// Stand-ins for the update controller's tests: an executor stepped by hand, a recording
// application updater and a scripted engine side.

#include "Support/FakeEngine.hpp"
#include "Updates/UpdateController.hpp"

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

namespace kw::test {

// Nothing runs until the test says so; "main" and "background" both run on the test's thread.
class ManualExecutor : public UpdateExecutor {
public:
    void runOnMain(std::function<void()> work) override { main.push_back(std::move(work)); }
    void runInBackground(Priority priority, std::function<void()> work) override {
        background.push_back({priority, std::move(work)});
    }
    // Neither drainMain() nor settle() touches this queue; a test that wants delayed work must run
    // it itself.
    void runOnMainAfter(double seconds, std::function<void()> work) override {
        delayed.push_back({seconds, std::move(work)});
    }

    // Runs main-thread work until none is left.
    void drainMain() {
        while (!main.empty()) {
            // Taken out before it runs, because the work may queue more or call drainMain() itself
            // and must not meet its own entry again.
            auto work = std::move(main.front());
            main.pop_front();
            work();
        }
    }
    // Runs the oldest background task; false when there is none.
    bool runBackground() {
        if (background.empty()) return false;
        auto task = std::move(background.front());
        background.pop_front();
        task.work();
        return true;
    }
    // Background and main work until both are empty.
    void settle() {
        // Main work is drained before each background task, so one task's answers arrive before
        // the next task starts. A task that kept queueing another would keep this loop going.
        do {
            drainMain();
        } while (runBackground());
        drainMain();
    }

    struct Task {
        Priority priority;
        std::function<void()> work;
    };
    struct Delayed {
        double seconds;
        std::function<void()> work;
    };
    std::deque<std::function<void()>> main;
    std::deque<Task> background;
    std::deque<Delayed> delayed;
};

class FakeAppUpdater : public AppUpdater {
public:
    // Lives apart from the updater because the controller owns that through a unique_ptr. The
    // delegate is a plain pointer, valid just as long as the object the factory was given.
    struct Script {
        std::vector<std::string> calls;
        std::optional<std::string> startFailure; // thrown by the next start
        bool canCheck = true;
        AppUpdaterDelegate* delegate = nullptr;
        std::function<void(bool)> observer;
        bool automaticDownloads = false;
    };

    FakeAppUpdater(std::shared_ptr<Script> script, AppUpdaterDelegate& delegate) : script_(std::move(script)) {
        script_->delegate = &delegate;
    }
    void startUpdater() override {
        script_->calls.push_back("start");
        // The call is logged before the throw, so a failed start counts too. The exchange clears
        // the failure: one failure and one retry leave "start", "start", and the second succeeds.
        if (auto failure = std::exchange(script_->startFailure, std::nullopt)) throw Error(*failure);
    }
    bool canCheckForUpdates() const override { return script_->canCheck; }
    // Stores the observer without calling it; the test calls it to report a change.
    void observeCanCheckForUpdates(std::function<void(bool)> observer) override { script_->observer = std::move(observer); }
    void checkForUpdates() override { script_->calls.push_back("check"); }
    bool automaticallyDownloadsUpdates() const override { return script_->automaticDownloads; }
    void setAutomaticallyDownloadsUpdates(bool automatic) override { script_->automaticDownloads = automatic; }

private:
    std::shared_ptr<Script> script_;
};

// The engine side as a script; records what the controller asked, in order.
class FakeEngineService : public EngineUpdateService {
public:
    std::vector<std::string> calls;
    // The hooks run after the call is logged, so an operation that throws still appears in
    // `calls`.
    std::function<std::optional<VerifiedEngineManifest>()> onCheck = [] { return std::nullopt; };
    std::function<void()> onInstall = [] {};
    std::function<void()> onRecover = [] {};
    std::function<void()> onRollback = [] {};
    bool rollbackPossible = false;
    std::optional<EngineUpdateState> state;
    // Must not become empty, since engineInstalled() reads front(). With {false, true} the answers
    // are false, true, true and so on.
    std::vector<bool> installedAnswers{true}; // the last repeats
    bool setupIsComplete = true;
    std::vector<EngineUpdateManager> managersSeen;

    std::optional<VerifiedEngineManifest> checkForUpdate(const EngineUpdateManager& manager) override {
        calls.push_back("check");
        managersSeen.push_back(manager);
        return onCheck();
    }
    void downloadAndInstall(const EngineUpdateManager&, const VerifiedEngineManifest& manifest) override {
        calls.push_back("install " + manifest->version);
        onInstall();
    }
    void recoverIfNeeded() override {
        calls.push_back("recover");
        onRecover();
    }
    void rollback() override {
        calls.push_back("rollback");
        onRollback();
    }
    // The questions from here on are not logged, so `calls` holds checks, installs, recoveries and
    // rollbacks and stays comparable as a whole.
    bool canRollback() override { return rollbackPossible; }
    std::optional<EngineUpdateState> currentState() override { return state; }
    bool engineInstalled() override {
        const bool answer = installedAnswers.front();
        if (installedAnswers.size() > 1) installedAnswers.erase(installedAnswers.begin());
        return answer;
    }
    bool setupComplete() override { return setupIsComplete; }
};

// Signed engine manifests for the fakes to hand out.
struct ManifestSigner {
    TestSigningKey key;

    // Goes through the real verification, signing and checking the same bytes with one key, to
    // obtain a VerifiedEngineManifest. manifest(9, "11.0") gets the revision "rev-9".
    VerifiedEngineManifest manifest(int64_t build, const std::string& version) const {
        EngineUpdateManifest manifest;
        manifest.schemaVersion = 1;
        manifest.channel = "stable";
        manifest.build = build;
        manifest.version = version;
        manifest.revision = "rev-" + std::to_string(build);
        manifest.url = "https://updates.example/engine.tar.xz";
        // Has the length of a hexadecimal SHA-256 but is computed from no archive; the fake
        // install does not look at it.
        manifest.sha256 = std::string(64, 'a');
        manifest.compressedSize = 1;
        manifest.minimumAppBuild = 1;
        manifest.releasedAt = "2026-12-01T00:00:00Z";
        const std::string bytes = manifest.encode();
        return EngineUpdateManager::verifyAndDecode(bytes, key.sign(bytes), key.publicKeyBase64());
    }
};

} // namespace kw::test
