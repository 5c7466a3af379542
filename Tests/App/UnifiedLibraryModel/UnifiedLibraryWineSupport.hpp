#pragma once

// What the unified library's Wine tests share: Debian's Wine as the application's runtime, the
// Windows fixtures, and a fixture over the application state's manual executors that waits on
// real processes while it runs them.

#include "App/State/FakeServices.hpp"

#include "Services/LaunchServices.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "UnifiedLibraryModel/UnifiedLibraryModel.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kw::app::test {

inline std::filesystem::path libraryFixture(const std::string& name) {
    return std::filesystem::path(KW_TEST_BINARY_DIR) / "windows-fixtures" / name;
}

inline WineRuntime libraryRuntime() { return kw::test::DebianWineRuntime::shared().runtime(); }

class DebianLibraryLaunchServices : public CoreLaunchServices {
public:
    std::optional<WineRuntime> locateRuntime() override { return libraryRuntime(); }
    std::vector<WineRuntime> runtimeCandidates() override { return {libraryRuntime()}; }
};

class DebianLibrarySteamLaunchServices : public SteamLaunchServices {
public:
    std::optional<WineRuntime> locateRuntime() override { return libraryRuntime(); }
    std::vector<WineRuntime> runtimeCandidates() override { return {libraryRuntime()}; }
};

class UnifiedLibraryWineFixture : public AppStateFixture {
protected:
    // Real processes take real time: run the executors, look, wait, for at most `seconds`.
    bool until(double seconds, const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            drain();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            gui.waitForWork(std::chrono::milliseconds(200));
        }
    }
    std::string transcript() const {
        std::string text;
        for (const auto& line : state->activityLog()) text += line + "\n";
        return text;
    }
    // The observation of `sourceID` after one more refresh of the library over `entries`.
    std::optional<LibraryInstallObservation> seen(UnifiedLibraryModel& library, const std::string& sourceID,
                                                  std::vector<LauncherEntry> entries = {}) {
        library.refresh(std::move(entries));
        drain();
        for (const auto& observation : library.scan().observations) {
            if (observation.sourceID == sourceID) return observation;
        }
        return std::nullopt;
    }
};

}  // namespace kw::app::test
