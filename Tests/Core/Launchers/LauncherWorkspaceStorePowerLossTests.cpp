// The launcher record store under power loss: a new record (in a workspace set up before, and
// by the same call), an edit and a game added by hand, each cut as its record is staged, as it
// replaces the old one and after it returned, on a file system that keeps only what was synced.
// The records are then as before or as after, each one whole.

#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Core/Launchers/LauncherTesting.hpp"
#include "Support/PowerLossSweep.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kw {
namespace {

namespace fs = std::filesystem;

TEST(LauncherWorkspaceStorePowerLoss, RecordsAreAsBeforeOrAsAfter) {
    KW_REQUIRE_CRASHFS();
    test::PowerLossMount mount;
    test::TempDir dir("store-powerloss");
    const auto workspace = test::workspaceAt(dir / "data");
    // What a change is judged by: each record's name and games (ids and times are new each run).
    using RecordSummary = std::vector<std::pair<std::string, std::vector<std::string>>>;
    auto summaryOf = [&] {
        RecordSummary summary;
        for (const auto& entry : workspace.entries()) {
            std::vector<std::string> gameNames;
            for (const auto& game : entry.games.value_or(std::vector<LauncherGame>{})) gameNames.push_back(game.name);
            summary.emplace_back(entry.name, gameNames);
        }
        return summary;
    };
    RecordSummary before;
    RecordSummary after;
    auto judgeRecords = [&] {
        RecordSummary now;
        try {
            now = summaryOf();
        } catch (const std::exception& error) {
            ADD_FAILURE() << "unreadable records: " << error.what();
            return test::Survived::other;
        }
        if (now == before) return test::Survived::old;
        return now == after ? test::Survived::fresh : test::Survived::other;
    };
    // Each case: the records before, the change; the state after is read from a run of it.
    struct StoreCase {
        const char* name;
        std::function<void()> arrange;
        std::function<void()> change;
        bool setUpFirst = true; // the workspace set up before the change, not by it
    };
    const std::vector<StoreCase> cases{
        {"launcher record store: first record", [] {}, [&] { workspace.add(LauncherKind::gog); }},
        {"launcher record store: first set-up and record", [] {},
         [&] {
             workspace.initialize();
             workspace.add(LauncherKind::gog);
         },
         false},
        {"launcher record store: edit", [&] { workspace.add(LauncherKind::gog, "Before"); },
         [&] {
             auto edited = workspace.entries().front();
             edited.name = "After";
             workspace.update(edited);
         }},
        {"launcher record store: game added", [&] { workspace.add(LauncherKind::gog); },
         [&] {
             const auto entry = workspace.entries().front();
             const fs::path game = workspace.bottle(entry).driveC() / "Games/game.exe";
             fs::create_directories(game.parent_path());
             std::ofstream(game) << "MZ";
             workspace.addGame(entry.id, "Game", "Games/game.exe");
         }},
    };
    for (const auto& storeCase : cases) {
        auto setUp = [&] {
            fs::remove_all(dir / "data");
            if (storeCase.setUpFirst) workspace.initialize();
            storeCase.arrange();
        };
        setUp();
        before = summaryOf();
        storeCase.change();
        after = summaryOf();
        ASSERT_NE(before, after) << storeCase.name;
        const auto tally =
            test::sweepPowerLoss(mount.crashFs(), {storeCase.name, setUp, storeCase.change, [] {}, judgeRecords});
        EXPECT_EQ(tally.other, 0u) << storeCase.name;
    }
}

} // namespace
} // namespace kw
