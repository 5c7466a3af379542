// Launcher installation on Debian's Wine with the stand-in vendor installers served by the local
// HTTPS server under each kind's official address: the argument and environment rows read back
// from the stand-in's own log, exits 0, 3010 and 1, Epic's package through msiexec, a tampered
// installer that never runs, the free-space bound and a real first wineboot, stops during the
// download and the run, the record's stage after each, and a child SIGKILLed at every step
// boundary whose retry completes. Bottles other than the one booted are copies of the shared
// prefix, so only one prefix is made here.

#include "Launchers/LauncherInstallation.hpp"

#include "Bottles/BottleManager.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/SHA256.hpp"
#include "LauncherOperations/InstalledGameDiscovery.hpp"
#include "Launchers/LauncherFailureSentence.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include "Support/CodeSigningRoot.hpp"
#include "Support/DebianEngine.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/LauncherStandin.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/WinePrefix.hpp"
#include "Support/MissingTool.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::DebianEngine;
using test::LauncherStandin::installer;
using test::LauncherStandin::officialPath;

constexpr uint64_t fourGiB = 4'294'967'296;

class LauncherInstallationWineTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new test::HttpsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!test::DebianWineRuntime::available() || !test::LauncherStandin::available())
            KW_SKIP_FOR_MISSING_TOOL("Debian's wine64, wixl or the Windows fixtures are missing");
        services.transport = server().transport();
        for (const auto kind : {LauncherKind::epic, LauncherKind::rockstar, LauncherKind::steam, LauncherKind::gog,
                                LauncherKind::ubisoft, LauncherKind::ea, LauncherKind::battlenet}) {
            const std::string path = officialPath(kind);
            services.installerURLs[kind] = server().url(path);
        }
        services.trustedRoot = test::CodeSigningRoot::shared().root();
        services.freeDiskSpaceBytes = [](const fs::path&) { return std::optional<uint64_t>(fourGiB); };
        services.installVisualCpp = [this](const WineRuntime&, const Bottle&) { ++visualCppRuns; };
    }
    void TearDown() override {
        for (const auto& prefix : prefixes) test::WinePrefix::killServer(prefix);
    }

    test::HttpsServer& server() { return *server_; }
    // The route of the kind's official address (its query is not part of the route).
    void serve(LauncherKind kind, const std::string& bytes) {
        const std::string path = officialPath(kind);
        server().serve(path.substr(0, path.find('?')), bytes);
    }
    int hits(LauncherKind kind) {
        const std::string path = officialPath(kind);
        return server().hits(path.substr(0, path.find('?')));
    }

    // A new record; its bottle a copy of the shared prefix unless `fresh`.
    LauncherEntry add(LauncherKind kind, bool fresh = false) {
        const LauncherEntry entry = workspace.add(kind);
        const Bottle bottle = workspace.bottle(entry);
        prefixes.push_back(bottle.prefix);
        if (!fresh) {
            fs::create_directories(bottle.prefix.parent_path());
            test::WinePrefix::makePrivate(bottle.prefix, bottle.name);
        }
        return entry;
    }

    LauncherInstallation install(const LauncherEntry& entry, const std::optional<fs::path>& local = std::nullopt,
                                 const CancellationCheck& isCancelled = {}) {
        lines.clear();
        return LauncherInstaller::install(
            workspace, entry.id, local, isCancelled, [this](const auto& p) { downloads.push_back(p); },
            [this](const std::string& line) { lines.push_back(line); }, services);
    }

    std::string refusal(const LauncherEntry& entry, const std::optional<fs::path>& local = std::nullopt) {
        try {
            install(entry, local);
        } catch (const std::exception& error) {
            return error.what();
        }
        return "";
    }

    std::string standinLog(const LauncherEntry& entry) {
        const fs::path log = workspace.bottle(entry).driveC() / "standin-log.txt";
        return fs::exists(log) ? test::slurp(log) : std::string();
    }

    test::TempSupportRoot support{"launcher-install"};
    LauncherWorkspace workspace{LauncherWorkspace::Configuration{support.path(), {}, {}, std::nullopt,
                                                                 std::make_shared<DebianEngine>(), {}}};
    LauncherInstallServices services;
    std::vector<fs::path> prefixes;
    std::vector<std::string> lines;
    std::vector<std::optional<LauncherDownloadProgress>> downloads;
    int visualCppRuns = 0;
    static test::HttpsServer* server_;
};

test::HttpsServer* LauncherInstallationWineTest::server_ = nullptr;

TEST_F(LauncherInstallationWineTest, EveryExeKindFromItsOfficialAddress) {
    struct Row {
        LauncherKind kind;
        int exit;
        std::string argumentsEnd; // the end of the stand-in's command line
        std::string writecopy;
        std::string runLine;
        std::string executable;
    };
    const std::vector<Row> rows = {
        {LauncherKind::rockstar, 0, "setup.exe\" /s /f", "", "Installing Rockstar Games Launcher\u2026",
         "Program Files/Rockstar Games/Launcher/Launcher.exe"},
        {LauncherKind::gog, 3010, "setup.exe\"", "", "Installer opened. Complete its steps to finish installing GOG GALAXY.",
         "Program Files (x86)/GOG Galaxy/GalaxyClient.exe"},
        {LauncherKind::ubisoft, 1, "setup.exe\"", "", "Installer opened. Complete its steps to finish installing Ubisoft Connect.",
         "Program Files (x86)/Ubisoft/Ubisoft Game Launcher/UbisoftConnect.exe"},
        {LauncherKind::battlenet, 0, "setup.exe\"", "1", "Installer opened. Complete its steps to finish installing Battle.net.",
         "Program Files (x86)/Battle.net/Battle.net Launcher.exe"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(toString(row.kind));
        const std::string bytes = installer(row.kind, {.exitCode = row.exit});
        serve(row.kind, bytes);
        const LauncherEntry entry = add(row.kind);
        const std::string error = refusal(entry);
        const LauncherEntry saved = workspace.entry(entry.id);
        if (row.exit == 1) {
            EXPECT_EQ(error, "Installer exited with code 1. The partial installation is preserved; try the installer again.");
            EXPECT_EQ(saved.lastAction, "Installation incomplete; run the installer again.");
            EXPECT_TRUE(saved.installationPending);
        } else {
            EXPECT_EQ(error, "");
            EXPECT_EQ(saved.lastAction, "Installer exited with code " + std::to_string(row.exit) + ".");
            EXPECT_FALSE(saved.installationPending);
        }
        EXPECT_EQ(saved.installerExitCode, row.exit);
        // Its Wine session has wound down: the next step and the screen find the environment idle.
        EXPECT_FALSE(LauncherUninstallActivity::isActive(workspace.bottle(entry)));
        EXPECT_EQ(saved.installerSHA256, sha256::hex(bytes));
        EXPECT_EQ(saved.executable, row.executable);
        EXPECT_EQ(lines, (std::vector<std::string>{"Downloading the official installer: " + title(row.kind) + "\u2026",
                                                   "Checking the Windows installer\u2026", row.runLine}));
        ASSERT_FALSE(downloads.empty());
        EXPECT_FALSE(downloads.back().has_value());
        const std::string log = standinLog(entry);
        const auto argsLine = log.substr(0, log.find('\r'));
        EXPECT_TRUE(argsLine.ends_with(row.argumentsEnd)) << argsLine;
        EXPECT_NE(log.find("WINE_SIMULATE_WRITECOPY=" + row.writecopy + "\r\n"), std::string::npos) << log;
        EXPECT_EQ(test::slurp(support / "Downloads" / installerFileName(row.kind).value()), bytes);
    }
}

TEST_F(LauncherInstallationWineTest, EpicPackageThroughMsiexecAndALocalPackage) {
    serve(LauncherKind::epic, installer(LauncherKind::epic));
    const LauncherEntry epic = add(LauncherKind::epic);
    const LauncherInstallation done = install(epic);
    EXPECT_EQ(done.exitCode, 0);
    EXPECT_EQ(visualCppRuns, 1);
    EXPECT_EQ(lines, (std::vector<std::string>{"Downloading the official installer: Epic Games\u2026",
                                               "Checking the Windows installer\u2026", "Installing Visual C++ for Epic\u2026",
                                               "Installing Epic Games\u2026"}));
    // The package put the 64-bit client in place and its custom action ran the stand-in.
    EXPECT_EQ(done.entry.executable, "Program Files (x86)/Epic Games/Launcher/Portal/Binaries/Win64/EpicGamesLauncher.exe");
    EXPECT_EQ(done.executables.at(1), "Program Files (x86)/Epic Games/Launcher/Portal/Binaries/Win32/EpicGamesLauncher.exe");
    EXPECT_NE(standinLog(epic).find("EpicGamesLauncher.exe\" --standin"), std::string::npos) << standinLog(epic);

    // A package chosen by the user for Steam opens without quiet flags and is not signature-checked.
    const test::TempDir local("local-package");
    local.write("STEAM.MSI", installer(LauncherKind::epic, {.sign = false}));
    const LauncherEntry steam = add(LauncherKind::steam);
    const LauncherInstallation opened = install(steam, local / "STEAM.MSI");
    EXPECT_EQ(lines.back(), "Installer opened. Complete its steps to finish installing Steam.");
    EXPECT_EQ(opened.entry.lastAction, "Installer exited with code 0.");
    EXPECT_EQ(refusal(steam, local / "setup.zip"), "Choose a local .exe or .msi installer.");
}

TEST_F(LauncherInstallationWineTest, ATamperedInstallerNeverRuns) {
    const std::vector<std::string> tampered = {
        installer(LauncherKind::ea, {.organization = std::string("Someone Else")}),
        installer(LauncherKind::ea, {.sign = false}),
        [] {
            std::string bytes = installer(LauncherKind::ea);
            bytes[200000] = static_cast<char>(bytes[200000] ^ 0x5A);
            return bytes;
        }(),
    };
    const LauncherEntry entry = add(LauncherKind::ea);
    for (const auto& bytes : tampered) {
        serve(LauncherKind::ea, bytes);
        try {
            install(entry);
            ADD_FAILURE() << "a tampered installer was accepted";
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), DownloadError::Kind::invalidContent) << error.what();
        }
        const LauncherEntry saved = workspace.entry(entry.id);
        EXPECT_EQ(saved.lastAction, "Preparing installation; an interrupted installation can be retried.");
        EXPECT_FALSE(saved.installerSHA256);
        EXPECT_FALSE(LauncherInstaller::installerStarted(saved)) << "no installer ran whose setup could be finished";
        EXPECT_EQ(standinLog(entry), "");
    }
}

// A failed official installer is told in one sentence that names it by its launcher (its address
// or file name says nothing to a person: "4vxt9", "gog-installer.exe"), ends, and says what to do;
// and one installation asks the publisher's server once, whatever it answered, also when an earlier
// checked download lies in Downloads.
TEST_F(LauncherInstallationWineTest, AFailedOfficialInstallerIsFetchedOnceAndNamedByItsLauncher) {
    const std::string refusing = [] {
        const auto gone = std::make_unique<test::HttpsServer>();
        return gone->url("");
    }();
    const std::string retry = "choose Retry installation", kept = "; what the installation already did is kept.";
    struct Row {
        std::string what;
        LauncherKind kind;
        std::function<void()> arrange;
        std::string sentence;
    };
    const std::vector<Row> rows = {
        {"offline", LauncherKind::ubisoft,
         [&] { services.installerURLs[LauncherKind::ubisoft] = refusing + "/4vxt9"; },
         "The Ubisoft Connect installer could not be downloaded, so check your network connection and " + retry + kept},
        {"not handed out", LauncherKind::battlenet, [&] { server().serve("/download/getInstallerForGame", "gone", 404); },
         "The server did not hand out the Battle.net installer (HTTP 404), so check your network connection and " +
             retry + " in a while" + kept},
        {"unsigned", LauncherKind::gog, [&] { serve(LauncherKind::gog, installer(LauncherKind::gog, {.sign = false})); },
         "The GOG GALAXY installer was not run: it does not carry a valid signature from the expected publisher. "
         "Choose Retry installation in a while" + kept},
        {"unsigned, after a checked download", LauncherKind::gog,
         [&] {
             serve(LauncherKind::gog, installer(LauncherKind::gog));
             install(add(LauncherKind::gog));
             serve(LauncherKind::gog, installer(LauncherKind::gog, {.sign = false}));
         },
         "The GOG GALAXY installer was not run: it does not carry a valid signature from the expected publisher. "
         "Choose Retry installation in a while" + kept},
        {"signed by another", LauncherKind::ea,
         [&] { serve(LauncherKind::ea, installer(LauncherKind::ea, {.organization = std::string("Someone Else")})); },
         "The EA app installer was not run: it is not signed by Electronic Arts, Inc. Choose Retry installation in a "
         "while" + kept},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        row.arrange();
        const LauncherEntry entry = add(row.kind);
        const int before = hits(row.kind);
        std::exception_ptr failure;
        try {
            install(entry);
        } catch (...) {
            failure = std::current_exception();
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(launcherDownloadFailureSentence(failure, LauncherDownloadStage::installation), row.sentence);
        if (row.what != "offline") {
            EXPECT_EQ(hits(row.kind) - before, 1);
        }
        EXPECT_EQ(standinLog(entry), "");
    }
}

// A refused download never takes the installer's name in Downloads, so an earlier checked one stays
// and nothing refused is left for the user to pick later as a local installer. A copy refused
// because the download changed after its check goes, and the download with it.
TEST_F(LauncherInstallationWineTest, ARefusedInstallerIsLeftNowhere) {
    const LauncherEntry entry = add(LauncherKind::ea);
    const fs::path download = support / "Downloads" / installerFileName(LauncherKind::ea).value();
    const fs::path copies = workspace.bottle(entry).driveC() / "Halvorn-Installers";
    const auto copiesLeft = [&] {
        return fs::exists(copies) ? std::distance(fs::directory_iterator(copies), fs::directory_iterator()) : 0;
    };
    const auto refusedFile = [&] {
        try {
            install(entry);
        } catch (const DownloadError& error) {
            EXPECT_EQ(error.kind(), DownloadError::Kind::invalidContent) << error.what();
            return error.file();
        }
        ADD_FAILURE() << "the installer was accepted";
        return std::string();
    };
    const std::string good = installer(LauncherKind::ea);
    const std::string foreign = installer(LauncherKind::ea, {.organization = std::string("Someone Else")});

    serve(LauncherKind::ea, foreign);
    EXPECT_EQ(refusedFile(), "ea-installer.exe");
    EXPECT_FALSE(fs::exists(download));
    EXPECT_EQ(copiesLeft(), 0);

    serve(LauncherKind::ea, good);
    install(entry);
    EXPECT_EQ(copiesLeft(), 1);
    serve(LauncherKind::ea, foreign);
    EXPECT_EQ(refusedFile(), "ea-installer.exe");
    EXPECT_TRUE(test::slurp(download) == good) << "the earlier download was replaced";
    EXPECT_EQ(copiesLeft(), 1);
    // The installation had completed; the refused attempt ran no installer of its own.
    EXPECT_FALSE(LauncherInstaller::installerStarted(workspace.entry(entry.id)));

    serve(LauncherKind::ea, good);
    services.onStep = [&](const std::string& step) {
        if (step == "downloaded") std::ofstream(download, std::ios::binary | std::ios::trunc) << foreign;
    };
    EXPECT_EQ(refusedFile(), "setup.exe");
    EXPECT_FALSE(fs::exists(download));
    EXPECT_EQ(copiesLeft(), 1);
    EXPECT_EQ(workspace.entry(entry.id).lastAction, "Preparing installation; an interrupted installation can be retried.");
}

// The one real first boot: refused one byte below 4 GiB, made at exactly 4 GiB; then the registry
// pass reads the stand-in's registrations from the prefix Wine wrote.
TEST_F(LauncherInstallationWineTest, FreeSpaceBoundFirstBootAndTheRegistryItLeaves) {
    serve(LauncherKind::gog, installer(LauncherKind::gog));
    const LauncherEntry entry = add(LauncherKind::gog, true);
    const int hitsBefore = hits(LauncherKind::gog); // the server is shared by the whole suite
    services.freeDiskSpaceBytes = [](const fs::path&) { return std::optional<uint64_t>(fourGiB - 1); };
    EXPECT_EQ(refusal(entry),
              "Free at least 4 GB before creating a Windows environment. Launcher updates also need available space.");
    EXPECT_EQ(workspace.entry(entry.id).lastAction, "Preparing installation; an interrupted installation can be retried.");
    EXPECT_FALSE(fs::exists(workspace.bottle(entry).prefix / "system.reg"));
    EXPECT_EQ(hits(LauncherKind::gog), hitsBefore);

    services.freeDiskSpaceBytes = [](const fs::path&) { return std::optional<uint64_t>(fourGiB); };
    const LauncherInstallation done = install(entry);
    EXPECT_EQ(lines.front(), "Creating the Windows environment\u2026");
    EXPECT_EQ(done.entry.executable, "Program Files (x86)/GOG Galaxy/GalaxyClient.exe");
    test::WinePrefix::killServer(workspace.bottle(entry).prefix); // registry saved to disk

    const auto snapshot = scanInstalledGames(workspace, done.entry);
    std::vector<std::string> titles;
    for (const auto& game : snapshot.games) titles.push_back(game.name + " @ " + game.installationDirectory.value_or(""));
    // GOG's own key sorts first; the uninstall entries of the same folders are duplicates.
    EXPECT_EQ(titles, (std::vector<std::string>{"Pok\u00e9mon Caf\u00e9 @ Games/Cafe", "Expanded Game @ Games/Expanded"}));
    EXPECT_EQ(snapshot.issues, std::vector<std::string>{"An installed-game location is outside this launcher's environment."});
}

TEST_F(LauncherInstallationWineTest, StopsDuringTheDownloadAndTheRun) {
    const LauncherEntry entry = add(LauncherKind::rockstar);
    const fs::path marker = workspace.bottle(entry).prefix / LauncherWorkspace::cancelMarkerName;
    fs::create_directories(marker.parent_path());
    std::ofstream(marker.string()) << "an earlier stop";

    test::HttpsServer::Response slow;
    slow.body = installer(LauncherKind::rockstar);
    slow.pauseBetweenPiecesMs = 200;
    const std::string path = officialPath(LauncherKind::rockstar);
    server().route(path, slow);
    std::atomic<bool> stopped{false};
    // The stop comes once bytes flow: the marker left from before did not cancel this one.
    try {
        LauncherInstaller::install(
            workspace, entry.id, std::nullopt, {},
            [&](const auto& p) {
                if (p && p->receivedBytes > 0 && !stopped.exchange(true)) std::ofstream(marker.string()) << "stop";
            },
            {}, services);
        ADD_FAILURE() << "not stopped";
    } catch (const CancellationError&) {
    }
    EXPECT_TRUE(stopped);
    EXPECT_EQ(workspace.entry(entry.id).lastAction, "Preparing installation; an interrupted installation can be retried.");
    EXPECT_EQ(standinLog(entry), "");

    serve(LauncherKind::rockstar, installer(LauncherKind::rockstar, {.wait = true}));
    std::thread stopper([&] {
        for (int i = 0; i < 600 && standinLog(entry).find("waiting") == std::string::npos; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::ofstream(marker.string()) << "stop";
        test::WinePrefix::killServer(workspace.bottle(entry).prefix);
    });
    EXPECT_EQ(refusal(entry), "Installation stopped. You can run the installer again in this environment.");
    stopper.join();
    const LauncherEntry saved = workspace.entry(entry.id);
    EXPECT_EQ(saved.lastAction, "Installation incomplete; run the installer again.");
    EXPECT_TRUE(saved.installationPending);
    EXPECT_TRUE(LauncherInstaller::installerStarted(saved));

    // A later attempt refused before its installer leaves the halfway setup still to finish, even
    // across a second refusal.
    serve(LauncherKind::rockstar, installer(LauncherKind::rockstar, {.sign = false}));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_NE(refusal(entry), "");
        const LauncherEntry refused = workspace.entry(entry.id);
        EXPECT_EQ(refused.lastAction, "Preparing installation; an interrupted installation can be retried.");
        EXPECT_TRUE(refused.installationPending);
        EXPECT_TRUE(LauncherInstaller::installerStarted(refused)) << "attempt " << attempt;
    }
    // A completed installation ends it.
    serve(LauncherKind::rockstar, installer(LauncherKind::rockstar));
    const LauncherInstallation done = install(entry);
    EXPECT_FALSE(done.entry.installationPending);
    EXPECT_FALSE(done.entry.pendingInstallerStarted);
}

// A child runs the installation and is SIGKILLed as it reaches each step; the record must then be
// in the stage the step implies, and an installation started afterwards completes.
TEST_F(LauncherInstallationWineTest, KilledAtEveryStepThenRetried) {
    serve(LauncherKind::gog, installer(LauncherKind::gog));
    const LauncherEntry entry = add(LauncherKind::gog);
    const std::vector<std::pair<std::string, std::optional<std::string>>> steps = {
        {"locked", std::nullopt},
        {"preparing-saved", "Preparing installation; an interrupted installation can be retried."},
        {"bottle-prepared", "Preparing installation; an interrupted installation can be retried."},
        {"downloaded", "Preparing installation; an interrupted installation can be retried."},
        {"copied", "Preparing installation; an interrupted installation can be retried."},
        {"verified", "Preparing installation; an interrupted installation can be retried."},
        {"started-saved", "Installation started"},
        {"installer-ran", "Installation started"},
        {"finished-saved", "Installer exited with code 0."},
    };
    for (const auto& [step, stage] : steps) {
        SCOPED_TRACE(step);
        // Each round starts from a record without an installation.
        LauncherEntry fresh = workspace.entry(entry.id);
        fresh.lastAction.reset();
        fresh.installationPending = false;
        fresh.installerSHA256.reset();
        fresh.installerExitCode.reset();
        fresh.executable.reset();
        workspace.save(fresh);
        // The last round's installer session winds down on its own; an installation refuses to
        // start in a bottle that is still in use, on a loaded machine for longer than its own wait.
        ASSERT_TRUE(test::WinePrefix::awaitSessionEnd(workspace.bottle(entry).prefix, 120));

        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            services.onStep = [target = step](const std::string& reached) {
                if (reached == target) ::kill(::getpid(), SIGKILL);
            };
            try {
                LauncherInstaller::install(workspace, entry.id, std::nullopt, {}, {}, {}, services);
            } catch (const std::exception& error) {
                std::fprintf(stderr, "the installation failed before its step: %s\n", error.what());
                ::_exit(3);
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
        const LauncherEntry killed = workspace.entry(entry.id);
        EXPECT_EQ(killed.lastAction, stage);
        EXPECT_EQ(killed.installationPending, stage.has_value() && *stage != "Installer exited with code 0.");

        const LauncherInstallation retried = install(entry);
        EXPECT_EQ(retried.entry.lastAction, "Installer exited with code 0.");
        EXPECT_FALSE(retried.entry.installationPending);
        EXPECT_EQ(retried.entry.executable, "Program Files (x86)/GOG Galaxy/GalaxyClient.exe");
    }
}

} // namespace
} // namespace kw
