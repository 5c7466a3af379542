// Epic's installation, start and stop under Debian's Wine, with stand-ins: Epic's MSI is a signed
// wixl package laying down the launcher, its updater and the Epic Online Services installer (one
// mingw program, Tests/Windows/Fixtures/epic_standin.cpp); Wine Mono is a small wixl package under
// a pinned digest; both are served by the local HTTPS server. One private prefix for the whole test.

#include "Publishers/EpicGamesLauncher.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/DownloadError.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/DXMTFixtures.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/WinePrefix.hpp"
#include "Wine/WineProcess.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <fstream>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

namespace EGL = EpicGamesLauncher;

fs::path standin() { return fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures/epic-standin.exe"; }

constexpr char launcherPackage[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Epic Games Launcher" Language="1033" Version="1.0.0" Manufacturer="Stand-in"
           UpgradeCode="0C4B7E2A-1F55-4D1B-9E0B-7A51C3D2E901">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine" Platform="x64"/>
    <Media Id="1" Cabinet="epic.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="EpicGames" Name="Epic Games">
          <Directory Id="Launcher" Name="Launcher">
            <Directory Id="Portal" Name="Portal">
              <Directory Id="Binaries" Name="Binaries">
                <Directory Id="Win64" Name="Win64">
                  <Component Id="Client" Guid="5A0F1C3E-7B2D-4E8A-9C61-2D3E4F5A6B70" Win64="yes">
                    <File Id="ClientExe" Name="EpicGamesLauncher.exe" Source="EpicGamesLauncher.exe" KeyPath="yes"/>
                    <File Id="UpdaterExe" Name="EpicGamesUpdater.exe" Source="EpicGamesUpdater.exe"/>
                  </Component>
                </Directory>
              </Directory>
              <Directory Id="Extras" Name="Extras">
                <Directory Id="EOS" Name="EOS">
                  <Component Id="Services" Guid="6B1A2D4F-8C3E-4F9B-AD72-3E4F5A6B7C81" Win64="yes">
                    <File Id="ServicesExe" Name="EpicOnlineServicesInstaller.exe"
                          Source="EpicOnlineServicesInstaller.exe" KeyPath="yes"/>
                  </Component>
                </Directory>
              </Directory>
            </Directory>
          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Client"/><ComponentRef Id="Services"/></Feature>
  </Product>
</Wix>
)";

constexpr char emptyPackage[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Nothing" Language="1033" Version="1.0.0" Manufacturer="Stand-in"
           UpgradeCode="7C2B3E5A-9D4F-4A0C-BE83-4F5A6B7C8D92">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine" Platform="x64"/>
    <Media Id="1" Cabinet="none.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="ProgramFiles64Folder">
        <Directory Id="Nothing" Name="Nothing">
          <Component Id="Readme" Guid="8D3C4F6B-AE5A-4B1D-CF94-5A6B7C8D9EA3" Win64="yes">
            <File Id="ReadmeFile" Name="readme.txt" Source="readme.txt" KeyPath="yes"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Readme"/></Feature>
  </Product>
</Wix>
)";

constexpr char monoPackage[] = R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Wine Mono" Language="1033" Version="10.4.1" Manufacturer="Stand-in"
           UpgradeCode="9E4D5A7C-BF6B-4C2E-D0A5-6B7C8D9EAFB4">
    <Package InstallerVersion="200" Compressed="yes" InstallScope="perMachine" Platform="x64"/>
    <Media Id="1" Cabinet="mono.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="WindowsFolder">
        <Directory Id="Mono" Name="mono">
          <Directory Id="Mono20" Name="mono-2.0">
            <Directory Id="MonoBin" Name="bin">
              <Component Id="Runtime" Guid="AF5E6B8D-C07C-4D3F-E1B6-7C8D9EAFB0C5" Win64="yes">
                <File Id="RuntimeDll" Name="libmono-2.0-x86_64.dll" Source="libmono-2.0-x86_64.dll" KeyPath="yes"/>
              </Component>
            </Directory>
          </Directory>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Main" Level="1"><ComponentRef Id="Runtime"/></Feature>
  </Product>
</Wix>
)";

// A wixl package of `source` with `files` beside it; signed for Epic when `sign`.
std::string package(const std::string& source, const std::map<std::string, std::string>& files, bool sign) {
    const TempDir work("epic-package");
    for (const auto& [name, bytes] : files) work.write(name, bytes);
    work.write("package.wxs", source);
    const std::string command =
        "cd '" + work.path().string() + "' && /usr/bin/wixl -a x64 -o unsigned.msi package.wxs >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("wixl could not build " + source.substr(0, 80));
    if (!sign) return slurp(work / "unsigned.msi");
    CodeSigningRoot::shared().sign(work / "unsigned.msi", work / "signed.msi", "Epic Games Inc.");
    return slurp(work / "signed.msi");
}

bool waitFor(const std::function<bool()>& condition, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return true;
}

// A fresh support root whose "epic" bottle is a private Wine prefix; its server is stopped at the end.
struct EpicWineBottle {
    TempSupportRoot support;
    Bottle bottle;
    explicit EpicWineBottle(const std::string& name) : support(name) {
        fs::create_directories(support / "Bottles");
        bottle = WinePrefix::makePrivate(support / "Bottles/epic", "epic");
    }
    ~EpicWineBottle() { WinePrefix::killServer(bottle.prefix); }
};

TEST(EpicGamesLauncherWineTests, InstallsStartsAndStops) {
    if (!DebianWineRuntime::available() || !fs::exists(standin()) || !fs::exists("/usr/bin/wixl"))
        GTEST_SKIP() << "Wine, wixl or the Epic stand-in is missing";
    const EpicWineBottle epic("epic-wine");
    const Bottle& bottle = epic.bottle;
    const WineRuntime runtime = DebianWineRuntime::shared().runtime();

    const std::string program = slurp(standin());
    const std::string launcherMSI = package(launcherPackage, {{"EpicGamesLauncher.exe", program},
                                                              {"EpicGamesUpdater.exe", program},
                                                              {"EpicOnlineServicesInstaller.exe", program}},
                                            true);
    std::string tampered = launcherMSI;
    tampered[tampered.size() / 2] = static_cast<char>(tampered[tampered.size() / 2] ^ 0x55);
    const std::string mono = package(monoPackage, {{"libmono-2.0-x86_64.dll", std::string(4096, 'm')}}, false);

    HttpsServer server;
    const ScopedSharedTransport transport(server.transport());
    server.serve("/epic.msi", tampered);
    server.serve("/mono.msi", mono);
    EGL::InstallSettings settings;
    settings.installerURL = server.url("/epic.msi");
    settings.installerMinimumBytes = 1024;
    settings.wineMonoURL = server.url("/mono.msi");
    settings.wineMonoSHA256 = sha256::hex(mono);
    settings.wineMonoMinimumBytes = 1024;
    settings.trustedRoot = CodeSigningRoot::shared().root();
    settings.signerOrganization = "Epic Games Inc.";
    settings.installVCRedist = [](const WineRuntime&, const Bottle&, const EGL::LineHandler&) {};
    settings.prepareGraphics = [](const WineRuntime&, const Bottle&, const CancellationCheck&, const EGL::LineHandler&) {};
    std::vector<std::string> lines;
    const auto onLine = [&lines](const std::string& line) { lines.push_back(line); };

    // A tampered package never reaches msiexec.
    EXPECT_THROW(EGL::install(runtime, {}, onLine, settings), DownloadError);
    EXPECT_FALSE(fs::exists(EGL::installerCache()));
    EXPECT_FALSE(EGL::isInstalled(bottle));

    // A signed package that installs no launcher: the exit-0 error, its cache gone.
    server.serve("/epic.msi", package(emptyPackage, {{"readme.txt", "nothing"}}, true));
    try {
        EGL::install(runtime, {}, onLine, settings);
        ADD_FAILURE() << "no error";
    } catch (const EpicGamesLauncherError& error) {
        EXPECT_EQ(error.detail(), "launcher executable is missing after msiexec exit 0; the cached MSI was discarded");
    }
    EXPECT_FALSE(fs::exists(EGL::installerCache()));

    server.serve("/epic.msi", launcherMSI);
    lines.clear();
    EGL::install(runtime, {}, onLine, settings);
    EXPECT_TRUE(EGL::isInstalled(bottle));
    EXPECT_TRUE(EGL::isWineMonoInstalled(bottle));
    EXPECT_TRUE(EGL::isOnlineServicesInstalled(bottle));
    EXPECT_TRUE(fs::exists(EGL::installedUpdaterExecutable(bottle)->parent_path() / "updater-service-registered"));
    // The registration as Wine saved it: the next start reads it instead of asking the updater.
    EXPECT_EQ(EGL::registeredUpdaterService(bottle, *EGL::installedUpdaterExecutable(bottle)), std::optional<bool>(true));
    EXPECT_EQ(lines.back(), "==> Epic Games Launcher installed in the Epic bottle");

    // Start with diagnostics on the WineD3D stack (no DXMT component in this support folder), then stop.
    const fs::path ini = EGL::engineBaseConfigCandidates(bottle).front();
    fs::create_directories(ini.parent_path());
    std::ofstream(ini) << "[ConsoleVariables]\r\nr.CEFGPUAcceleration=1\r\n";
    ::setenv("HALVORN_EPIC_DIAGNOSTIC", "1", 1);
    ::setenv("HALVORN_EPIC_DIAGNOSTIC_GRAPHICS", "wined3d", 1);
    EGL::LaunchOptions options;
    options.allowDiagnostics = true;
    options.onLine = onLine;
    std::optional<RunningProcess> launcher;
    try {
        launcher = EGL::launch(runtime, bottle, options, settings);
    } catch (const std::exception& error) {
        ADD_FAILURE() << "launch: " << error.what();
    }
    ::unsetenv("HALVORN_EPIC_DIAGNOSTIC");
    ::unsetenv("HALVORN_EPIC_DIAGNOSTIC_GRAPHICS");
    const fs::path log = bottle.driveC() / "epic-launcher-log.txt";
    if (launcher) {
        EXPECT_TRUE(waitFor([&] { return fs::exists(log) && slurp(log).find("DXVK_LOG_LEVEL") != std::string::npos; }, 60))
            << "the launcher did not start";
        const std::string record = slurp(log);
        EXPECT_NE(record.find("-SkipBuildPatchPrereq -nocefaccelpaint -cefdebug=9222"), std::string::npos) << record;
        EXPECT_NE(record.find("WINEDEBUG=+seh,+loaddll,+module"), std::string::npos) << record;
        EXPECT_NE(record.find("DXVK_LOG_LEVEL=debug"), std::string::npos) << record;
        EXPECT_NE(record.find("mscoree=b"), std::string::npos) << record;
        EXPECT_EQ(slurp(ini), "[ConsoleVariables]\r\nr.CEFGPUAcceleration=0\r\n");

        // What Wine's taskkill makes of shutdown's command, for the record (Debian's Wine refuses
        // /T as an unknown option). shutdown does not rely on it: the bottle's wineserver is
        // stopped right after it.
        const auto taskkill = WineProcess(runtime, bottle)
                                  .run({"taskkill.exe", "/IM", "EpicGamesLauncher.exe", "/T"}, {.timeoutSeconds = 30});
        std::cout << "[ taskkill exit " << taskkill.exitCode << ", launcher "
                  << (launcher->waitFor(10) ? "ended" : "still running") << ": " << taskkill.output << " ]\n";
    }
    EGL::shutdown(runtime, bottle, onLine);
    if (launcher) {
        EXPECT_TRUE(launcher->waitFor(30).has_value()) << "the launcher still runs after shutdown";
    }
    EXPECT_TRUE(std::find(lines.begin(), lines.end(), "==> Shutting down Epic Games Launcher") != lines.end());
}

// The launcher laid down directly (no installer), its services in place, the DXMT component
// installed and a Wine whose loader claims DXMT routing: a diagnostic start on DXMT with the
// accelerated browser and DXMT's logs, as the launcher sees it.
TEST(EpicGamesLauncherWineTests, DiagnosticStartOnDXMT) {
    if (!DebianWineRuntime::available() || !fs::exists(standin()))
        GTEST_SKIP() << "Wine or the Epic stand-in is missing";
    const EpicWineBottle epic("epic-dxmt-wine");
    const Bottle& bottle = epic.bottle;
    const WineRuntime runtime = debianWineWithDXMTLoader(epic.support / "runtime");
    const DXMTComponentFixture dxmt;

    const fs::path binaries = bottle.driveC() / "Program Files/Epic Games/Launcher/Portal/Binaries/Win64";
    fs::create_directories(binaries);
    for (const char* name : {"EpicGamesLauncher.exe", "EpicGamesUpdater.exe"}) fs::copy_file(standin(), binaries / name);
    std::ofstream(binaries / "updater-service-registered") << "";
    const fs::path services = EGL::onlineServicesDirectory(bottle);
    for (const char* file : {"EpicOnlineServicesUserHelper.exe", "service/EpicOnlineServicesHost.exe", ".egstore/service.manifest"}) {
        fs::create_directories((services / file).parent_path());
        std::ofstream(services / file) << "";
    }
    const fs::path ini = EGL::engineBaseConfigCandidates(bottle).front();
    fs::create_directories(ini.parent_path());
    std::ofstream(ini) << "[ConsoleVariables]\r\nr.CEFGPUAcceleration=0\r\n";

    const std::map<std::string, std::string> diagnostics{{"HALVORN_EPIC_DIAGNOSTIC", "1"},
                                                         {"HALVORN_EPIC_DIAGNOSTIC_CEF", "accelerated"},
                                                         {"HALVORN_EPIC_DIAGNOSTIC_DXMT_SHARED", "1"},
                                                         {"HALVORN_EPIC_DIAGNOSTIC_DXMT_LOG", "1"}};
    for (const auto& [name, value] : diagnostics) ::setenv(name.c_str(), value.c_str(), 1);
    std::vector<std::string> lines;
    EGL::LaunchOptions options;
    options.allowDiagnostics = true;
    options.onLine = [&lines](const std::string& line) {
        if (line.starts_with("==> ")) lines.push_back(line);
    };
    std::optional<RunningProcess> launcher;
    try {
        launcher = EGL::launch(runtime, bottle, options, {});
    } catch (const std::exception& error) {
        ADD_FAILURE() << "launch: " << error.what();
    }
    for (const auto& [name, value] : diagnostics) ::unsetenv(name.c_str());

    const fs::path log = bottle.driveC() / "epic-launcher-log.txt";
    if (launcher) {
        EXPECT_TRUE(waitFor([&] { return fs::exists(log) && slurp(log).find("DXVK_LOG_LEVEL") != std::string::npos; }, 60))
            << "the launcher did not start";
        const std::string record = slurp(log);
        const fs::path logs = KWPaths::logs() / "Epic-DXMT-Diagnostic";
        for (const std::string& expected :
             {std::string("-SkipBuildPatchPrereq -forcecefaccelpaint -cefdebug=9222\r\n"),
              "\r\nHALVORN_DXMT_DLL_PATH=" + dxmt.moduleRoot().string() + "\r\n",
              std::string("\r\nHALVORN_DXMT_EXES=EpicGamesLauncher.exe,EpicWebHelper.exe\r\n"),
              std::string("\r\nDXMT_LOG_LEVEL=debug\r\n"), "\r\nDXMT_LOG_PATH=" + logs.string() + "\r\n",
              std::string("\r\nWINEDEBUG=+seh,+loaddll,+module\r\n"), std::string("\r\nDXVK_LOG_LEVEL=debug\r\n"),
              std::string("mscoree=b"), std::string("d3d11=b"), std::string("dxgi=b")})
            EXPECT_NE(record.find(expected), std::string::npos) << expected << " not in:\n" << record;
        EXPECT_TRUE(fs::is_directory(logs));
        EXPECT_EQ(slurp(ini), "[ConsoleVariables]\r\nr.CEFGPUAcceleration=1\r\n");
        for (const auto& [relative, bytes] : dxmt.winemetalPlacements())
            EXPECT_EQ(fs::exists(bottle.prefix / relative) ? slurp(bottle.prefix / relative) : "(missing)", bytes)
                << relative;
        EXPECT_EQ(lines, (std::vector<std::string>{"==> Configured Epic's embedded browser for accelerated rendering",
                                                   "==> Preparing Epic's dxmt launcher route",
                                                   "==> Starting Epic Games Launcher",
                                                   "==> Writing isolated DXMT diagnostics to " + logs.string()}));
    }
    EGL::shutdown(runtime, bottle);
    if (launcher) {
        EXPECT_TRUE(launcher->waitFor(30).has_value()) << "the launcher still runs after shutdown";
    }

    // Again, the route in place and the registry still silent: the updater is asked, and the
    // launcher starts in the Wine session that asked it instead of a cold one after its end.
    ASSERT_NE(EGL::registeredUpdaterService(bottle, binaries / "EpicGamesUpdater.exe"), std::optional<bool>(true));
    fs::remove(log);
    std::optional<LauncherUninstallActivity::SessionIdentity> asked;
    options.onLine = [&](const std::string& line) {
        if (line == "==> Starting Epic Games Launcher") asked = LauncherUninstallActivity::wineSession(bottle, runtime);
    };
    for (const auto& [name, value] : diagnostics) ::setenv(name.c_str(), value.c_str(), 1);
    std::optional<RunningProcess> again;
    try {
        again = EGL::launch(runtime, bottle, options, {});
    } catch (const std::exception& error) {
        ADD_FAILURE() << "launch: " << error.what();
    }
    for (const auto& [name, value] : diagnostics) ::unsetenv(name.c_str());
    const ProgramEnd end(bottle.prefix, again);
    if (again) {
        EXPECT_TRUE(waitFor([&] { return fs::exists(log) && slurp(log).find("DXVK_LOG_LEVEL") != std::string::npos; }, 60))
            << "the launcher did not start";
        // The start did not wait for the updater's session to end. Whether the launcher then joins
        // that session is the machine's: Wine ends an idle session a few seconds after its last
        // program, and on a loaded machine the launcher may connect later than that.
        EXPECT_TRUE(asked.has_value()) << "the updater's session had ended before the launcher started";
    }
}

} // namespace
} // namespace kw::test
