// Uninstall of a launcher environment and of the main Steam bottle under power loss: cut at each
// step boundary and after it returned, on a file system that keeps only what was synced, with the
// user's Trash on that same file system. As the kill sweep asks, the environment is then whole at
// exactly one of its places (its own, a recovery folder beside its restore note, the Trash) and
// the record (or receipt) holds one of its two values; a power cut must not pair a reset record
// with an environment still in place, and an uninstall that returned has its environment in the
// Trash. A failed Trash move is swept too: its restore must leave the environment in place.

#include "LauncherOperations/LauncherUninstall.hpp"

#include "Foundation/FilePaths.hpp"
#include "Support/PowerLossSweep.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

const std::string powerLossLauncherID = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE21";
const std::string oldMainReceipt = R"({"schema":1,"bottleName":"main","transactionID":"OLD","removedAt":1})";

void writeForPowerLoss(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Points XDG_DATA_HOME (where the Trash is) into the test's folder while it lives.
class TrashHome {
public:
    explicit TrashHome(const fs::path& dataHome) {
        if (const char* value = std::getenv("XDG_DATA_HOME")) previous_ = value;
        ::setenv("XDG_DATA_HOME", dataHome.c_str(), 1);
    }
    ~TrashHome() {
        if (previous_) {
            ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }
    TrashHome(const TrashHome&) = delete;
    TrashHome& operator=(const TrashHome&) = delete;

private:
    std::optional<std::string> previous_;
};

TEST(LauncherUninstallPowerLoss, TheEnvironmentIsWholeAtOnePlaceAndTheRecordMatchesIt) {
    KW_REQUIRE_CRASHFS();
    test::PowerLossMount mount;
    test::TempDir dir("uninstall-powerloss");
    const fs::path root = dir / "data";
    const fs::path dataHome = dir / "share";
    const fs::path trashFiles = dataHome / "Trash/files";
    const TrashHome trashHome(dataHome);
    const LauncherWorkspace workspace{{root, {}, {}, std::nullopt, nullptr, {}}};
    // Outside the mount: the cut takes back nothing of it.
    const fs::path returned = fs::path(KW_TEST_STATE_DIR) / ("uninstall-powerloss-returned-" + std::to_string(::getpid()));
    const auto never = [](const Bottle&) { return false; };

    // The main Steam bottle with a receipt of an earlier uninstall and without one (which its
    // restore removes again).
    struct Subject {
        const char* name;
        bool mainSteam;
        bool earlierReceipt;
    };
    for (const Subject& subject : {Subject{"launcher uninstall", false, false},
                                   Subject{"main Steam uninstall", true, true},
                                   Subject{"first main Steam uninstall", true, false}})
        for (const bool trashFails : {false, true}) {
            const bool mainSteam = subject.mainSteam;
            const std::string name = std::string(subject.name) + (trashFails ? ", Trash move fails" : "");
            const fs::path bottle = root / "Bottles" / (mainSteam ? "main" : "launcher-" + powerLossLauncherID);
            const fs::path recordFile = root / "Launchers" / (powerLossLauncherID + ".json");
            const fs::path receiptFile = root / ".main-steam-uninstalled.json";
            std::string record;
            std::string reset;
            LauncherUninstallPlan plan;

            auto setUp = [&] {
                fs::remove_all(root);
                fs::remove_all(dataHome);
                fs::remove(returned);
                fs::create_directories(dataHome);
                workspace.initialize();
                writeForPowerLoss(bottle / "drive_c/Program Files (x86)/Steam/steam.exe", "MZ");
                writeForPowerLoss(bottle / "system.reg", "WINE REGISTRY Version 2\n");
                std::optional<std::string> id;
                if (mainSteam) {
                    if (subject.earlierReceipt) writeForPowerLoss(receiptFile, oldMainReceipt);
                } else {
                    LauncherEntry entry(powerLossLauncherID, "My Steam", LauncherKind::steam);
                    entry.executable = "Program Files (x86)/Steam/steam.exe";
                    workspace.save(entry);
                    record = test::slurp(recordFile);
                    LauncherEntry cleared(powerLossLauncherID, entry.name, entry.kind);
                    cleared.createdAt = entry.createdAt;
                    reset = encodeLauncherEntry(cleared);
                    id = powerLossLauncherID;
                }
                plan = planUninstall(workspace, id, never);
            };
            auto transaction = [&] {
                const UninstallTrashMove failingTrash = [](const fs::path&) -> fs::path {
                    throw LauncherWorkspaceError::message("The Trash is full.");
                };
                try {
                    // No move of our own: the system's, into the Trash under XDG_DATA_HOME.
                    uninstall(workspace, plan, never, trashFails ? failingTrash : UninstallTrashMove{});
                } catch (const std::exception&) {
                    if (!trashFails) throw;
                }
                std::ofstream(returned) << "returned";
            };
            auto judge = [&] {
                const bool hasReturned = entryExists(returned);
                // Where the environment is, whole.
                enum class Place { own, recovery, trash };
                std::vector<Place> places;
                auto whole = [&](const fs::path& folder) {
                    return test::slurp(folder / "system.reg") == "WINE REGISTRY Version 2\n" &&
                           test::slurp(folder / "drive_c/Program Files (x86)/Steam/steam.exe") == "MZ";
                };
                if (whole(bottle)) places.push_back(Place::own);
                auto lookIn = [&](const fs::path& folder, Place place) {
                    if (!entryExists(folder)) return;
                    for (const auto& item : fs::directory_iterator(folder)) {
                        if (item.path().filename().string().rfind("Halvorn Uninstall ", 0) != 0) continue;
                        if (!whole(item.path() / bottle.filename())) continue;
                        EXPECT_NE(test::slurp(item.path() / "RESTORE.txt"), "") << "a recovery folder without its note";
                        places.push_back(place);
                    }
                };
                lookIn(root, Place::recovery);
                lookIn(trashFiles, Place::trash);
                if (places.size() != 1) {
                    ADD_FAILURE() << "the environment is whole at " << places.size() << " places";
                    return test::Survived::other;
                }
                const std::string now = test::slurp(mainSteam ? receiptFile : recordFile);
                bool before = false;
                if (mainSteam) {
                    before = now == (subject.earlierReceipt ? oldMainReceipt : "");
                    if (!before && !LauncherUninstallText::decodeReceipt(now)) {
                        ADD_FAILURE() << "an unreadable receipt: " << now;
                        return test::Survived::other;
                    }
                } else {
                    before = now == record;
                    if (!before && now != reset) {
                        ADD_FAILURE() << "a record of neither kind: " << now;
                        return test::Survived::other;
                    }
                }
                const Place place = places.front();
                if (hasReturned) {
                    // A returned uninstall is in the Trash; a failed one put everything back.
                    const bool expected = trashFails ? (before && place == Place::own) : (!before && place == Place::trash);
                    if (!expected) {
                        ADD_FAILURE() << "the uninstall returned, yet its outcome did not survive";
                        return test::Survived::other;
                    }
                }
                // The record still names the environment: in place, or moved aside as a killed
                // uninstall leaves it, beside a note that says how to put it back.
                if (before) return place == Place::trash ? test::Survived::other : test::Survived::old;
                if (place == Place::own) {
                    ADD_FAILURE() << "the record was reset, yet the environment is back in place";
                    return test::Survived::other;
                }
                return test::Survived::fresh;
            };
            test::PowerLossCase sweep{name, setUp, transaction, [] {}, judge};
            // A failed uninstall leaves the old state by design.
            sweep.durableOnReturn = !trashFails;
            const auto tally = test::sweepPowerLoss(mount.crashFs(), sweep);
            EXPECT_EQ(tally.other, 0u) << name;
        }
    fs::remove(returned);
}

} // namespace
} // namespace kw
