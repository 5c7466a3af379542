// Epic's installation and services against a scripted wine: msiexec lays down the launcher's files
// when told to, the updater answers queryinstallation after install ran, the Epic Online Services
// installer writes its three files. The installer package is the signed wixl stand-in, served
// locally; Wine Mono is a small compound file under a pinned digest.

#include "Publishers/EpicGamesLauncher.hpp"

#include "Foundation/DownloadError.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/LauncherStandin.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

namespace EGL = EpicGamesLauncher;

// What the scripted wine does besides recording the call; switches are files in <state>/behaviour.
constexpr char behaviour[] = R"SH(
B="$S/behaviour"
W="$WINEPREFIX/drive_c"
L="$W/Program Files/Epic Games/Launcher"
case "$1" in
  msiexec.exe)
    case "$3" in
      *wine-mono*) [ -f "$B/mono-installs" ] && /usr/bin/mkdir -p "$W/windows/mono/mono-2.0/bin" &&
                   : > "$W/windows/mono/mono-2.0/bin/libmono-2.0-x86_64.dll" ;;
      *) if [ -f "$B/msi-installs" ]; then
           /usr/bin/mkdir -p "$L/Portal/Binaries/Win64" "$L/Portal/Extras/EOS"
           : > "$L/Portal/Binaries/Win64/EpicGamesLauncher.exe"
           : > "$L/Portal/Binaries/Win64/EpicGamesUpdater.exe"
           : > "$L/Portal/Extras/EOS/EpicOnlineServicesInstaller.exe"
         fi ;;
    esac
    exit 0 ;;
  *EpicGamesUpdater.exe)
    case "$2" in
      queryinstallation) [ -f "$B/updater-registered" ] && exit 0; exit 1 ;;
      install) [ -f "$B/updater-refuses" ] && exit 5; : > "$B/updater-registered"; exit 0 ;;
    esac ;;
  *EpicOnlineServicesInstaller.exe)
    E="$W/Program Files (x86)/Epic Games/Epic Online Services"
    /usr/bin/mkdir -p "$E/service" "$E/.egstore"
    : > "$E/EpicOnlineServicesUserHelper.exe"; : > "$E/service/EpicOnlineServicesHost.exe"
    : > "$E/.egstore/service.manifest"
    exit 0 ;;
esac
)SH";

class EpicInstallTest : public ::testing::Test {
protected:
    TempSupportRoot support{"epic-install"};
    FakeWineRuntime wine;
    HttpsServer server;
    ScopedSharedTransport transport{server.transport()};
    EGL::InstallSettings settings;
    std::vector<std::string> lines;
    int vcRedistCalls = 0, graphicsCalls = 0;
    std::string mono;

    void SetUp() override {
        if (!LauncherStandin::available()) GTEST_SKIP() << "the launcher stand-in or wixl is missing";
        std::string script = FakeWineRuntime::scriptText("wine", wine.root() / "state");
        script.insert(script.rfind("A=\"$S/answers/$P\""), behaviour);
        const fs::path winePath = wine.binDirectory() / "wine";
        std::ofstream(winePath, std::ios::trunc) << script;
        fs::create_directories(state());

        const Bottle epic = EGL::bottle();
        fs::create_directories(epic.driveC());
        std::ofstream(epic.prefix / "system.reg") << "WINE REGISTRY Version 2\n";

        server.serve("/installer.msi", LauncherStandin::installer(LauncherKind::epic));
        mono = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(4096, 'm');
        server.serve("/wine-mono-10.4.1-x86.msi", mono);
        settings.installerURL = server.url("/installer.msi");
        settings.wineMonoURL = server.url("/wine-mono-10.4.1-x86.msi");
        settings.wineMonoSHA256 = sha256::hex(mono);
        settings.wineMonoMinimumBytes = 1024;
        settings.trustedRoot = CodeSigningRoot::shared().root();
        settings.signerOrganization = "Epic Games Inc.";
        settings.installVCRedist = [this](const WineRuntime&, const Bottle&, const EGL::LineHandler&) { ++vcRedistCalls; };
        settings.prepareGraphics = [this](const WineRuntime&, const Bottle&, const CancellationCheck&,
                                          const EGL::LineHandler&) { ++graphicsCalls; };
    }

    fs::path state() const { return wine.root() / "state/behaviour"; }
    void enable(const std::string& name) const { std::ofstream(state() / name) << ""; }
    Bottle install() {
        return EGL::install(wine.runtime(), {}, [this](const std::string& line) { lines.push_back(line); }, settings);
    }
    std::vector<std::string> programs() const {
        std::vector<std::string> out;
        for (const auto& call : wine.calls("wine"))
            if (!call.arguments.empty()) out.push_back(fs::path(call.arguments[0]).filename().string() +
                                                       (call.arguments.size() > 1 ? " " + call.arguments[1] : ""));
        return out;
    }
    bool saw(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

TEST_F(EpicInstallTest, InstallsTheLauncherAndItsServices) {
    enable("msi-installs");
    enable("mono-installs");
    const Bottle bottle = install();
    EXPECT_TRUE(EGL::isInstalled(bottle));
    EXPECT_TRUE(EGL::isOnlineServicesInstalled(bottle));
    EXPECT_TRUE(EGL::isWineMonoInstalled(bottle));
    EXPECT_EQ(graphicsCalls, 1);
    EXPECT_EQ(vcRedistCalls, 1);
    EXPECT_EQ(programs(), (std::vector<std::string>{"msiexec.exe /i", "EpicGamesUpdater.exe queryinstallation",
                                                    "EpicGamesUpdater.exe install",
                                                    "EpicGamesUpdater.exe queryinstallation", "msiexec.exe /i",
                                                    "EpicOnlineServicesInstaller.exe /upgrade"}));
    EXPECT_TRUE(saw("==> Installing Epic Games Launcher from Epic's official MSI"));
    EXPECT_TRUE(saw("==> Registering Epic Games Updater service"));
    EXPECT_TRUE(saw("==> Wine Mono installed for the isolated Epic bottle"));
    EXPECT_TRUE(saw("==> Epic Online Services installed and registered"));
    EXPECT_EQ(lines.back(), "==> Epic Games Launcher installed in the Epic bottle");
    EXPECT_TRUE(fs::exists(EGL::installerCache())) << "the MSI stays cached";
    const auto eos = wine.calls("wine").back();
    EXPECT_EQ(eos.environment.at("WINEDLLOVERRIDES").find("mscoree=b") != std::string::npos, true);
    EXPECT_EQ(eos.arguments, (std::vector<std::string>{eos.arguments[0], "/upgrade", "productid=EpicGamesLauncher",
                                                       "minversion=5.3.0", "/quiet", "/force"}));

    // Everything in place: no download, no msiexec, no registration.
    wine.clearCalls();
    lines.clear();
    install();
    EXPECT_EQ(programs(), std::vector<std::string>{"EpicGamesUpdater.exe queryinstallation"});
    EXPECT_EQ(lines.back(), "==> Epic Games Launcher is already installed");
    EXPECT_EQ(server.hits("/installer.msi"), 1);
}

TEST_F(EpicInstallTest, AnInstallerNobodyVouchesForNeverRuns) {
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"another signer", LauncherStandin::installer(LauncherKind::epic, {.organization = "Someone Else"})},
             {"unsigned", LauncherStandin::installer(LauncherKind::epic, {.sign = false})}}) {
        server.serve("/installer.msi", bytes);
        EXPECT_THROW(install(), DownloadError) << name;
        EXPECT_TRUE(programs().empty()) << name << ": msiexec ran";
        EXPECT_FALSE(fs::exists(EGL::installerCache())) << name;
    }
    // A cached copy that fails is discarded and fetched once more; the good one is then used.
    std::ofstream(EGL::installerCache()) << "tampered";
    server.serve("/installer.msi", LauncherStandin::installer(LauncherKind::epic));
    enable("msi-installs");
    enable("mono-installs");
    install();
    EXPECT_TRUE(EGL::isInstalled(EGL::bottle()));
}

TEST_F(EpicInstallTest, AnMSIThatInstallsNothingIsReportedAndForgotten) {
    try {
        install();
        ADD_FAILURE() << "no error";
    } catch (const EpicGamesLauncherError& error) {
        EXPECT_STREQ(error.what(), "Epic Games Launcher installation failed: launcher executable is missing after "
                                   "msiexec exit 0; the cached MSI was discarded");
    }
    EXPECT_FALSE(fs::exists(EGL::installerCache()));
}

TEST_F(EpicInstallTest, ServiceFailures) {
    enable("msi-installs");
    enable("updater-refuses");
    try {
        install();
        ADD_FAILURE() << "no error";
    } catch (const EpicGamesLauncherError& error) {
        EXPECT_EQ(error.detail(), "Epic updater service registration exited with code 5");
    }
    fs::remove(state() / "updater-refuses");
    // Wine Mono with another digest: refused before msiexec sees it.
    settings.wineMonoSHA256 = std::string(64, '0');
    try {
        install();
        ADD_FAILURE() << "no error";
    } catch (const DownloadError& error) {
        EXPECT_NE(std::string(error.what()).find("SHA-256 mismatch (expected " + std::string(64, '0') + ", got " +
                                                 sha256::hex(mono) + ")"),
                  std::string::npos)
            << error.what();
    }
    // Epic Online Services complete: Wine Mono is not looked at.
    settings.wineMonoURL.clear();
    const fs::path eos = EGL::onlineServicesDirectory(EGL::bottle());
    for (const char* file : {"EpicOnlineServicesUserHelper.exe", "service/EpicOnlineServicesHost.exe", ".egstore/service.manifest"}) {
        fs::create_directories((eos / file).parent_path());
        std::ofstream(eos / file) << "";
    }
    EXPECT_NO_THROW(install());
    EXPECT_FALSE(EGL::isWineMonoInstalled(EGL::bottle()));
}

// Sets variables of this process for the guard's lifetime.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::map<std::string, std::string> values) : values_(std::move(values)) {
        for (const auto& [name, value] : values_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : values_) ::unsetenv(name.c_str());
    }

private:
    std::map<std::string, std::string> values_;
};

TEST_F(EpicInstallTest, StartsWithDiagnosticsAndStops) {
    enable("msi-installs");
    enable("mono-installs");
    const Bottle bottle = install();
    for (const char* folder : {"windows/system32", "windows/syswow64"}) fs::create_directories(bottle.driveC() / folder);
    const fs::path ini = EGL::engineBaseConfigCandidates(bottle).front();
    fs::create_directories(ini.parent_path());
    std::ofstream(ini) << "[ConsoleVariables]\nr.CEFGPUAcceleration=1\n";
    wine.clearCalls();
    graphicsCalls = 0;

    {
        const ScopedEnvironment diagnostics({{"HALVORN_EPIC_DIAGNOSTIC", "1"},
                                             {"HALVORN_EPIC_DIAGNOSTIC_GRAPHICS", "WineD3D"},
                                             {"HALVORN_EPIC_DIAGNOSTIC_CEF", "accelerated"}});
        EGL::LaunchOptions options;
        options.onLine = [this](const std::string& line) { lines.push_back(line); };
        options.allowDiagnostics = true;
        options.installRequest = "com.epicgames.launcher://store";
        const auto process = EGL::launch(wine.runtime(), bottle, options, settings);
        process.wait();
    }
    EXPECT_EQ(graphicsCalls, 0) << "no DXMT component for wined3d";
    EXPECT_TRUE(saw("==> Configured Epic's embedded browser for software rendering"));
    EXPECT_TRUE(saw("==> Starting Epic Games Launcher"));
    const auto start = wine.calls("wine").back();
    EXPECT_EQ(start.arguments, (std::vector<std::string>{EGL::installedExecutable(bottle)->string(), "-SkipBuildPatchPrereq",
                                                         "-nocefaccelpaint", "-cefdebug=9222",
                                                         "com.epicgames.launcher://store"}));
    EXPECT_EQ(start.environment.at("WINEDEBUG"), "+seh,+loaddll,+module");
    EXPECT_EQ(start.environment.at("DXVK_LOG_LEVEL"), "debug");
    EXPECT_NE(start.environment.at("WINEDLLOVERRIDES").find("mscoree=b"), std::string::npos);
    EXPECT_EQ(start.workingDirectory, EGL::installedExecutable(bottle)->parent_path().string());

    // Diagnostics asked for with another value than "1": off, so the launcher needs DXMT.
    const ScopedEnvironment notQuite({{"HALVORN_EPIC_DIAGNOSTIC", "true"}, {"HALVORN_EPIC_DIAGNOSTIC_GRAPHICS", "wined3d"}});
    EGL::LaunchOptions options;
    options.allowDiagnostics = true;
    EXPECT_ANY_THROW(EGL::launch(wine.runtime(), bottle, options, settings)) << "no DXMT component in this support folder";
    EXPECT_EQ(graphicsCalls, 1);

    wine.clearCalls();
    EGL::shutdown(wine.runtime(), bottle);
    const auto server = wine.calls("wineserver");
    ASSERT_GE(server.size(), 2u);
    EXPECT_EQ(server[0].arguments, std::vector<std::string>{"-k"});
    EXPECT_EQ(server[1].arguments, std::vector<std::string>{"--wait"});
}

} // namespace
} // namespace kw::test
