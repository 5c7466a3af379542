// Battle.net under Debian's Wine with a stand-in client (Tests/Windows/Fixtures/battlenet_standin.cpp):
// its settings written by the client are prepared, and the client starts with the flags and the
// environment of its launch command.

#include "Publishers/BattleNetCompatibility.hpp"
#include "Publishers/BattleNetGameLaunch.hpp"

#include "Support/DebianWineRuntime.hpp"
#include "Windows/WineSession.hpp"
#include "Wine/WineProcess.hpp"

#include <gtest/gtest.h>

namespace kw::test::windows {
namespace {

TEST(BattleNetWineTests, ClientStartsWithItsFlagsAndPreparedSettings) {
    const fs::path standin = fixturePath("battlenet-standin.exe");
    if (const auto reason = unavailableReason(false)) GTEST_SKIP() << *reason;
    if (!fs::exists(standin) || !DebianWineRuntime::available()) GTEST_SKIP() << "the Battle.net stand-in is missing";
    WineSession session(false);
    const Bottle bottle{"battlenet", session.prefix()};
    const fs::path client = bottle.driveC() / "Program Files (x86)/Battle.net/Battle.net.exe";
    fs::create_directories(client.parent_path());
    fs::copy_file(standin, client, fs::copy_options::overwrite_existing);
    const WineRuntime runtime = DebianWineRuntime::shared().runtime();

    // The client's first run writes its settings with acceleration on (the session's prefix may
    // keep those of an earlier run).
    for (const auto& profile : fs::directory_iterator(bottle.driveC() / "users"))
        fs::remove(profile.path() / BattleNetCompatibility::settingsRelativePath);
    const auto firstRun = WineProcess(runtime, bottle).run({client.string()}, {.timeoutSeconds = 90});
    EXPECT_EQ(firstRun.exitCode, 0) << firstRun.output;
    EXPECT_EQ(BattleNetCompatibility::prepare(bottle, [] { return false; }, {}),
              BattleNetCompatibility::Outcome::prepared(1));
    EXPECT_EQ(BattleNetCompatibility::prepare(bottle, [] { return false; }, {}),
              BattleNetCompatibility::Outcome::alreadyPrepared());

    LauncherEntry entry("3F2504E0-4F89-11D3-9A0C-0305E82C3301", "Battle.net", LauncherKind::battlenet);
    entry.arguments = {"--locale=enUS", "/in-process-gpu"};
    const auto spec = BattleNetGameLaunch::command(entry, bottle, client, {}, std::nullopt, runtime, std::nullopt);
    std::vector<std::string> arguments{spec.executable.string()};
    arguments.insert(arguments.end(), spec.arguments.begin(), spec.arguments.end());
    fs::remove(bottle.driveC() / "battlenet-log.txt");
    const auto run = WineProcess(runtime, bottle, spec.environment).run(arguments, {.timeoutSeconds = 90});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    const std::string log = slurp(bottle.driveC() / "battlenet-log.txt");
    EXPECT_NE(log.find("--disable-gpu --disable-software-rasterizer --in-process-gpu --locale=enUS\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("WINE_SIMULATE_WRITECOPY=1"), std::string::npos) << log;
    EXPECT_NE(log.find("QT_QUICK_BACKEND=software"), std::string::npos) << log; // from WINEQT_QUICK_BACKEND
    WineProcess(runtime, bottle).killWineserver();
}

} // namespace
} // namespace kw::test::windows
