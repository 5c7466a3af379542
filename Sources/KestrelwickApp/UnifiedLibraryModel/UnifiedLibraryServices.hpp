#pragma once

#include "Foundation/ShellRunner.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "Launchers/LibraryInstallObservation.hpp"
#include "Steam/GameLibrarySnapshot.hpp"
#include "Values/Bottle.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kw::app {

// What the unified library reaches of the core. Every call is blocking and runs on a worker, never
// on the GUI thread. standard() is the core over the support folder as it stands at each call;
// tests replace the scans and keep the real request file.
class UnifiedLibraryServices {
public:
    virtual ~UnifiedLibraryServices() = default;

    // The main Steam bottle: "main" under the support folder's Bottles.
    virtual Bottle mainBottle();
    // The scans never throw: what they cannot read comes back as issue texts.
    virtual LibraryInstallScan steamScan(const Bottle& bottle);
    virtual LibraryInstallScan epicScan(const LauncherEntry& entry);
    // The Epic connector's catalogue cache, Epic/legendary/metadata under the support folder.
    virtual std::vector<LibraryGameMetadata> epicMetadata();
    virtual std::optional<std::string> steamAccount(const Bottle& bottle);
    // Asks the Epic Games launcher of the environment to install a catalogue item; under the
    // workspace lock, so a held lock fails at once. Throws the workspace's own sentences.
    virtual RunningProcess requestEpicInstallation(const std::string& launcherID, const std::string& namespace_,
                                                   const std::string& catalogID, const std::string& appID,
                                                   const std::function<void(const std::string&)>& onProgress);

    // LibraryTest/downloads.json under the support folder.
    virtual std::filesystem::path requestFile();
    // Its bytes; none when it is missing or cannot be read as a regular file.
    virtual std::optional<std::string> readRequestFile();
    // Makes the folder and writes the file atomically; throws the file error.
    virtual void writeRequestFile(const std::string& bytes);

    static std::shared_ptr<UnifiedLibraryServices> standard();
};

}  // namespace kw::app
