#pragma once

// The main bottle on Debian's Wine with the stand-in Steam client installed by its signed
// installer from a local server, and one installed game the client starts; the application state
// over the real core on that runtime. Shared by the application's Wine tests of the Steam road.

#include "App/State/FakeServices.hpp"

#include "Bottles/BottleMetadata.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/MissingTool.hpp"
#include "Support/WinePrefix.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

namespace kw::app::test {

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
    std::optional<WineRuntime> locateRuntime() override { return debianRuntime(); }
    std::vector<WineRuntime> runtimeCandidates() override { return {debianRuntime()}; }
};

class MainSteamWineFixture : public AppStateFixture {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        if (!kw::test::DebianWineRuntime::available() || !fs::exists(windowsFixturePath("steam-standin.exe")))
            KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
        main = kw::test::WinePrefix::makePrivate(root / "Bottles/main", "main");
        BottleMetadata metadata;
        metadata.runtimeBin = debianRuntime().wineBinary.string();
        metadata.createdAt = "2026-12-13T00:00:00Z";
        std::ofstream(main.metadataURL()) << metadata.encode();

        // The stand-in client, installed by its signed installer from the local server.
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

        // One installed game whose executable the stand-in client starts.
        const fs::path steam = SteamInstaller::steamDirectory(main);
        const fs::path game = steam / "steamapps/common/Stand In Game/bin/game.exe";
        fs::create_directories(game.parent_path());
        fs::copy_file(windowsFixturePath("game.exe"), game, fs::copy_options::overwrite_existing);
        std::ofstream(steam / "steamapps/appmanifest_4000001.acf")
            << "\"AppState\"\n{\n\t\"appid\"\t\t\"4000001\"\n\t\"name\"\t\t\"Stand In Game\"\n\t\"StateFlags\"\t\t\"4\"\n"
               "\t\"installdir\"\t\t\"Stand In Game\"\n\t\"StandInExecutable\"\t\t\"bin\\\\game.exe\"\n}\n";

        real = std::make_shared<DebianLaunchServices>();
    }

    void TearDown() override {
        if (!main.prefix.empty()) kw::test::WinePrefix::killServer(main.prefix);
    }

    AppState& makeReal() {
        return make(real, std::make_shared<CoreSetupServices>(), std::make_shared<CoreGraphicsServices>(),
                    std::make_shared<DebianSteamLaunchServices>());
    }

    // Real processes take real time: drain, look, wait a little, for at most `seconds`.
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

    Bottle main;
    kw::test::HttpsServer server;
    std::shared_ptr<DebianLaunchServices> real;
};

}  // namespace kw::app::test
