// Steam's sweeps of a bottle (`wineserver -k`) against a Windows program that has only just been
// started: for its first seconds it shows only as Wine's loader with the program's host path as
// argument. Each sweep must see it, refuse naming it, and leave it running.

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Steam/BottleProcessScan.hpp"
#include "Steam/SignInHelperWatches.hpp"
#include "Steam/SteamError.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/MissingTool.hpp"
#include "Support/TempDir.hpp"
#include "Support/WinePrefix.hpp"
#include "Wine/WineProcess.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <thread>

namespace kw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path sweepFixturePath(const std::string& name) { return fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures" / name; }

bool eventuallyAfter(std::chrono::seconds limit, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(100ms);
    }
    return condition();
}

TEST(SteamSweepWineTests, AProgramStartedJustBeforeASweepIsNamedAndKept) {
    if (!test::DebianWineRuntime::available() || !fs::exists(sweepFixturePath("game.exe")))
        KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
    const WineRuntime runtime = test::DebianWineRuntime::shared().runtime();
    const test::TempDir dir("steam-sweep");
    const Bottle bottle = test::WinePrefix::makePrivate(dir / "main", "main");
    struct StopServer {
        fs::path prefix;
        ~StopServer() { test::WinePrefix::killServer(prefix); }
    } stopServer{bottle.prefix};
    const fs::path game = bottle.driveC() / "Fresh Game.exe";
    fs::copy_file(sweepFixturePath("game.exe"), game);

    const std::vector<std::pair<const char*, std::function<void()>>> sweeps = {
        {"SteamLauncher::shutdown",
         [&] { SteamLauncher::shutdown(runtime, bottle, 5, 1, std::nullopt, SteamLauncher::OtherPrograms::refuse, {}); }},
        {"SteamInstaller::killExisting", [&] { SteamInstaller::killExisting(runtime, bottle, {}, {}); }},
    };
    for (const auto& [name, sweep] : sweeps) {
        SCOPED_TRACE(name);
        // Each sweep meets the program in an idle bottle, where its start takes longest.
        test::WinePrefix::killServer(bottle.prefix);
        auto program = WineProcess(runtime, bottle).spawn({game.string(), "--run-ms", "120000"},
                                                          SteamLauncher::openFileLimit, {});
        const test::ProgramEnd programEnd(bottle.prefix, program);
        std::this_thread::sleep_for(200ms);
        try {
            sweep();
            ADD_FAILURE() << "the sweep went ahead";
        } catch (const SteamError& error) {
            EXPECT_NE(error.description().find("while Fresh Game.exe runs in bottle 'main'"), std::string::npos)
                << error.description();
        }
        // Still there, and in time known by its own name.
        EXPECT_TRUE(eventuallyAfter(60s, [&] {
            const auto programs = SteamLauncher::foreignWinePrograms(bottle, ProcessFacts::system());
            return programs && std::find(programs->begin(), programs->end(), "Fresh Game.exe") != programs->end() &&
                   program.isRunning();
        }));
        EXPECT_TRUE(program.isRunning()) << "the program was ended";
    }
}


// What a start that failed at once on a busy machine was seen to leave for good: the server,
// services.exe, svchost.exe, rpcss.exe and Wine's desktop, which was never told to close
// (WinePrefix::strandDesktop). The end of the start's sign-in helper ends that session once nothing
// else runs there, and leaves it alone beside a program of the person's.
TEST(SteamSweepWineTests, WhatIsLeftOfWinesSessionEndsWithTheSignInHelperUnlessAProgramRuns) {
    if (!test::DebianWineRuntime::available() || !fs::exists(sweepFixturePath("game.exe")))
        KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 or the Windows fixtures are missing");
    const WineRuntime runtime = test::DebianWineRuntime::shared().runtime();
    const test::TempDir dir("steam-leftover");
    const Bottle bottle = test::WinePrefix::makePrivate(dir / "main", "main");
    struct StopServer {
        fs::path prefix;
        ~StopServer() { test::WinePrefix::killServer(prefix); }
    } stopServer{bottle.prefix};
    fs::copy_file(sweepFixturePath("game.exe"), bottle.driveC() / "helper.exe");
    fs::copy_file(sweepFixturePath("game.exe"), bottle.driveC() / "Fresh Game.exe");
    const auto programs = [&] {
        std::set<std::string> names;
        if (const auto processes = bottleProcesses(bottle, ProcessFacts::system()))
            for (const auto& process : *processes) names.insert(process.program);
        return names;
    };
    const auto shown = [&] {
        std::string text;
        for (const auto& name : programs()) text += " " + name;
        return text;
    };

    for (const bool personsProgram : {false, true}) {
        SCOPED_TRACE(personsProgram ? "beside a program of the person's" : "alone");
        test::WinePrefix::killServer(bottle.prefix);
        const WineProcess wine(runtime, bottle);
        test::WinePrefix::strandDesktop(runtime, bottle);
        std::optional<RunningProcess> game;
        if (personsProgram)
            game = wine.spawn({(bottle.driveC() / "Fresh Game.exe").string(), "--run-ms", "120000"},
                              SteamLauncher::openFileLimit, {});
        const test::ProgramEnd gameEnd(bottle.prefix, game);
        if (personsProgram) {
            ASSERT_TRUE(eventuallyAfter(60s, [&] { return programs().count("Fresh Game.exe") > 0; })) << shown();
        }

        {
            // Ended by its owner on every road out (the prefix's server stop ends it too).
            auto helper = wine.spawn({(bottle.driveC() / "helper.exe").string(), "--run-ms", "120000"},
                                     SteamLauncher::openFileLimit, {});
            SignInHelperWatches watches;
            // Dropped before it was confirmed, as a start whose wait failed drops it: ended at once.
            const SteamLauncher::SignInHelper dropped(
                watches, std::move(helper), runtime, bottle, std::make_shared<std::atomic<bool>>(true),
                SteamLauncher::SignInHelper::Watch{.settleSeconds = 3, .clientRuns = [] { return false; }});
        }
        if (personsProgram) {
            // Nothing was swept: the program and Wine's services run on.
            EXPECT_TRUE(game->isRunning()) << "the person's program was ended";
            EXPECT_TRUE(programs().count("services.exe")) << shown();
        } else {
            EXPECT_FALSE(LauncherUninstallActivity::isActive(bottle)) << "still running:" << shown();
        }
    }
}

} // namespace
} // namespace kw
