/*
 * Answers for the launcher backend from a script, so a launcher model can be tested without real
 * installations. A test fills the public fields, the overridden calls read them, and most calls
 * also leave a text in one shared list that shows their order afterwards. The record calls work on
 * a list of entries in memory, so an added entry turns up in later listings, edits and, while the
 * scripted scan is empty, scans. Calls that go through record() are logged before their scripted
 * failure is thrown, so a failed call still counts. Nothing is locked: set fields before the call
 * starts and read them once the worker has finished.
 */
#pragma once

#include "Foundation/CancellationError.hpp"
#include "LauncherManagement/LauncherServices.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kw::app::test {

// The launcher workspace as a script: each answer is a field the test sets, each call is
// recorded by name ("scanEntries", "isRunning:<id>", "anyBottleActive", …) in order.
class FakeLauncherServices : public LauncherServices {
public:
    LauncherEntryDiscoverySnapshot scan;
    std::optional<std::string> scanFailure;
    std::set<std::string> runningIDs;
    // Checked before `runningIDs`, so an id in both sets throws instead of answering true.
    std::set<std::string> failingRunningIDs;
    bool runtime = false;
    bool runtimeFolder = false;
    bool bottleActive = false;
    std::set<std::string> installedIDs;
    std::map<std::string, LauncherGameDiscoverySnapshot> games;
    std::vector<std::string> importLines;
    std::optional<std::string> importFailure;
    bool started = false;
    // The records the record calls change, oldest first; the scan answers them while `scan`
    // names none.
    std::vector<LauncherEntry> records;
    // A call name ("add", "selectOrAdd", "entries", "update", "addGame", "removeGame", "driveC",
    // "discoverExecutables", "saveMainSteamGraphics") and the text it throws.
    std::map<std::string, std::string> failures;
    // Given for every entry alike; a test that needs files behind it points this at a real folder.
    std::filesystem::path driveCFolder = "/nonexistent-launcher-root/drive_c";
    std::vector<std::string> executables;
    std::vector<LauncherEntry> updated;
    // An element without a value is a saved choice of none, which differs from an empty list,
    // where nothing was saved.
    std::vector<std::optional<GraphicsStack>> savedGraphics;
    std::optional<std::filesystem::path> location;
    int addedCount = 0;
    std::vector<std::string> calls;

    // Compares the whole text: after isRunning("a"), count("isRunning:a") is 1 but
    // count("isRunning") is 0.
    int count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }

    LauncherEntryDiscoverySnapshot scanEntries() override {
        calls.emplace_back("scanEntries");
        // Comes before both sources of entries, so a scripted failure wins over `records` and
        // `scan`.
        if (scanFailure) throw std::runtime_error(*scanFailure);
        // The record calls' list is what a later scan finds.
        if (!records.empty() && scan.entries.empty()) return LauncherEntryDiscoverySnapshot{records, scan.issues};
        return scan;
    }
    bool isRunning(const std::string& id) override {
        calls.push_back("isRunning:" + id);
        if (failingRunningIDs.contains(id)) throw std::runtime_error("The launcher identity does not match.");
        return runningIDs.contains(id);
    }
    bool runtimeVerifies() override {
        calls.emplace_back("runtimeVerifies");
        return runtime;
    }
    bool runtimeFolderExists() override {
        calls.emplace_back("runtimeFolderExists");
        return runtimeFolder;
    }
    bool anyBottleActive() override {
        calls.emplace_back("anyBottleActive");
        return bottleActive;
    }
    bool isInstalled(const LauncherEntry& entry) override { return installedIDs.contains(entry.id); }
    // Leaves nothing in `calls`; an entry without a script gets an empty snapshot, not an error.
    LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherEntry& entry) override {
        const auto found = games.find(entry.id);
        return found == games.end() ? LauncherGameDiscoverySnapshot{} : found->second;
    }
    void importPreviousLibrary(const LauncherProgress& onProgress) override {
        calls.emplace_back("importPreviousLibrary");
        for (const std::string& line : importLines) onProgress(line);
        // Thrown only after every line was reported, so a test can see progress followed by a
        // failure.
        if (importFailure) throw std::runtime_error(*importFailure);
    }
    // Ignores the start and the cancellation check and answers at once, without waiting or
    // polling.
    bool hasStarted(const ManagedGameLaunchAcknowledgement::UnconfirmedStart&, const CancellationCheck&) override {
        calls.emplace_back("hasStarted");
        return started;
    }
    LauncherEntry add(LauncherKind kind, const std::optional<std::string>& name) override {
        // The logged text carries the argument while the failure is looked up under the bare name:
        // adding "Foo" logs "add:Foo", but failures["add"] makes it throw.
        record("add:" + name.value_or("<none>"), "add");
        return append(kind, name.value_or(title(kind)));
    }
    LauncherEntry selectOrAdd(LauncherKind kind) override {
        record("selectOrAdd", "selectOrAdd");
        // Custom launchers are not matched with an existing record, so each such call adds another
        // one; for other kinds the first match in the list is returned.
        if (kind != LauncherKind::custom) {
            for (const LauncherEntry& entry : records) {
                if (entry.kind == kind) return entry;
            }
        }
        return append(kind, title(kind));
    }
    // Gives `records` alone, even when `scan` names entries of its own.
    std::vector<LauncherEntry> entries() override {
        record("entries", "entries");
        return records;
    }
    void update(const LauncherEntry& edited) override {
        record("update:" + edited.id, "update");
        // Only collects the edit: `records` keeps the old entry, so a later entries() does not
        // show the change.
        updated.push_back(edited);
    }
    void addGame(const std::string& launcherID, const std::string& name, const std::string& executable) override {
        record("addGame:" + launcherID + ":" + name + ":" + executable, "addGame");
        for (LauncherEntry& entry : records) {
            // An unknown launcher id is logged but changes nothing and does not throw.
            if (entry.id == launcherID) {
                if (!entry.games) entry.games.emplace();
                // The id comes from the name: "Foo" becomes "game-Foo". Two games of the same name
                // in one launcher therefore share an id, and removeGame erases both.
                entry.games->push_back(LauncherGame{"game-" + name, name, executable});
            }
        }
    }
    void removeGame(const std::string& gameID, const std::string& launcherID) override {
        record("removeGame:" + gameID + ":" + launcherID, "removeGame");
        for (LauncherEntry& entry : records) {
            // Removing the last game leaves an empty list, not an absent one.
            if (entry.id == launcherID && entry.games) {
                std::erase_if(*entry.games, [&](const LauncherGame& game) { return game.id == gameID; });
            }
        }
    }
    std::filesystem::path driveC(const LauncherEntry& entry) override {
        record("driveC:" + entry.id, "driveC");
        return driveCFolder;
    }
    std::vector<std::string> discoverExecutables(const LauncherEntry& entry) override {
        record("discoverExecutables:" + entry.id, "discoverExecutables");
        return executables;
    }
    void saveMainSteamGraphics(std::optional<GraphicsStack> choice) override {
        record("saveMainSteamGraphics", "saveMainSteamGraphics");
        savedGraphics.push_back(choice);
    }
    std::optional<std::filesystem::path> gameLocation(const LauncherGame& game, const LauncherEntry&) override {
        calls.push_back("gameLocation:" + game.id);
        return location;
    }
    // --- Installation, start and stop ---
    // An installation reports these lines and download values in order, then throws a
    // CancellationError when its check says so, else returns a record naming
    // `installedExecutable` (none: the installer left no executable behind).
    std::vector<std::string> installLines;
    std::vector<std::optional<LauncherDownloadProgress>> downloadValues;
    std::optional<std::string> installedExecutable = "Program Files/Launcher/launcher.exe";
    // Filled before the scripted failure can throw, so failed installations are listed too.
    std::vector<std::optional<std::filesystem::path>> installers;  // each installation's file
    // The last installation's download observer, for a value that comes late.
    LauncherInstaller::DownloadProgressHandler lastDownloadObserver;
    // A client start answers with this program (none: an empty handle), unless cancelled.
    std::optional<std::vector<std::string>> clientCommand;
    // In start order; the handle itself goes to the caller, so this is how a test finds the
    // process.
    std::vector<pid_t> clientPIDs;
    // Runs on the worker once a call ("prepareInstalledRuntime", "install", "openLauncher",
    // "stop") is recorded and its failure, if any, thrown: a test stops the model from here.
    std::function<void(const std::string& call)> during;

    void prepareInstalledRuntime(const LauncherProgress& onProgress) override {
        record("prepareInstalledRuntime", "prepareInstalledRuntime");
        if (during) during("prepareInstalledRuntime");
        onProgress("Preparing the launcher engine\u2026");
    }
    LauncherInstallation install(const std::string& id, const std::optional<std::filesystem::path>& installer,
                                 const CancellationCheck& isCancelled,
                                 const LauncherInstaller::DownloadProgressHandler& onDownloadProgress,
                                 const LauncherProgress& onProgress) override {
        installers.push_back(installer);
        lastDownloadObserver = onDownloadProgress;
        record("install:" + id, "install");
        if (during) during("install");
        for (const std::string& line : installLines) onProgress(line);
        for (const auto& value : downloadValues) onDownloadProgress(value);
        // Asked once, after all lines and values: a cancelled installation has still reported
        // everything, and a cancellation set from `during` or a progress handler is noticed. An
        // empty check means no cancellation.
        if (isCancelled && isCancelled()) throw CancellationError();
        LauncherInstallation installed;
        // Built from the id alone, not looked up: name and kind are fixed, and `records` stays
        // unchanged.
        installed.entry = LauncherEntry(id, "Installed", LauncherKind::custom);
        installed.entry.executable = installedExecutable;
        return installed;
    }
    RunningProcess openLauncher(const std::string& id, const CancellationCheck& isCancelled,
                                const LauncherProgress& onProgress) override {
        record("openLauncher:" + id, "openLauncher");
        if (during) during("openLauncher");
        onProgress("Starting the launcher\u2026");
        // Must come before the spawn, so that a cancelled start leaves no process and no pid
        // behind.
        if (isCancelled && isCancelled()) throw CancellationError();
        if (!clientCommand) return {};
        // The first element is the program and the rest its arguments, so {"/bin/sleep", "5"} runs
        // sleep with "5". A command that is set must have at least one element.
        RunningProcess client =
            ShellRunner::spawn(clientCommand->front(), {clientCommand->begin() + 1, clientCommand->end()});
        clientPIDs.push_back(client.pid());
        return client;
    }
    // Does not touch `runningIDs`; a test that wants the launcher to look stopped afterwards
    // changes that itself.
    void stop(const std::string& id) override {
        record("stop:" + id, "stop");
        if (during) during("stop");
    }

    const LauncherWorkspace& workspace() override {
        // Callers get a reference, so the workspace is static: built on first use and shared by
        // all instances.
        static const LauncherWorkspace none = [] {
            LauncherWorkspace::Configuration configuration;
            configuration.root = "/nonexistent-launcher-root";
            return LauncherWorkspace(configuration);
        }();
        return none;
    }

private:
    void record(const std::string& call, const std::string& name) {
        // Has to precede the throw, or a failed call would be missing from the order.
        calls.push_back(call);
        if (const auto failure = failures.find(name); failure != failures.end()) throw std::runtime_error(failure->second);
    }
    LauncherEntry append(LauncherKind kind, const std::string& name) {
        // Counted up first, so the first entry gets number 1: its id ends in 001 and its createdAt
        // is 101.
        ++addedCount;
        // 36 characters of id and the terminating zero. The number fills the last three places,
        // which keeps ids distinct for up to 999 entries.
        char id[37];
        std::snprintf(id, sizeof id, "1B5F3E9D-2A0C-4C8F-8D22-7B8000000%03d", addedCount);
        LauncherEntry entry(id, name, kind);
        entry.createdAt = 100 + addedCount;
        records.push_back(entry);
        return entry;
    }
};

}  // namespace kw::app::test
