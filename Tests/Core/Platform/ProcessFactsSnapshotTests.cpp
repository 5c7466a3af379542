// One look at the process table for the questions a poll asks together: the real ones of a bottle
// in use give the same answers through the snapshot, with each table read once.

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Platform/ProcessFactsSnapshot.hpp"
#include "Steam/SteamLauncher.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace kw {
namespace {

// A bottle's Steam client seen through counted scans; the client's open files name the bottle.
struct CountingFacts : ProcessFacts {
    std::map<std::string, int> reads;
    std::string prefix;

    std::optional<std::string> environmentScan() override {
        ++reads["environment"];
        return "1 /sbin/init\n42 C:\\Program Files (x86)\\Steam\\steam.exe WINEPREFIX=" + prefix + " HOME=/root\n";
    }
    std::optional<std::string> nameScan() override {
        ++reads["names"];
        return "1 init\n42 C:\\Program Files (x86)\\Steam\\steam.exe\n";
    }
    std::optional<std::string> sessionScan() override {
        ++reads["sessions"];
        return "";
    }
    std::optional<std::string> openFileScan(const std::vector<int32_t>& pids) override {
        ++reads["open files " + std::to_string(pids.size())];
        return "p42\nn" + prefix + "/drive_c\n";
    }
    bool hasExited(int32_t) override {
        ++reads["exited"];
        return false;
    }
    bool hasPrefixServer(const std::filesystem::path& at) override {
        ++reads["server " + at.string()];
        return false;
    }
};

TEST(ProcessFactsSnapshot, EachScanIsReadOnceAndLivenessAlwaysAfresh) {
    CountingFacts source;
    source.prefix = "/bottles/main";
    ProcessFactsSnapshot snapshot(source);
    for (int round = 0; round < 3; ++round) {
        EXPECT_EQ(snapshot.environmentScan(), source.environmentScan());
        EXPECT_EQ(snapshot.nameScan(), source.nameScan());
        EXPECT_TRUE(snapshot.sessionScan());
        EXPECT_TRUE(snapshot.openFileScan({42}));
        EXPECT_TRUE(snapshot.openFileScan({1, 42}));
        EXPECT_FALSE(snapshot.hasPrefixServer("/bottles/main"));
        EXPECT_FALSE(snapshot.hasPrefixServer("/bottles/epic"));
        EXPECT_FALSE(snapshot.hasExited(42));
    }
    // The direct reads above add one each to the first two.
    EXPECT_EQ(source.reads, (std::map<std::string, int>{{"environment", 4},
                                                        {"names", 4},
                                                        {"sessions", 1},
                                                        {"open files 1", 1},
                                                        {"open files 2", 1},
                                                        {"server /bottles/main", 1},
                                                        {"server /bottles/epic", 1},
                                                        {"exited", 3}}));
}

TEST(ProcessFactsSnapshot, ThePollsThreeQuestionsAnswerAsAloneFromOneTable) {
    CountingFacts alone;
    alone.prefix = "/bottles/main";
    const Bottle main{"main", "/bottles/main"};
    const Bottle epic{"Epic", "/bottles/epic"};
    const bool clientAlone = SteamLauncher::isClientRunning(main, alone);
    const bool mainAlone = LauncherUninstallActivity::isActive(main, alone);
    const bool epicAlone = LauncherUninstallActivity::isActive(epic, alone);

    CountingFacts shared;
    shared.prefix = "/bottles/main";
    ProcessFactsSnapshot snapshot(shared);
    EXPECT_EQ(SteamLauncher::isClientRunning(main, snapshot), clientAlone);
    EXPECT_EQ(LauncherUninstallActivity::isActive(main, snapshot), mainAlone);
    EXPECT_EQ(LauncherUninstallActivity::isActive(epic, snapshot), epicAlone);
    EXPECT_TRUE(clientAlone);
    EXPECT_TRUE(mainAlone);
    EXPECT_FALSE(epicAlone);
    EXPECT_GE(alone.reads["environment"], 2);
    EXPECT_EQ(shared.reads["environment"], 1);
    EXPECT_EQ(shared.reads["names"], 1);
}

// The status poll's snapshot (one made with a memo) asks a bottle's server lock before the table,
// once: a bottle whose server does not run runs no Wine program, and its questions are answered
// without a pass over the table; a running server, or one that cannot be told, leaves them to the
// table. A snapshot without a memo never asks.
TEST(ProcessFactsSnapshot, ThePollAnswersABottleWhoseServerIsNotRunningWithoutTheTable) {
    using Server = ProcessFacts::PrefixServer;
    struct Locks : CountingFacts {
        Server server = Server::unknown;
        Server prefixServerLock(const std::filesystem::path& at) override {
            ++reads["lock " + at.string()];
            return server;
        }
    };
    const Bottle main{"main", "/bottles/main"};
    const struct {
        Server server;
        bool memo;
        bool running;
    } cases[] = {
        {Server::absent, true, false},
        {Server::running, true, true},
        {Server::unknown, true, true},
        {Server::absent, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.server)) + (c.memo ? " with a memo" : " without"));
        Locks source;
        source.prefix = "/bottles/main";
        source.server = c.server;
        ProcessFacts::PassMemo memo;
        std::optional<ProcessFactsSnapshot> snapshot;
        if (c.memo) snapshot.emplace(source, memo);
        else snapshot.emplace(source, ProcessFactsSnapshot::Environments::winePrograms);
        EXPECT_EQ(SteamLauncher::isClientRunning(main, *snapshot), c.running);
        EXPECT_EQ(LauncherUninstallActivity::isActive(main, *snapshot), c.running);
        EXPECT_EQ(source.reads["environment"], c.running ? 1 : 0);
        EXPECT_EQ(source.reads["lock /bottles/main"], c.memo ? 1 : 0);
    }
}

// The poll's questions read one table object, not a copy each, and the server question goes to
// the processes the asker names, with no further pass over the table.
TEST(ProcessFactsSnapshot, QuestionsShareOneTableAndAskTheServerOfTheGivenProcesses) {
    struct Among : CountingFacts {
        std::vector<int32_t> asked;
        bool hasPrefixServerAmong(const std::filesystem::path&, const std::vector<int32_t>& pids) override {
            asked = pids;
            return false;
        }
    } source;
    source.prefix = "/bottles/main";
    ProcessFactsSnapshot snapshot(source, ProcessFactsSnapshot::Environments::winePrograms);
    const auto first = snapshot.prefixTable(1);
    EXPECT_EQ(snapshot.prefixTable(1).get(), first.get());
    EXPECT_EQ(first->prefixLines().size(), 1u);
    EXPECT_FALSE(snapshot.hasPrefixServerAmong("/bottles/epic", {42, 7}));
    EXPECT_EQ(source.asked, (std::vector<int32_t>{42, 7}));
    EXPECT_FALSE(LauncherUninstallActivity::isActive(Bottle{"Epic", "/bottles/epic"}, snapshot));
    EXPECT_EQ(source.asked, std::vector<int32_t>{42});
    EXPECT_EQ(source.reads["environment"], 1);
    EXPECT_EQ(source.reads["names"], 1);
}

TEST(ProcessFactsSnapshot, ATableThatCannotBeReadStaysUnreadForTheSnapshot) {
    struct Unreadable : CountingFacts {
        std::optional<std::string> environmentScan() override {
            ++reads["environment"];
            return std::nullopt;
        }
    } source;
    ProcessFactsSnapshot snapshot(source);
    // An unreadable table counts as in use, every time it is asked, from one attempt.
    EXPECT_TRUE(LauncherUninstallActivity::isActive(Bottle{"main", "/bottles/main"}, snapshot));
    EXPECT_TRUE(LauncherUninstallActivity::isActive(Bottle{"Epic", "/bottles/epic"}, snapshot));
    EXPECT_EQ(source.reads["environment"], 1);
}

// For questions about Wine programs alone, the server question goes only to processes whose
// command line may run Wine; the scope reaches the table read, and a snapshot of every process
// asks the source's own question. Only a snapshot given a memo reads the repeated pass, with
// that memo, in the same scope.
TEST(ProcessFactsSnapshot, WineProgramsScopeAsksOnlyWineProgramsForTheServer) {
    struct Scoped : CountingFacts {
        std::optional<bool> scope;
        std::vector<int32_t> asked;
        PassMemo* memo = nullptr;
        TableScans tableScans(bool winePrograms) override {
            scope = winePrograms;
            return CountingFacts::tableScans(winePrograms);
        }
        TableScans wineProgramScans(PassMemo& given) override {
            memo = &given;
            return CountingFacts::wineProgramScans(given);
        }
        bool hasPrefixServerAmong(const std::filesystem::path& at, const std::vector<int32_t>& pids) override {
            ++reads["server among " + at.string()];
            asked = pids;
            return true;
        }
    };
    Scoped wine;
    wine.prefix = "/bottles/main";
    ProcessFactsSnapshot scoped(wine, ProcessFactsSnapshot::Environments::winePrograms);
    EXPECT_TRUE(scoped.hasPrefixServer("/bottles/epic"));
    EXPECT_TRUE(scoped.hasPrefixServer("/bottles/epic"));
    EXPECT_TRUE(scoped.environmentScan());
    EXPECT_EQ(wine.scope, true);
    EXPECT_EQ(wine.memo, nullptr);
    EXPECT_EQ(wine.asked, std::vector<int32_t>{42});
    EXPECT_EQ(wine.reads, (std::map<std::string, int>{{"environment", 1}, {"names", 1}, {"server among /bottles/epic", 1}}));

    Scoped every;
    ProcessFactsSnapshot whole(every);
    EXPECT_FALSE(whole.hasPrefixServer("/bottles/epic"));
    EXPECT_TRUE(whole.nameScan());
    EXPECT_EQ(every.scope, false);
    EXPECT_EQ(every.memo, nullptr);
    EXPECT_EQ(every.reads, (std::map<std::string, int>{{"environment", 1}, {"names", 1}, {"server /bottles/epic", 1}}));

    Scoped repeated;
    repeated.prefix = "/bottles/main";
    ProcessFacts::PassMemo memo;
    ProcessFactsSnapshot polled(repeated, memo);
    EXPECT_TRUE(polled.hasPrefixServer("/bottles/epic"));
    EXPECT_TRUE(polled.environmentScan());
    EXPECT_EQ(repeated.memo, &memo);
    EXPECT_EQ(repeated.scope, true);
    EXPECT_EQ(repeated.asked, std::vector<int32_t>{42});
    EXPECT_EQ(repeated.reads, wine.reads);
}

} // namespace
} // namespace kw
