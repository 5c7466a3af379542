// Epic's installation and services against a scripted wine: msiexec lays down the launcher's files
// when told to, the updater answers queryinstallation after install ran, the Epic Online Services
// installer writes its three files. The installer package is the signed wixl stand-in, served
// locally; Wine Mono is a small compound file under a pinned digest.

#include "Publishers/EpicGamesLauncher.hpp"

#include "Foundation/DownloadError.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/SHA256.hpp"
#include "Launchers/LauncherLibraryDiscovery.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/DXMTFixtures.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/LauncherStandin.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <tuple>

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

// Gives each test its own support folder, scripted wine and local server, plus install settings
// that point at them. Member order matters: the transport is made from the server, so it has to be
// declared after it, and is destroyed before it. Tests change settings, the served files or the
// switches between calls, and install() picks up the current state each time.
class EpicInstallTest : public ::testing::Test {
protected:
    TempSupportRoot support{"epic-install"};
    FakeWineRuntime wine;
    HttpsServer server;
    ScopedSharedTransport transport{server.transport()};
    EGL::InstallSettings settings;
    std::vector<std::string> lines;
    // Counted by the callbacks set in SetUp, which stand in for the real preparation steps, so a
    // test can tell whether install() or launch() reached them.
    int vcRedistCalls = 0, graphicsCalls = 0;
    std::string mono;

    // Builds things in the order install() needs them: the scripted wine with its switch folder,
    // an Epic bottle that looks initialised, the served packages, and the settings naming them.
    void SetUp() override {
        if (!LauncherStandin::available()) GTEST_SKIP() << "the launcher stand-in or wixl is missing";
        std::string script = FakeWineRuntime::scriptText("wine", wine.root() / "state");
        // The added cases go in front of the script's last answer lookup. They need $S to be set
        // by then, and a case that exits keeps the lookup from running. If the marker text were
        // gone, rfind would return npos and insert would throw.
        script.insert(script.rfind("A=\"$S/answers/$P\""), behaviour);
        const fs::path winePath = wine.binDirectory() / "wine";
        std::ofstream(winePath, std::ios::trunc) << script;
        // Without this folder enable() would fail silently, because the stream it opens is not
        // checked.
        fs::create_directories(state());

        const Bottle epic = EGL::bottle();
        fs::create_directories(epic.driveC());
        // Just the header, with no service recorded, so the saved registry cannot vouch for the
        // updater and the updater itself has to be asked.
        std::ofstream(epic.prefix / "system.reg") << "WINE REGISTRY Version 2\n";

        server.serve("/installer.msi", LauncherStandin::installer(LauncherKind::epic));
        // 8 + 4096 bytes make 4104, above the minimum of 1024 set below. The digest is taken from
        // the same string, so the package passes until a test changes the digest.
        mono = std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + std::string(4096, 'm');
        server.serve("/wine-mono-10.4.1-x86.msi", mono);
        settings.installerURL = server.url("/installer.msi");
        settings.wineMonoURL = server.url("/wine-mono-10.4.1-x86.msi");
        settings.wineMonoSHA256 = sha256::hex(mono);
        settings.wineMonoMinimumBytes = 1024;
        settings.trustedRoot = CodeSigningRoot::shared().root();
        settings.signerOrganization = "Epic Games Inc.";
        // Both callbacks capture this fixture and only count; the bottle is left unchanged by
        // them.
        settings.installVCRedist = [this](const WineRuntime&, const Bottle&, const EGL::LineHandler&) { ++vcRedistCalls; };
        settings.prepareGraphics = [this](const WineRuntime&, const Bottle&, const CancellationCheck&,
                                          const EGL::LineHandler&) { ++graphicsCalls; };
    }

    fs::path state() const { return wine.root() / "state/behaviour"; }
    // An empty file is enough, since the script tests whether the switch exists and does not read
    // it.
    void enable(const std::string& name) const { std::ofstream(state() / name) << ""; }
    Bottle install() {
        return EGL::install(wine.runtime(), {}, [this](const std::string& line) { lines.push_back(line); }, settings);
    }
    // Reduces each wine call to the program's file name and its first argument, such as
    // "EpicGamesUpdater.exe queryinstallation". Calls of wineserver are not included; tests that
    // care about them look them up themselves.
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
    // The first query exits with 1, install leaves the "updater-registered" switch behind, and the
    // second query then exits with 0. The second msiexec is Wine Mono, which has to be in place
    // before the Online Services installer runs.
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
    // The path of the program is taken from the call itself, so this pins the arguments behind it
    // and their order.
    EXPECT_EQ(eos.arguments, (std::vector<std::string>{eos.arguments[0], "/upgrade", "productid=EpicGamesLauncher",
                                                       "minversion=5.3.0", "/quiet", "/force"}));

    // Everything in place: no download, no msiexec, no registration.
    wine.clearCalls();
    lines.clear();
    install();
    // One query remains because the scripted updater does not write its service into system.reg,
    // so the saved registry still cannot answer.
    EXPECT_EQ(programs(), std::vector<std::string>{"EpicGamesUpdater.exe queryinstallation"});
    EXPECT_EQ(lines.back(), "==> Epic Games Launcher is already installed");
    // The count runs over both installs: the second one must not fetch the package again.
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

// A download refused on the way in is told as the launcher workspace tells it, and names the
// installer, never the file it was staged in.
TEST_F(EpicInstallTest, RefusalsNameTheInstallerInTheWorkspacesWords) {
    // Built once and kept, because later rows replace what the server hands out and the last row
    // needs the good package back.
    const std::string signedByEpic = LauncherStandin::installer(LauncherKind::epic);
    server.redirect("/insecure.msi", "http://127.0.0.1:" + std::to_string(server.port()) + "/installer.msi");
    struct Row {
        std::string name;
        std::function<void()> arrange;
        std::string text;
    };
    // The rows run in order on one fixture and build on each other. The second restores the
    // address that the first changed, the third keeps it, and the fourth serves the good installer
    // again and lets msiexec succeed, so that install() gets as far as Wine Mono.
    const std::vector<Row> rows{
        {"redirect to http", [&] { settings.installerURL = server.url("/insecure.msi"); },
         "Download of insecure.msi failed: The publisher redirected to an insecure download. The installer was not "
         "opened."},
        {"another signer",
         [&] {
             settings.installerURL = server.url("/installer.msi");
             server.serve("/installer.msi", LauncherStandin::installer(LauncherKind::epic, {.organization = "Someone Else"}));
         },
         "EpicGamesLauncherInstaller.msi is not a valid Windows installer: it is not signed by Epic Games Inc."},
        {"unsigned", [&] { server.serve("/installer.msi", LauncherStandin::installer(LauncherKind::epic, {.sign = false})); },
         "EpicGamesLauncherInstaller.msi is not a valid Windows installer: it does not carry a valid signature from the "
         "expected publisher"},
        {"Wine Mono under another digest",
         [&] {
             server.serve("/installer.msi", signedByEpic);
             enable("msi-installs");
             settings.wineMonoSHA256 = std::string(64, '0');
         },
         "wine-mono-10.4.1-x86.msi is not a valid Windows installer: SHA-256 mismatch (expected " + std::string(64, '0') +
             ", got " + sha256::hex(mono) + ")"},
    };
    for (const auto& row : rows) {
        row.arrange();
        try {
            install();
            ADD_FAILURE() << row.name << ": accepted";
        } catch (const DownloadError& error) {
            EXPECT_EQ(std::string(error.what()), row.text) << row.name;
        }
        // Downloads are staged under names that begin with a dot, so such a name left in the
        // folder means that a refused file was not cleaned up.
        for (const auto& entry : fs::directory_iterator(KWPaths::downloads()))
            EXPECT_NE(entry.path().filename().string().front(), '.') << row.name << ": " << entry.path();
    }
}

TEST_F(EpicInstallTest, AnMSIThatInstallsNothingIsReportedAndForgotten) {
    try {
        // No switch is enabled, so msiexec exits with 0 without laying down a file. Success is
        // judged by the launcher's executable and not by the exit code.
        install();
        ADD_FAILURE() << "no error";
    } catch (const EpicGamesLauncherError& error) {
        EXPECT_STREQ(error.what(), "Epic Games Launcher installation failed: launcher executable is missing after "
                                   "msiexec exit 0; the cached MSI was discarded");
    }
    // Keeping the package would make the next attempt repeat the same empty installation; without
    // it the next one starts from a new download.
    EXPECT_FALSE(fs::exists(EGL::installerCache()));
}

TEST_F(EpicInstallTest, ServiceFailures) {
    enable("msi-installs");
    // The scripted updater then exits its install call with 5, the number expected in the error's
    // detail.
    enable("updater-refuses");
    try {
        install();
        ADD_FAILURE() << "no error";
    } catch (const EpicGamesLauncherError& error) {
        EXPECT_EQ(error.detail(), "Epic updater service registration exited with code 5");
    }
    // The launcher's files are still there from the first attempt, so with the switch gone the
    // second one passes registration and reaches Wine Mono.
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
    // These are the same three files the scripted Online Services installer writes. With all of
    // them present the installer is not needed, and neither is Wine Mono, whose address was
    // cleared and whose digest is still the wrong one.
    for (const char* file : {"EpicOnlineServicesUserHelper.exe", "service/EpicOnlineServicesHost.exe", ".egstore/service.manifest"}) {
        fs::create_directories((eos / file).parent_path());
        std::ofstream(eos / file) << "";
    }
    EXPECT_NO_THROW(install());
    EXPECT_FALSE(EGL::isWineMonoInstalled(EGL::bottle()));
}

// A service the saved registry records is taken from it without a Wine session; when the file
// cannot answer, or does not name the service, the updater is asked as before.
TEST_F(EpicInstallTest, TheSavedRegistryAnswersARegisteredUpdaterWithoutWine) {
    const Bottle bottle = EGL::bottle();
    const fs::path updater = EGL::updaterExecutableCandidates(bottle).front();
    fs::create_directories(updater.parent_path());
    std::ofstream(updater) << "";
    // If the updater has to be asked, it answers yes at once, so falling back shows up as exactly
    // one query without an install call.
    enable("updater-registered");
    const fs::path registry = bottle.prefix / "system.reg";
    // The file must contain doubled backslashes, as registry text escapes them, and each of those
    // is doubled once more in the literal.
    const std::string windowsPath = "C:\\\\Program Files\\\\Epic Games\\\\Launcher\\\\Portal\\\\Binaries\\\\Win64\\\\"
                                    "EpicGamesUpdater.exe";
    const std::string registered = "WINE REGISTRY Version 2\n\n[System\\\\ControlSet001\\\\Services\\\\EpicGamesUpdater] 1\n"
                                   "\"ImagePath\"=str(2):\"\\\"" + windowsPath + "\\\"\"\n";
    // Ties the path written out above to the candidate that the code under test looks for. Should
    // the candidate list change, this fails first, before the registry cases mislead.
    ASSERT_EQ(fs::relative(updater, bottle.driveC()).generic_string(),
              "Program Files/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesUpdater.exe");
    // Clears the record before each call, so the result lists what this one check asked of wine.
    const auto ensure = [&] {
        wine.clearCalls();
        EGL::ensureUpdaterService(wine.runtime(), bottle, {}, {});
        return programs();
    };
    std::ofstream(registry, std::ios::trunc) << registered;
    EXPECT_EQ(ensure(), std::vector<std::string>{});
    EXPECT_TRUE(wine.calls("wineserver").empty()) << "no session to wait for";

    const std::vector<std::string> asked{"EpicGamesUpdater.exe queryinstallation"};
    // Apart from the first two, these cases start from text that would answer the question, so
    // falling back is due to the damaged form. The header line is 23 characters plus a newline, so
    // substr(24) removes exactly that line and leaves the service entry whole.
    const std::vector<std::pair<std::string, std::function<void()>>> cannotAnswer{
        {"not registered", [&] { std::ofstream(registry, std::ios::trunc) << "WINE REGISTRY Version 2\n"; }},
        {"missing", [&] { fs::remove(registry); }},
        {"not Wine's registry", [&] { std::ofstream(registry, std::ios::trunc) << registered.substr(24); }},
        {"not UTF-8", [&] { std::ofstream(registry, std::ios::trunc) << registered << "\"X\"=\"\xff\xfe\"\n"; }},
        {"oversized",
         [&] {
             // The service entry stays at the front of the file; resizing only appends zero bytes
             // until the file is one byte over the limit.
             std::ofstream(registry, std::ios::trunc) << registered;
             fs::resize_file(registry, LauncherLibraryDiscovery::registryFileLimitBytes + 1);
         }},
        {"a link to a registered copy",
         [&] {
             // The copy has the right contents, so the link itself is the reason it is not
             // accepted.
             const fs::path copy = bottle.prefix / "copy.reg";
             std::ofstream(copy) << registered;
             fs::remove(registry);
             fs::create_symlink(copy, registry);
         }},
        {"a folder", [&] { fs::create_directory(registry); }},
    };
    for (const auto& [name, arrange] : cannotAnswer) {
        // Each case starts without the file. For the link, this removes the link and not its
        // target.
        fs::remove(registry);
        arrange();
        EXPECT_EQ(ensure(), asked) << name;
    }
    // Not registered anywhere: the updater registers its service and is asked again, as before.
    fs::remove_all(registry);
    std::ofstream(registry) << "WINE REGISTRY Version 2\n";
    // Without the switch the first query exits with 1, install sets it again, and the second query
    // confirms the registration.
    fs::remove(state() / "updater-registered");
    EXPECT_EQ(ensure(), (std::vector<std::string>{"EpicGamesUpdater.exe queryinstallation", "EpicGamesUpdater.exe install",
                                                  "EpicGamesUpdater.exe queryinstallation"}));
}

// Sets variables of this process for the guard's lifetime.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(std::map<std::string, std::string> values) : values_(std::move(values)) {
        for (const auto& [name, value] : values_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    ~ScopedEnvironment() {
        // The names are unset, not put back to an earlier value, so after the guard they are
        // absent even if they were set before it.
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
    // Starts with acceleration on, so that switching to software rendering has to change the file
    // and is reported.
    std::ofstream(ini) << "[ConsoleVariables]\nr.CEFGPUAcceleration=1\n";
    wine.clearCalls();
    graphicsCalls = 0;

    {
        // The stack is recognised whatever its case. Accelerated mode is asked for too, but on
        // WineD3D the browser still ends up configured for software rendering, as the line checked
        // below shows.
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
    // The launcher is the last program handed to wine, after any question to the updater, hence
    // back().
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
    // The callback was reached once before the throw: the graphics step was tried, and the
    // component was still missing after it.
    EXPECT_EQ(graphicsCalls, 1);

    wine.clearCalls();
    EGL::shutdown(wine.runtime(), bottle);
    const auto server = wine.calls("wineserver");
    // Has to stop the test on failure because entries 0 and 1 are read next. The order counts:
    // first the request to end the server, then the wait until it is gone.
    ASSERT_GE(server.size(), 2u);
    EXPECT_EQ(server[0].arguments, std::vector<std::string>{"-k"});
    EXPECT_EQ(server[1].arguments, std::vector<std::string>{"--wait"});
}

// The launcher installed, its services in place and the DXMT component installed; the scripted wine
// claims DXMT routing. Each start records what Wine was asked to run.
class EpicDXMTStartTest : public EpicInstallTest {
protected:
    // Optional, because the component must not be installed while the members are built; SetUp
    // creates it after the launcher is in place.
    std::optional<DXMTComponentFixture> dxmt;
    Bottle bottle;
    fs::path ini;

    void SetUp() override {
        EpicInstallTest::SetUp();
        // The skip in the base class leaves only its own SetUp, so without this check the rest
        // would run with no installer to serve.
        if (IsSkipped()) return;
        enable("msi-installs");
        enable("mono-installs");
        // Runs while prepareGraphics is still the counting callback, so the component is not
        // needed yet. The calls and lines it leaves behind are cleared at the end of SetUp.
        bottle = install();
        for (const char* folder : {"windows/system32", "windows/syswow64"}) fs::create_directories(bottle.driveC() / folder);
        ini = EGL::engineBaseConfigCandidates(bottle).front();
        fs::create_directories(ini.parent_path());
        std::ofstream(ini) << "[ConsoleVariables]\nr.CEFGPUAcceleration=1\n";
        giveDXMTLoader(wine);
        dxmt.emplace();
        settings.prepareGraphics = {}; // the real one: the component is already installed
        wine.clearCalls();
        lines.clear();
    }

    // All the diagnostic variables that start() clears first. A new one has to be added here, or a
    // value from the surrounding shell could slip into a test.
    static const std::vector<std::string>& family() {
        static const std::vector<std::string> names{
            "HALVORN_EPIC_DIAGNOSTIC",         "HALVORN_EPIC_DIAGNOSTIC_GRAPHICS", "HALVORN_EPIC_DIAGNOSTIC_DXMT_SHARED",
            "HALVORN_EPIC_DIAGNOSTIC_CEF",     "HALVORN_EPIC_DIAGNOSTIC_CEF_GPU",  "HALVORN_EPIC_DIAGNOSTIC_DXMT_ROOT",
            "HALVORN_EPIC_DIAGNOSTIC_DXMT_LOG"};
        return names;
    }

    // Starts the launcher with exactly `variables` of the diagnostics family set; returns Wine's
    // call that started it.
    FakeWineRuntime::Call start(const std::map<std::string, std::string>& variables, bool allowDiagnostics = true,
                                const std::optional<std::string>& installRequest = std::nullopt) {
        for (const auto& name : family()) ::unsetenv(name.c_str());
        const ScopedEnvironment environment(variables);
        wine.clearCalls();
        lines.clear();
        EGL::LaunchOptions options;
        options.onLine = [this](const std::string& line) { lines.push_back(line); };
        options.allowDiagnostics = allowDiagnostics;
        options.installRequest = installRequest;
        // Waits for the process to end, so that its call has been recorded before the calls are
        // read.
        EGL::launch(wine.runtime(), bottle, options, settings).wait();
        const auto calls = wine.calls("wine");
        // back() on an empty vector is undefined, so a start that did not reach wine is turned
        // into an error with a clear text.
        if (calls.empty()) throw std::runtime_error("Wine was never asked to start anything");
        return calls.back();
    }

    std::vector<std::string> launcherArguments(std::vector<std::string> flags) const {
        flags.insert(flags.begin(), EGL::installedExecutable(bottle)->string());
        return flags;
    }
    static std::string value(const FakeWineRuntime::Call& call, const std::string& name) {
        const auto found = call.environment.find(name);
        // The marker keeps an absent variable apart from one that is set to an empty string.
        return found == call.environment.end() ? "(unset)" : found->second;
    }
    // The first folder of the loader's library path.
    static std::string firstLibraryFolder(const FakeWineRuntime::Call& call) {
        const std::string paths = value(call, "DYLD_FALLBACK_LIBRARY_PATH");
        // "/a:/b" gives "/a". Without a colon, find returns npos and the whole text comes back.
        return paths.substr(0, paths.find(':'));
    }
    // Reads from the bottle the same files the fixture lists and returns them in the same shape,
    // so the two maps can be compared directly. A missing file gets a marker instead of dropping
    // out, which shows in the difference.
    std::map<std::string, std::string> winemetal() const {
        std::map<std::string, std::string> placed;
        for (const auto& [relative, bytes] : dxmt->winemetalPlacements())
            placed[relative] = fs::exists(bottle.prefix / relative) ? slurp(bottle.prefix / relative) : "(missing)";
        return placed;
    }
};

// The process defaults, "mscoree=b" and the seven Direct3D modules as builtin.
constexpr char dxmtOverrides[] =
    "mshtml=;bcrypt=b;ncrypt=b;mscoree=b;d3d10core=b;d3d11=b;d3d12=b;d3d12core=b;d3d8=b;d3d9=b;dxgi=b";

TEST_F(EpicDXMTStartTest, WithoutDiagnosticsTheLauncherRunsOnDXMTInSoftware) {
    // Diagnostics are allowed but no variable is set, so permission alone must change nothing.
    const auto first = start({}, true, "com.epicgames.launcher://store");
    EXPECT_EQ(first.arguments, launcherArguments({"-SkipBuildPatchPrereq", "-nocefaccelpaint",
                                                  "com.epicgames.launcher://store"}));
    EXPECT_EQ(value(first, "HALVORN_DXMT_DLL_PATH"), dxmt->moduleRoot().string());
    EXPECT_EQ(value(first, "HALVORN_DXMT_EXES"), "EpicGamesLauncher.exe");
    EXPECT_EQ(firstLibraryFolder(first), fs::canonical(dxmt->unixLibraries()).string());
    EXPECT_EQ(value(first, "WINEDLLOVERRIDES"), dxmtOverrides);
    EXPECT_EQ(value(first, "WINEDEBUG"), "-all");
    for (const char* quiet : {"DXVK_LOG_LEVEL", "DXMT_LOG_LEVEL", "DXMT_LOG_PATH"})
        EXPECT_EQ(value(first, quiet), "(unset)") << quiet;
    EXPECT_EQ(first.workingDirectory, EGL::installedExecutable(bottle)->parent_path().string());
    // SetUp wrote 1, so this start had to change the value, which is why the "Configured" line
    // appears in the list below.
    EXPECT_EQ(slurp(ini), "[ConsoleVariables]\nr.CEFGPUAcceleration=0\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"==> Configured Epic's embedded browser for software rendering",
                                               "==> Preparing Epic's dxmt launcher route",
                                               "==> Starting Epic Games Launcher"}));
    EXPECT_EQ(winemetal(), dxmt->winemetalPlacements()) << "the route puts DXMT's winemetal.dll in the bottle";

    // Everything in place: nothing is configured or prepared again, and the start is the same.
    const auto again = start({});
    EXPECT_EQ(lines, std::vector<std::string>{"==> Starting Epic Games Launcher"});
    EXPECT_EQ(again.arguments, launcherArguments({"-SkipBuildPatchPrereq", "-nocefaccelpaint"}));
    // The environment is the same although the first start carried an install request and this one
    // does not; the request shows up in the arguments alone.
    EXPECT_EQ(again.environment, first.environment);

    // The diagnostics family is read only when the caller allows it and the switch is exactly "1".
    const std::map<std::string, std::string> everything{
        {"HALVORN_EPIC_DIAGNOSTIC", "1"},          {"HALVORN_EPIC_DIAGNOSTIC_GRAPHICS", "wined3d"},
        {"HALVORN_EPIC_DIAGNOSTIC_DXMT_SHARED", "1"}, {"HALVORN_EPIC_DIAGNOSTIC_CEF", "accelerated"},
        {"HALVORN_EPIC_DIAGNOSTIC_CEF_GPU", "in-process"}, {"HALVORN_EPIC_DIAGNOSTIC_DXMT_LOG", "1"}};
    auto notQuite = everything;
    notQuite["HALVORN_EPIC_DIAGNOSTIC"] = "true";
    for (const auto& [name, variables, allowed] : std::vector<std::tuple<std::string, std::map<std::string, std::string>, bool>>{
             {"switch not exactly 1", notQuite, true}, {"caller does not allow them", everything, false}}) {
        const auto call = start(variables, allowed);
        EXPECT_EQ(call.arguments, again.arguments) << name;
        EXPECT_EQ(call.environment, first.environment) << name;
        EXPECT_EQ(slurp(ini), "[ConsoleVariables]\nr.CEFGPUAcceleration=0\n") << name;
    }
    EXPECT_FALSE(fs::exists(KWPaths::logs() / "Epic-DXMT-Diagnostic"));
}

// When the updater has to be asked, the launcher starts in the same Wine session: nothing waits for
// it to end unless an installer of the online services runs or the route must be prepared in an
// idle bottle. A caller of the service check alone still gets the bottle back idle.
TEST_F(EpicDXMTStartTest, TheLauncherStartsInTheSessionThatAskedTheUpdater) {
    // Keeps the order across programs. A wine call is named after the program it runs, other calls
    // after themselves, so wineserver with "--wait" becomes "wineserver --wait" and can be
    // compared with the rest.
    const auto sequence = [this] {
        std::vector<std::string> out;
        for (auto call : wine.calls()) {
            if (call.program != "wine") call.arguments.insert(call.arguments.begin(), call.program);
            out.push_back(fs::path(call.arguments[0]).filename().string() +
                          (call.arguments.size() > 1 ? " " + call.arguments[1] : ""));
        }
        return out;
    };
    const std::string query = "EpicGamesUpdater.exe queryinstallation", wait = "wineserver --wait",
                      launcher = "EpicGamesLauncher.exe -SkipBuildPatchPrereq";
    const fs::path registry = bottle.prefix / "system.reg";
    const std::string registered =
        "WINE REGISTRY Version 2\n\n[System\\\\ControlSet001\\\\Services\\\\EpicGamesUpdater] 1\n"
        "\"ImagePath\"=str(2):\"\\\"C:\\\\Program Files\\\\Epic Games\\\\Launcher\\\\Portal\\\\Binaries\\\\Win64\\\\"
        "EpicGamesUpdater.exe\\\"\"\n";
    // One of the files the route places in the bottle; deleting it later makes the route count as
    // unprepared.
    const fs::path routeFile = bottle.prefix / dxmt->winemetalPlacements().begin()->first;
    struct Row {
        std::string name;
        std::function<void()> arrange;
        std::vector<std::string> calls;
    };
    // The rows run in order on one bottle and each starts from what the last one left. The first
    // start prepares the route and so has to wait for the session to end, while the second finds
    // it prepared and does not. Registering the service needs no wait either, but the Online
    // Services installer has one on each side. In the last row the saved registry answers, so the
    // launcher is the first program to run.
    const std::vector<Row> rows{
        {"route to prepare", [] {}, {query, wait, launcher}},
        {"route prepared", [] {}, {query, launcher}},
        {"service not registered",
         [&] { fs::remove(state() / "updater-registered"); },
         {query, "EpicGamesUpdater.exe install", query, launcher}},
        {"online services to install",
         [&] { fs::remove(EGL::onlineServicesDirectory(bottle) / ".egstore/service.manifest"); },
         {query, wait, "EpicOnlineServicesInstaller.exe /upgrade", wait, launcher}},
        {"route gone again", [&] { fs::remove(routeFile); }, {query, wait, launcher}},
        {"registry says registered", [&] { std::ofstream(registry, std::ios::trunc) << registered; }, {launcher}},
    };
    for (const auto& row : rows) {
        row.arrange();
        start({});
        EXPECT_EQ(sequence(), row.calls) << row.name;
    }
    EXPECT_TRUE(saw("==> Starting Epic Games Launcher"));

    // The last row left the service recorded in the file. Back to the header alone, the updater
    // has to be asked again, and this time the wait after it must follow.
    std::ofstream(registry, std::ios::trunc) << "WINE REGISTRY Version 2\n";
    wine.clearCalls();
    EGL::ensureUpdaterService(wine.runtime(), bottle, {}, {});
    EXPECT_EQ(sequence(), (std::vector<std::string>{query, wait}));
}

TEST_F(EpicDXMTStartTest, DiagnosticBrowserModesOnDXMT) {
    struct Row {
        std::map<std::string, std::string> variables; // besides HALVORN_EPIC_DIAGNOSTIC=1
        std::vector<std::string> flags;
        std::string routed;
        char acceleration; // the configuration's r.CEFGPUAcceleration
    };
    // The browser's helper is routed in one combination only: accelerated, with shared textures
    // and its own GPU process. With the GPU work in the launcher's process the launcher alone is
    // routed.
    const std::string launcher = "EpicGamesLauncher.exe", both = "EpicGamesLauncher.exe,EpicWebHelper.exe";
    // Mode and GPU values are matched whatever their case, but the shared-texture switch must be
    // exactly "1". Accelerated mode without that switch falls back to software rendering and not
    // to gpu-bitmap.
    const Row rows[] = {
        {{}, {"-SkipBuildPatchPrereq", "-nocefaccelpaint", "-cefdebug=9222"}, launcher, '0'},
        {{{"HALVORN_EPIC_DIAGNOSTIC_CEF", "gpu-bitmap"}},
         {"-SkipBuildPatchPrereq", "-nocefaccelpaint", "-cefdebug=9222"}, launcher, '1'},
        {{{"HALVORN_EPIC_DIAGNOSTIC_CEF", "accelerated"}},
         {"-SkipBuildPatchPrereq", "-nocefaccelpaint", "-cefdebug=9222"}, launcher, '0'}, // DXMT needs shared textures
        {{{"HALVORN_EPIC_DIAGNOSTIC_CEF", "accelerated"}, {"HALVORN_EPIC_DIAGNOSTIC_DXMT_SHARED", "1"}},
         {"-SkipBuildPatchPrereq", "-forcecefaccelpaint", "-cefdebug=9222"}, both, '1'},
        {{{"HALVORN_EPIC_DIAGNOSTIC_CEF", "gpu-bitmap"}, {"HALVORN_EPIC_DIAGNOSTIC_CEF_GPU", "IN-PROCESS"}},
         {"-SkipBuildPatchPrereq", "-nocefaccelpaint", "--in-process-gpu", "-cefdebug=9222"}, launcher, '1'},
        {{{"HALVORN_EPIC_DIAGNOSTIC_CEF", "Accelerated"}, {"HALVORN_EPIC_DIAGNOSTIC_DXMT_SHARED", "1"},
          {"HALVORN_EPIC_DIAGNOSTIC_CEF_GPU", "in-process"}},
         {"-SkipBuildPatchPrereq", "-forcecefaccelpaint", "--in-process-gpu", "-cefdebug=9222"}, launcher, '1'},
        {{{"HALVORN_EPIC_DIAGNOSTIC_CEF", "accelerated"}, {"HALVORN_EPIC_DIAGNOSTIC_DXMT_SHARED", "true"}},
         {"-SkipBuildPatchPrereq", "-nocefaccelpaint", "-cefdebug=9222"}, launcher, '0'},
        {{{"HALVORN_EPIC_DIAGNOSTIC_GRAPHICS", "vulkan"}, {"HALVORN_EPIC_DIAGNOSTIC_CEF", "gpu-bitmap"}},
         {"-SkipBuildPatchPrereq", "-nocefaccelpaint", "-cefdebug=9222"}, launcher, '1'}, // unknown stack: DXMT
        {{{"HALVORN_EPIC_DIAGNOSTIC_DXMT_LOG", "yes"}, {"HALVORN_EPIC_DIAGNOSTIC_DXMT_ROOT", ""}},
         {"-SkipBuildPatchPrereq", "-nocefaccelpaint", "-cefdebug=9222"}, launcher, '0'},
    };
    for (const auto& row : rows) {
        auto variables = row.variables;
        variables["HALVORN_EPIC_DIAGNOSTIC"] = "1";
        std::string label;
        for (const auto& [name, value] : row.variables) label += name + "=" + value + " ";
        // The rows share one configuration file, so each start begins with the value the row
        // before left behind. The fourth, fifth and sixth rows all want 1: the fourth changes the
        // file, the next two find it right and report nothing.
        const std::string iniBefore = slurp(ini);
        const auto call = start(variables);
        EXPECT_EQ(call.arguments, launcherArguments(row.flags)) << label;
        EXPECT_EQ(value(call, "HALVORN_DXMT_DLL_PATH"), dxmt->moduleRoot().string()) << label;
        EXPECT_EQ(value(call, "HALVORN_DXMT_EXES"), row.routed) << label;
        EXPECT_EQ(firstLibraryFolder(call), fs::canonical(dxmt->unixLibraries()).string()) << label;
        EXPECT_EQ(value(call, "WINEDLLOVERRIDES"), dxmtOverrides) << label;
        EXPECT_EQ(value(call, "WINEDEBUG"), "+seh,+loaddll,+module") << label;
        EXPECT_EQ(value(call, "DXVK_LOG_LEVEL"), "debug") << label;
        EXPECT_EQ(value(call, "DXMT_LOG_LEVEL"), "(unset)") << label;
        EXPECT_EQ(value(call, "DXMT_LOG_PATH"), "(unset)") << label;
        const std::string wanted = std::string("[ConsoleVariables]\nr.CEFGPUAcceleration=") + row.acceleration + "\n";
        EXPECT_EQ(slurp(ini), wanted) << label;
        // Works out the mode the report should name: the forcing flag means accelerated, otherwise
        // 1 in the file means gpu-bitmap and 0 software. The paint flag has to stay second in the
        // row's flags for this.
        const std::string mode = row.flags[1] == "-forcecefaccelpaint" ? "accelerated"
                                 : row.acceleration == '1'             ? "gpu-bitmap"
                                                                       : "software";
        const bool configured = std::find(lines.begin(), lines.end(), "==> Configured Epic's embedded browser for " +
                                                                          mode + " rendering") != lines.end();
        EXPECT_EQ(configured, iniBefore != wanted) << label << "reported only when the file changed";
    }
    // One row sets the log variable to "yes"; that does not count as on, so the folder must not
    // have been made.
    EXPECT_FALSE(fs::exists(KWPaths::logs() / "Epic-DXMT-Diagnostic"));
}

TEST_F(EpicDXMTStartTest, IsolatedDXMTBuildAndItsLogs) {
    TempDir builds("epic-dxmt-build");
    const fs::path build = writeIsolatedDXMTBuild(builds / "build");
    // The start is given this link, while the expected values use the resolved folder. This shows
    // that later changes to the link cannot affect paths already handed to Wine.
    fs::create_symlink(build, builds / "current");
    const fs::path logs = KWPaths::logs() / "Epic-DXMT-Diagnostic";

    const auto call = start({{"HALVORN_EPIC_DIAGNOSTIC", "1"},
                             {"HALVORN_EPIC_DIAGNOSTIC_DXMT_ROOT", (builds / "current").string()},
                             {"HALVORN_EPIC_DIAGNOSTIC_DXMT_LOG", "1"},
                             {"HALVORN_EPIC_DIAGNOSTIC_CEF", "accelerated"},
                             {"HALVORN_EPIC_DIAGNOSTIC_DXMT_SHARED", "1"}});
    const fs::path resolved = fs::canonical(build);
    EXPECT_EQ(value(call, "HALVORN_DXMT_DLL_PATH"), resolved.string()) << "the link is resolved";
    EXPECT_EQ(value(call, "HALVORN_DXMT_EXES"), "EpicGamesLauncher.exe,EpicWebHelper.exe");
    EXPECT_EQ(firstLibraryFolder(call), (resolved / "x86_64-unix").string());
    EXPECT_EQ(value(call, "DYLD_FALLBACK_LIBRARY_PATH").find(fs::canonical(dxmt->unixLibraries()).string()),
              std::string::npos)
        << "the installed component's libraries are not used beside the isolated build";
    EXPECT_EQ(value(call, "DXMT_LOG_LEVEL"), "debug");
    EXPECT_EQ(value(call, "DXMT_LOG_PATH"), logs.string());
    EXPECT_TRUE(fs::is_directory(logs));
    EXPECT_EQ(value(call, "WINEDEBUG"), "+seh,+loaddll,+module");
    EXPECT_EQ(call.arguments, launcherArguments({"-SkipBuildPatchPrereq", "-forcecefaccelpaint", "-cefdebug=9222"}));
    // The configuration already asks for acceleration: no "Configured" line.
    EXPECT_EQ(lines, (std::vector<std::string>{"==> Preparing Epic's dxmt launcher route",
                                               "==> Starting Epic Games Launcher",
                                               "==> Using isolated diagnostic DXMT build at " + resolved.string(),
                                               "==> Writing isolated DXMT diagnostics to " + logs.string()}));

    // An incomplete build stops the start before Wine runs; what was configured stays.
    const auto configured = slurp(ini);
    // Taken together with the configuration after the good start, as the state that each failed
    // start below has to leave untouched.
    const auto placed = winemetal();
    // Leaves out one required file at a time, so each of them is shown to be needed and not just
    // the folder as a whole.
    for (const auto& file : isolatedDXMTBuildFiles()) {
        const fs::path partial = writeIsolatedDXMTBuild(builds / ("without " + fs::path(file).filename().string()), {file});
        // launch() is called directly here and not through start(), so the clearing of the
        // diagnostic variables is repeated.
        for (const auto& name : family()) ::unsetenv(name.c_str());
        const ScopedEnvironment environment({{"HALVORN_EPIC_DIAGNOSTIC", "1"},
                                             {"HALVORN_EPIC_DIAGNOSTIC_DXMT_ROOT", partial.string()},
                                             {"HALVORN_EPIC_DIAGNOSTIC_CEF", "accelerated"},
                                             {"HALVORN_EPIC_DIAGNOSTIC_DXMT_SHARED", "1"}});
        wine.clearCalls();
        EGL::LaunchOptions options;
        options.allowDiagnostics = true;
        try {
            EGL::launch(wine.runtime(), bottle, options, settings);
            ADD_FAILURE() << "started without " << file;
        } catch (const EpicGamesLauncherError& error) {
            EXPECT_STREQ(error.what(), ("Epic Games Launcher installation failed: The diagnostic DXMT root is "
                                        "incomplete: " + fs::canonical(partial).string()).c_str());
        }
        // The service check comes before the build is examined, so its query is expected; what
        // must be absent is a call that starts the launcher.
        EXPECT_EQ(programs(), std::vector<std::string>{"EpicGamesUpdater.exe queryinstallation"}) << file;
        EXPECT_EQ(slurp(ini), configured) << file;
        EXPECT_EQ(winemetal(), placed) << file;
    }

    // A log folder that cannot be made stops the start before Wine runs.
    fs::remove_all(logs);
    // A plain file under the folder's name makes creating the folder fail whatever the permissions
    // are.
    std::ofstream(logs) << "a file where the folder goes";
    for (const auto& name : family()) ::unsetenv(name.c_str());
    {
        // The guard sits in its own block, so both variables are gone again before the WineD3D
        // start below.
        const ScopedEnvironment environment({{"HALVORN_EPIC_DIAGNOSTIC", "1"}, {"HALVORN_EPIC_DIAGNOSTIC_DXMT_LOG", "1"}});
        wine.clearCalls();
        EGL::LaunchOptions options;
        options.allowDiagnostics = true;
        try {
            EGL::launch(wine.runtime(), bottle, options, settings);
            ADD_FAILURE() << "started without its log folder";
        } catch (const FileError& error) {
            EXPECT_EQ(error.path(), logs);
            EXPECT_NE(std::string(error.what()).find("Could not create"), std::string::npos) << error.what();
        }
        EXPECT_EQ(programs(), std::vector<std::string>{"EpicGamesUpdater.exe queryinstallation"});
    }

    // On WineD3D the DXMT variables are without effect, an incomplete build included.
    const auto wined3d = start({{"HALVORN_EPIC_DIAGNOSTIC", "1"},
                                {"HALVORN_EPIC_DIAGNOSTIC_GRAPHICS", "WineD3D"},
                                {"HALVORN_EPIC_DIAGNOSTIC_DXMT_ROOT", (builds / "without dxgi.dll").string()},
                                {"HALVORN_EPIC_DIAGNOSTIC_DXMT_LOG", "1"}});
    for (const char* name : {"HALVORN_DXMT_DLL_PATH", "HALVORN_DXMT_EXES", "DXMT_LOG_LEVEL", "DXMT_LOG_PATH"})
        EXPECT_EQ(value(wined3d, name), "(unset)") << name;
    // The general diagnostics still apply on this stack; it is the DXMT settings alone that are
    // left out.
    EXPECT_EQ(value(wined3d, "WINEDEBUG"), "+seh,+loaddll,+module");
    EXPECT_EQ(value(wined3d, "DXVK_LOG_LEVEL"), "debug");
}

} // namespace
} // namespace kw::test
