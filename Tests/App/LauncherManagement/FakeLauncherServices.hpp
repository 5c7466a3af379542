#pragma once

#include "LauncherManagement/LauncherServices.hpp"

#include <algorithm>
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
    std::set<std::string> failingRunningIDs;
    bool runtime = false;
    bool runtimeFolder = false;
    bool bottleActive = false;
    std::set<std::string> installedIDs;
    std::map<std::string, LauncherGameDiscoverySnapshot> games;
    std::vector<std::string> importLines;
    std::optional<std::string> importFailure;
    bool started = false;
    std::vector<std::string> calls;

    int count(const std::string& call) const { return static_cast<int>(std::count(calls.begin(), calls.end(), call)); }

    LauncherEntryDiscoverySnapshot scanEntries() override {
        calls.emplace_back("scanEntries");
        if (scanFailure) throw std::runtime_error(*scanFailure);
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
    LauncherGameDiscoverySnapshot scanInstalledGames(const LauncherEntry& entry) override {
        const auto found = games.find(entry.id);
        return found == games.end() ? LauncherGameDiscoverySnapshot{} : found->second;
    }
    void importPreviousLibrary(const LauncherProgress& onProgress) override {
        calls.emplace_back("importPreviousLibrary");
        for (const std::string& line : importLines) onProgress(line);
        if (importFailure) throw std::runtime_error(*importFailure);
    }
    bool hasStarted(const ManagedGameLaunchAcknowledgement::UnconfirmedStart&, const CancellationCheck&) override {
        calls.emplace_back("hasStarted");
        return started;
    }
    const LauncherWorkspace& workspace() override {
        static const LauncherWorkspace none = [] {
            LauncherWorkspace::Configuration configuration;
            configuration.root = "/nonexistent-launcher-root";
            return LauncherWorkspace(configuration);
        }();
        return none;
    }
};

}  // namespace kw::app::test
