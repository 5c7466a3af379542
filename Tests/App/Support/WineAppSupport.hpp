#pragma once

// What the application's Wine tests share: Debian's Wine as the application's one runtime, the
// Windows fixture programs, the main bottle with the stand-in Steam client installed by its signed
// installer from a local server, and a fixture over the application state's manual executors that
// waits on real processes while it runs them.

#include "App/State/FakeServices.hpp"
#include "App/Support/UntilWhileRunning.hpp"

#include "Bottles/BottleMetadata.hpp"
#include "Services/LaunchServices.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/MissingTool.hpp"
#include "Support/TempDir.hpp"
#include "Support/WinePrefix.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace kw::app::test {

// A Windows program built for the tests.
inline std::filesystem::path windowsFixturePath(const std::string& name) {
    return std::filesystem::path(KW_TEST_BINARY_DIR) / "windows-fixtures" / name;
}

inline WineRuntime debianRuntime() { return kw::test::DebianWineRuntime::shared().runtime(); }

// The core as it is, on Debian's Wine as the one runtime of this machine.
class DebianLaunchServices : public CoreLaunchServices {
public:
    std::optional<WineRuntime> locateRuntime() override { return debianRuntime(); }
    std::vector<WineRuntime> runtimeCandidates() override { return {debianRuntime()}; }
};

// The launch's core as it is, on the same runtime.
class DebianSteamLaunchServices : public SteamLaunchServices {
public:
    using SteamLaunchServices::SteamLaunchServices;
    std::optional<WineRuntime> locateRuntime() override { return debianRuntime(); }
    std::vector<WineRuntime> runtimeCandidates() override { return {debianRuntime()}; }
};

// Whether Debian's Wine and the stand-in Steam client are there to run.
inline bool standInSteamAvailable() {
    return kw::test::DebianWineRuntime::available() && std::filesystem::exists(windowsFixturePath("steam-standin.exe"));
}

// The main bottle under `root` bound to Debian's Wine, the stand-in client installed into it by
// its signed installer served by `server`, and one installed game (4000001, "Stand In Game")
// whose executable the client starts.
inline Bottle mainBottleWithStandInSteam(const std::filesystem::path& root, kw::test::HttpsServer& server) {
    namespace fs = std::filesystem;
    const Bottle main = kw::test::WinePrefix::makePrivate(root / "Bottles/main", "main");
    BottleMetadata metadata;
    metadata.runtimeBin = debianRuntime().wineBinary.string();
    metadata.createdAt = "2026-12-13T00:00:00Z";
    std::ofstream(main.metadataURL()) << metadata.encode();

    const kw::test::TempDir work("steam-installer");
    std::string bytes = kw::test::slurp(windowsFixturePath("steam-standin.exe"));
    bytes.resize(300000, '\0');
    work.write("unsigned.exe", bytes);
    kw::test::CodeSigningRoot::shared().sign(work / "unsigned.exe", work / "SteamSetup.exe", "Valve Corp.");
    server.serve("/client/installer/SteamSetup.exe", kw::test::slurp(work / "SteamSetup.exe"));
    SteamInstaller::Services install;
    install.installerURL = server.url("/client/installer/SteamSetup.exe");
    install.transport = server.transport();
    install.trustedRoot = kw::test::CodeSigningRoot::shared().root();
    install.settleTimeoutSeconds = 20;
    SteamInstaller::install(debianRuntime(), main, {}, install);

    const fs::path steam = SteamInstaller::steamDirectory(main);
    const fs::path game = steam / "steamapps/common/Stand In Game/bin/game.exe";
    fs::create_directories(game.parent_path());
    fs::copy_file(windowsFixturePath("game.exe"), game, fs::copy_options::overwrite_existing);
    std::ofstream(steam / "steamapps/appmanifest_4000001.acf")
        << "\"AppState\"\n{\n\t\"appid\"\t\t\"4000001\"\n\t\"name\"\t\t\"Stand In Game\"\n\t\"StateFlags\"\t\t\"4\"\n"
           "\t\"installdir\"\t\t\"Stand In Game\"\n\t\"StandInExecutable\"\t\t\"bin\\\\game.exe\"\n}\n";
    return main;
}

class WineAppStateFixture : public AppStateFixture {
protected:
    // Real processes take real time: run the executors (step()), look, wait a little, for at most
    // `seconds`.
    bool until(double seconds, const std::function<bool()>& condition) {
        return untilWhileRunning(gui, seconds, [this] { step(); }, condition);
    }

    // What each wait runs before it looks again; a fixture whose screens poll on the application's
    // clocks moves them on too.
    virtual void step() { drain(); }

    std::string transcript() const {
        std::string text;
        for (const auto& line : state->activityLog()) text += line + "\n";
        return text;
    }
};

}  // namespace kw::app::test
