/*
 * Sets up the unified library for tests: a test fills the fields of the scripted scans, runs a
 * refresh, then reads back the model and the lists of recorded calls. Both models are built on
 * first use and kept until a test resets them, so resetting the library and asking for it again
 * loads the history afresh from disk. The scripted scans belong to the fixture and outlive such a
 * reset, script and records included.
 */
#pragma once

// A unified library model over scripted scans, with the real request file under the fixture's
// support root, an application state over the state fakes and a launcher model over its fake, all
// on the fixture's two manual executors.

#include "App/LauncherManagement/FakeLauncherServices.hpp"
#include "App/State/FakeServices.hpp"

#include "LauncherManagement/LauncherModel.hpp"
#include "UnifiedLibraryModel/UnifiedLibraryModel.hpp"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kw::app::test {

// Two Epic environments' ids.
inline constexpr char epicA[] = "A0000000-0000-4000-8000-00000000000A";
inline constexpr char epicB[] = "B0000000-0000-4000-8000-00000000000B";

// Scans answer from fields, in order of the calls; the request file stays the real one.
class ScriptedLibraryServices : public UnifiedLibraryServices {
public:
    LibraryInstallScan steam;
    std::map<std::string, LibraryInstallScan> epic;  // by launcher id
    std::vector<LibraryGameMetadata> metadata;
    std::optional<std::string> account;
    std::vector<std::string> scanned;  // launcher ids whose Epic scan ran
    std::vector<std::string> epicRequests;
    std::optional<std::string> epicFailure;

    LibraryInstallScan steamScan(const Bottle&) override { return steam; }
    LibraryInstallScan epicScan(const LauncherEntry& entry) override {
        // Guards the record and the lookup together, so calls from different threads append one
        // after another.
        std::lock_guard lock(mutex);
        scanned.push_back(entry.id);
        const auto found = epic.find(entry.id);
        // A launcher without a script gets a scan with no observations and no issues, which counts
        // as a complete scan that found nothing.
        return found == epic.end() ? LibraryInstallScan{} : found->second;
    }
    std::vector<LibraryGameMetadata> epicMetadata() override { return metadata; }
    std::optional<std::string> steamAccount(const Bottle&) override { return account; }
    RunningProcess requestEpicInstallation(const std::string& launcherID, const std::string& namespace_,
                                           const std::string& catalogID, const std::string& appID,
                                           const std::function<void(const std::string&)>& onProgress) override {
        // Recorded before the scripted failure is thrown, so a request that fails is listed here
        // too.
        epicRequests.push_back(launcherID + "|" + namespace_ + "|" + catalogID + "|" + appID);
        onProgress("Asking Epic Games to install\u2026");
        if (epicFailure) throw LauncherWorkspaceError::message(*epicFailure);
        return RunningProcess();
    }
    std::mutex mutex;
};

inline LibraryInstallObservation observed(const std::string& sourceID, const std::string& title, bool installed = true,
                                          bool downloading = false, std::optional<std::string> executable = {}) {
    LibraryInstallObservation observation;
    observation.sourceID = sourceID;
    observation.title = title;
    observation.installed = installed;
    observation.downloading = downloading;
    observation.executable = std::move(executable);
    return observation;
}

// The namespace and catalogue ids derive from the app id: "Fir" gives "ns-Fir" and "cat-Fir",
// which the install tests expect to find in the recorded request.
inline LibraryGameMetadata catalogue(const std::string& appID, const std::string& title,
                                     std::optional<std::string> artwork = {}) {
    LibraryGameMetadata record;
    record.appID = appID;
    record.title = title;
    record.namespace_ = "ns-" + appID;
    record.catalogID = "cat-" + appID;
    record.artwork = std::move(artwork);
    return record;
}

class UnifiedLibraryFixture : public AppStateFixture {
protected:
    UnifiedLibraryModel& library() {
        if (!library_) {
            library_ = std::make_unique<UnifiedLibraryModel>(UnifiedLibraryModel::Dependencies{
                gui, worker, scans,
                [this](const LauncherGame& game, const LauncherEntry& entry) {
                    // A play is only noted as "launcher id/game id"; no game is started.
                    played.push_back(entry.id + "/" + game.id);
                }});
            // Lets the history load finish before the model is handed out, so a test can read the
            // requests straight after the first call.
            drain();
        }
        return *library_;
    }
    LauncherModel& launchers() {
        if (!launchers_) {
            launchers_ = std::make_unique<LauncherModel>(LauncherModel::Dependencies{gui, worker, launcherServices, defaults});
        }
        return *launchers_;
    }
    // Runs a refresh to its end.
    void refreshed(std::vector<LauncherEntry> entries = {}) {
        library().refresh(std::move(entries));
        drain();
    }
    // Tests write this file before the model exists to give it a history, or put a plain file in
    // place of its folder to make saving fail.
    std::filesystem::path requestFile() const { return root / "LibraryTest" / "downloads.json"; }

    std::shared_ptr<ScriptedLibraryServices> scans = std::make_shared<ScriptedLibraryServices>();
    std::shared_ptr<FakeLauncherServices> launcherServices = std::make_shared<FakeLauncherServices>();
    std::vector<std::string> played;
    // Declared after `played` and so destroyed before it, because the model's play callback
    // appends to that list through the fixture.
    std::unique_ptr<UnifiedLibraryModel> library_;
    std::unique_ptr<LauncherModel> launchers_;
};

}  // namespace kw::app::test
