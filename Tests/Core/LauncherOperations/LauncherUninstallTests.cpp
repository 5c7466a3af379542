// Uninstall planning and execution on real folders: the game count and preserved libraries, the
// recheck under the lock, the recovery folder, the restore after a failure at each step, and a
// child SIGKILLed at every step boundary.

#include "LauncherOperations/LauncherUninstall.hpp"

#include "Core/LauncherOperations/LauncherOperationsTesting.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/StepBoundary.hpp"

#include "Support/TempDir.hpp"

#include "Support/LockHolder.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::refusal;
using test::slurp;

// The record file and the bottle folder are both named from this id, so the path helpers of the
// fixture need nothing else to find them.
const std::string uninstalledLauncherID = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE01";
// Taken from the workspace's own constant, so a new wording there does not break these tests. The
// text below is spelled out, so a change to it fails here.
const std::string stop = LauncherWorkspace::stopEnvironmentMessage;
const std::string missing = "This Windows environment is missing or is a symbolic link. Nothing was changed.";


// The in-use check for tests in which no bottle is running. Planning and uninstalling both take
// such a check, and some tests pass a counting or throwing one instead.
bool never(const Bottle&) { return false; }

class UninstallTest : public ::testing::Test {
protected:
    // Must stay the first member: root, trashFolder and workspace are initialised from it, in
    // order of declaration.
    test::TempDir dir{"uninstall"};
    fs::path root = dir / "data";
    fs::path trashFolder = dir / "Trash";
    LauncherWorkspace workspace{{root, {}, {}, std::nullopt, nullptr, {}}};
    // Filled in this process's memory, so a run in a killed child leaves no trace here. The kill
    // test reads the Trash folder itself instead.
    std::vector<fs::path> trashed;
    // Empty lets the Trash move work. Other text makes the move fail with that text as its error.
    std::string trashError;
    // Reads trashError at the time of the call, so a test can switch between success and failure
    // without replacing the function. The throw comes before anything is touched: a failed move
    // leaves the folder where the uninstall had put it, which is what the restore starts from.
    UninstallTrashMove trash = [this](const fs::path& folder) {
        if (!trashError.empty()) throw LauncherWorkspaceError::message(trashError);
        fs::create_directories(trashFolder);
        const fs::path destination = trashFolder / folder.filename();
        fs::rename(folder, destination);
        trashed.push_back(destination);
        return destination;
    };

    // The hook is static and outlives the test object, while the lambdas set here capture locals
    // by reference. A test that ends early through an ASSERT or an exception would otherwise leave
    // the next one calling into a dead frame.
    void TearDown() override { StepBoundary::setHookForTesting({}); }

    // Replaces an existing file, and writes through a symbolic link to its target, so a test must
    // remove the path first when it wants to swap a link for a file. The temporary stream is
    // closed at the end of the statement, so the bytes can be read back at once.
    void write(const fs::path& path, const std::string& bytes) const {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    // Leaves a saved record and a small bottle with the two files that the tests look for. The
    // returned entry carries the createdAt that was saved, which a test needs to work out what the
    // reset record must look like.
    LauncherEntry launcher(LauncherKind kind = LauncherKind::steam) {
        workspace.initialize();
        LauncherEntry entry(uninstalledLauncherID, "My Steam", kind);
        // The executable and arguments are filled in so that a reset shows: the cleared record has
        // neither, and could not be told from the saved one otherwise.
        entry.executable = "Program Files (x86)/Steam/steam.exe";
        entry.arguments = {"-silent"};
        workspace.save(entry);
        write(prefix() / "drive_c/Program Files (x86)/Steam/steam.exe", "MZ");
        write(prefix() / "system.reg", "WINE REGISTRY Version 2\n");
        return entry;
    }
    fs::path prefix() const { return root / "Bottles" / ("launcher-" + uninstalledLauncherID); }
    fs::path mainPrefix() const { return root / "Bottles/main"; }
    fs::path recordFile() const { return root / "Launchers" / (uninstalledLauncherID + ".json"); }
    fs::path receiptFile() const { return root / ".main-steam-uninstalled.json"; }
    // Writes no record, because the main bottle is planned without one. It leaves an existing
    // receipt alone, so calling it after an uninstall gives a bottle that is back while the
    // receipt still says it was removed.
    void mainBottle() {
        workspace.initialize();
        write(mainPrefix() / "drive_c/Program Files (x86)/Steam/steam.exe", "MZ");
        write(mainPrefix() / "system.reg", "WINE REGISTRY Version 2\n");
    }
    // Looks at the direct children of the data root. A recovery folder that has reached the Trash
    // is not found, so an empty result after a run means that nothing was left behind beside the
    // user's data.
    std::vector<fs::path> recoveryFolders() const {
        std::vector<fs::path> found;
        for (const auto& item : fs::directory_iterator(root))
            if (item.path().filename().string().rfind("Halvorn Uninstall ", 0) == 0) found.push_back(item.path());
        return found;
    }
    // Writes a manifest and the empty game folder that it names. With appID 10 and folder
    // "Installed" this gives appmanifest_10.acf, named "Game 10", and common/Installed. The flags
    // decide the count: the game with 4 is counted below, the one with 1026 is not, although both
    // folders exist.
    void steamGame(const fs::path& steamapps, int appID, const std::string& folder, int stateFlags) const {
        write(steamapps / ("appmanifest_" + std::to_string(appID) + ".acf"),
              "\"AppState\"\n{\n\t\"appid\"\t\t\"" + std::to_string(appID) + "\"\n\t\"name\"\t\t\"Game " +
                  std::to_string(appID) + "\"\n\t\"StateFlags\"\t\t\"" + std::to_string(stateFlags) +
                  "\"\n\t\"installdir\"\t\t\"" + folder + "\"\n}\n");
        fs::create_directories(steamapps / "common" / folder);
    }
};

TEST_F(UninstallTest, TheMainSteamEnvironmentIsPlannedWithoutARecord) {
    mainBottle();
    const auto plan = planUninstall(workspace, std::nullopt, never);
    EXPECT_EQ(plan.id(), "main-steam");
    EXPECT_EQ(plan.name, "Steam");
    EXPECT_EQ(plan.ownedPrefix, mainPrefix());
    EXPECT_EQ(plan.recordBytes, std::nullopt);
    EXPECT_EQ(plan.detectedGameCount, 0);
    // A bottle in use is refused at planning already, before there is a plan to show.
    EXPECT_EQ(refusal([&] { planUninstall(workspace, std::nullopt, [](const Bottle&) { return true; }); }), stop);
}

TEST_F(UninstallTest, TheRecordAndTheEnvironmentMustBeRealLocalFiles) {
    const LauncherEntry entry = launcher();
    std::string bytes = slurp(recordFile());
    // Trailing white space keeps the record valid at the limit and one byte past it.
    write(recordFile(), bytes + std::string(4'000'000 - bytes.size(), ' '));
    EXPECT_EQ(planUninstall(workspace, uninstalledLauncherID, never).recordBytes->size(), 4'000'000u);
    write(recordFile(), bytes + std::string(4'000'001 - bytes.size(), ' '));
    EXPECT_EQ(refusal([&] { planUninstall(workspace, uninstalledLauncherID, never); }),
              "The launcher record is not a valid local file.");
    // The link leads to a valid record, so the refusal can come from nothing but the link.
    write(dir / "elsewhere.json", bytes);
    fs::remove(recordFile());
    fs::create_symlink(dir / "elsewhere.json", recordFile());
    EXPECT_EQ(refusal([&] { planUninstall(workspace, uninstalledLauncherID, never); }),
              "The launcher record is not a valid local file.");
    fs::remove(recordFile());
    write(recordFile(), bytes);

    // Moved out and not deleted, so the same environment can go back for the cases that follow.
    fs::rename(prefix(), dir / "moved");
    EXPECT_EQ(refusal([&] { planUninstall(workspace, uninstalledLauncherID, never); }), missing);
    fs::rename(dir / "moved", prefix());
    // A main bottle that is a link, even to a real bottle beside it.
    fs::create_directory_symlink(prefix(), mainPrefix());
    EXPECT_EQ(refusal([&] { planUninstall(workspace, std::nullopt, never); }), missing);
    // Removes the link and not the bottle behind it. With no main bottle at all the message is the
    // same as for a link.
    fs::remove(mainPrefix());
    EXPECT_EQ(refusal([&] { planUninstall(workspace, std::nullopt, never); }), missing);

    // Here the bottle is real and its parent folder is the link. That is caught too, with a
    // message of its own, as a move below a linked folder would act outside the data root.
    fs::rename(root / "Bottles", dir / "Bottles");
    fs::create_directory_symlink(dir / "Bottles", root / "Bottles");
    EXPECT_EQ(refusal([&] { planUninstall(workspace, uninstalledLauncherID, never); }),
              "The launcher data folder is not an owned directory. Nothing was changed.");
    fs::remove(root / "Bottles");
    fs::rename(dir / "Bottles", root / "Bottles");

    // Everything is back in place by now, so the held lock is the sole reason left for a refusal.
    // It stays held until the end of the test.
    const test::LockHolder other(root / LauncherWorkspace::lockFileName);
    const std::string busy = refusal([&] { planUninstall(workspace, uninstalledLauncherID, never); });
    EXPECT_EQ(busy, LauncherWorkspace::busyMessage);
    (void)entry;
}

TEST_F(UninstallTest, GamesAreCountedInsideAndLibrariesOutsideArePreserved) {
    LauncherEntry entry = launcher();
    const fs::path steamapps = prefix() / "drive_c/Program Files (x86)/Steam/steamapps";
    steamGame(steamapps, 10, "Installed", 4);
    steamGame(steamapps, 20, "Downloading", 1026);
    // A library on another disk, reached through D:, and drive letters in every direction.
    const fs::path external = dir / "External Disk";
    steamGame(external / "SteamLibrary/steamapps", 30, "Far", 4);
    fs::create_directories(prefix() / "dosdevices");
    fs::create_directory_symlink(external, prefix() / "dosdevices/d:");
    fs::create_directory_symlink("../drive_c", prefix() / "dosdevices/c:");
    // Neither link to the file system root may be listed as a library, whether the drive letter is
    // Z: or another one.
    fs::create_directory_symlink("/", prefix() / "dosdevices/Z:");
    fs::create_directory_symlink("/", prefix() / "dosdevices/f:");
    // Leads back into the environment, so it is no outside library, even though its target does
    // not exist.
    fs::create_directory_symlink("../drive_c/inner", prefix() / "dosdevices/e:");
    fs::create_directories(dir / "Other");
    fs::create_directory_symlink(dir / "Other", prefix() / "dosdevices/g:");
    // The backslashes are escaped twice: the source's four are two in the file and one in the
    // path. Entry 0 resolves through c: to a folder inside the environment and is left out. Entry
    // 1 resolves through d: to External Disk/SteamLibrary and is preserved.
    write(steamapps / "libraryfolders.vdf",
          "\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"C:\\\\Program Files (x86)\\\\Steam\"\n\t}\n\t\"1\"\n\t{\n\t\t"
          "\"path\"\t\t\"D:\\\\SteamLibrary\"\n\t}\n}\n");
    // Games added by hand: one folder twice, a sub-folder of a counted one, then its parent.
    entry.games = {{"00000000-0000-4000-8000-000000000001", "A", "Games/Sub/a.exe"},
                   {"00000000-0000-4000-8000-000000000002", "B", "Games/Sub/b.exe"},
                   {"00000000-0000-4000-8000-000000000003", "C", "Games/Sub/Deeper/c.exe"},
                   {"00000000-0000-4000-8000-000000000004", "D", "Games/d.exe"},
                   {"00000000-0000-4000-8000-000000000005", "Gone", "Gone/gone.exe"}};
    workspace.save(entry);
    for (const char* exe : {"Games/Sub/a.exe", "Games/Sub/b.exe", "Games/Sub/Deeper/c.exe", "Games/d.exe"})
        write(prefix() / "drive_c" / exe, "MZ");

    auto plan = planUninstall(workspace, uninstalledLauncherID, never);
    // Installed, Games/Sub and Games.
    EXPECT_EQ(plan.detectedGameCount, 3);
    // D: itself, and the far library's own root.
    EXPECT_EQ(plan.preservedExternalLibraries,
              (std::vector<fs::path>{dir / "External Disk", dir / "External Disk/SteamLibrary", dir / "Other"}));

    // A library list past 2,000,000 bytes is ignored; the far library is then only a drive.
    write(steamapps / "libraryfolders.vdf", std::string(2'000'001, ' '));
    // Takes away the link and leaves the disk's folder. Neither of the two entries below External
    // Disk may then remain.
    fs::remove(prefix() / "dosdevices/d:");
    plan = planUninstall(workspace, uninstalledLauncherID, never);
    EXPECT_EQ(plan.preservedExternalLibraries, std::vector<fs::path>{dir / "Other"});
}

TEST_F(UninstallTest, EpicItemsCountCompleteInstallsAndPreserveOutsideFolders) {
    launcher(LauncherKind::epic);
    const fs::path manifests = prefix() / "drive_c/ProgramData/Epic/EpicGamesLauncher/Data/Manifests";
    const fs::path outside = dir / "EpicGames";
    fs::create_directories(prefix() / "dosdevices");
    // The link is made before its target exists; the first write into the outside folder creates
    // it.
    fs::create_directory_symlink(outside, prefix() / "dosdevices/e:");
    fs::create_directory_symlink("../drive_c", prefix() / "dosdevices/c:");
    write(outside / "Far/far.exe", "MZ");
    write(prefix() / "drive_c/Games/Near/near.exe", "MZ");
    write(prefix() / "drive_c/Games/Half/half.exe", "MZ");
    // The one item that is counted: its folder is inside the environment, its executable is there
    // and it is not marked incomplete.
    write(manifests / "near.item", R"({"InstallLocation":"C:\\Games\\Near","LaunchExecutable":"near.exe"})");
    write(manifests / "half.item",
          R"({"InstallLocation":"C:\\Games\\Half","LaunchExecutable":"half.exe","bIsIncompleteInstall":true})");
    // Incomplete, so never a game to count, but its folder is still outside the environment and
    // must be reported as preserved.
    write(manifests / "far.item",
          R"({"InstallLocation":"E:\\Far","LaunchExecutable":"far.exe","bIsIncompleteInstall":true})");
    // The executable path climbs out of the item's own folder to a file that does exist. Existing
    // is not enough, and the item adds nothing to the count.
    write(manifests / "sly.item", R"({"InstallLocation":"C:\\Games\\Near","LaunchExecutable":"..\\Half\\half.exe"})");
    // Invalid JSON is passed over and does not make the whole plan fail.
    write(manifests / "broken.item", "{");
    const auto plan = planUninstall(workspace, uninstalledLauncherID, never);
    EXPECT_EQ(plan.detectedGameCount, 1);
    EXPECT_EQ(plan.preservedExternalLibraries, (std::vector<fs::path>{outside, outside / "Far"}));
}

TEST_F(UninstallTest, ALauncherIsResetAndItsEnvironmentGoesToTheTrash) {
    const LauncherEntry entry = launcher();
    const auto plan = planUninstall(workspace, uninstalledLauncherID, never);
    const auto result = uninstall(workspace, plan, never, trash);

    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(result.trashURL, trashed[0]);
    EXPECT_FALSE(entryExists(prefix()));
    EXPECT_TRUE(recoveryFolders().empty());
    // The recovery folder goes to the Trash as a whole, so the former record travels with the
    // environment, byte for byte as it was planned.
    EXPECT_EQ(slurp(result.trashURL / (uninstalledLauncherID + ".json")), *plan.recordBytes);
    EXPECT_TRUE(entryExists(result.trashURL / prefix().filename() / "drive_c/Program Files (x86)/Steam/steam.exe"));
    // The full text is pinned because it is all that a user has to go by when restoring by hand.
    // It names the original location of the environment and the folder for the record.
    EXPECT_EQ(slurp(result.trashURL / "RESTORE.txt"),
              "Halvorn uninstall recovery\n\nEnvironment: My Steam\nOriginal location: " + prefix().string() +
                  "\n\nQuit Halvorn before restoring. Move the environment folder back\nto its original location only "
                  "if that location is still absent.\nIf a launcher JSON file is included, restore it to:\n" +
                  (root / "Launchers").string() +
                  "\n\nExternal libraries, native launchers, shared graphics engines and\nseparate account "
                  "connections were not moved.");
    // The folder holds a complete environment and its record, so no one but the owner gets access.
    // The mask drops the set-ID and sticky bits, which are not part of this check.
    EXPECT_EQ(fs::status(result.trashURL).permissions() & fs::perms::all, fs::perms::owner_all);

    // Built from id, name and kind, with createdAt carried over. Equality therefore shows that the
    // executable and arguments were cleared and the launcher itself was kept.
    LauncherEntry expected(uninstalledLauncherID, "My Steam", LauncherKind::steam);
    expected.createdAt = entry.createdAt;
    EXPECT_EQ(workspace.entry(uninstalledLauncherID), expected);

    // The same plan again: the environment is gone.
    EXPECT_EQ(refusal([&] { uninstall(workspace, plan, never, trash); }), missing);
}

TEST_F(UninstallTest, APlanThatNoLongerHoldsChangesNothing) {
    launcher();
    const auto plan = planUninstall(workspace, uninstalledLauncherID, never);
    // Raises the game count from 0 to 1 after planning. The uninstall works the plan out again and
    // refuses when it differs, so a user never loses a game that the details did not show.
    steamGame(prefix() / "drive_c/Program Files (x86)/Steam/steamapps", 40, "New", 4);
    EXPECT_EQ(refusal([&] { uninstall(workspace, plan, never, trash); }),
              "This installation changed. Review its uninstall details again.");
    EXPECT_EQ(slurp(recordFile()), *plan.recordBytes);
    EXPECT_TRUE(recoveryFolders().empty());

    // In use right before the move: the recovery folder is cleaned up. The plan asked once; the
    // uninstall asks once more, at that point, and nowhere else.
    int asked = 0;
    // False on the first call, which is the plan's, and true on the second, made by the uninstall.
    const auto count = [&](const Bottle&) { return ++asked > 1; };
    // The earlier plan is stale since game 40 was added, and would be refused before the in-use
    // check is reached.
    const auto fresh = planUninstall(workspace, uninstalledLauncherID, count);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(refusal([&] { uninstall(workspace, fresh, count, trash); }), stop);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(recoveryFolders().empty());
    EXPECT_TRUE(entryExists(prefix() / "system.reg"));

    // An in-use check that fails there stops the uninstall the same way, its error passed on.
    const auto failing = [&](const Bottle&) -> bool {
        // The counter stands at 2 here. The plan's call makes it 3 and passes, and the uninstall's
        // call makes it 4 and throws.
        if (++asked > 3) throw LauncherWorkspaceError::message("The process table could not be read.");
        return false;
    };
    const auto again = planUninstall(workspace, uninstalledLauncherID, failing);
    EXPECT_EQ(refusal([&] { uninstall(workspace, again, failing, trash); }), "The process table could not be read.");
    EXPECT_TRUE(recoveryFolders().empty());
    EXPECT_TRUE(entryExists(prefix() / "system.reg"));
    EXPECT_EQ(slurp(recordFile()), *plan.recordBytes);
}

TEST_F(UninstallTest, TheMainSteamReceiptIsKeptAcrossUninstalls) {
    mainBottle();
    EXPECT_FALSE(wasMainSteamUninstalled(workspace));
    auto result = uninstall(workspace, planUninstall(workspace, std::nullopt, never), never, trash);
    const std::string first = slurp(receiptFile());
    const auto receipt = LauncherUninstallText::decodeReceipt(first);
    // An ASSERT, since the lines below read through the optional.
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->bottleName, "main");
    // The receipt and the recovery folder share one transaction ID, which lets a receipt be
    // matched to its folder in the Trash.
    EXPECT_EQ("Halvorn Uninstall " + receipt->transactionID, result.trashURL.filename().string());
    // The receipt is one line with its keys in a fixed order, so its text is pinned and not just
    // its decoded values.
    EXPECT_EQ(first.find('\n'), std::string::npos);
    EXPECT_EQ(first.rfind("{\"schema\":1,\"bottleName\":\"main\",\"transactionID\":", 0), 0u);
    EXPECT_TRUE(wasMainSteamUninstalled(workspace));

    // Set up again step by step: still uninstalled until the setup marker is there.
    mainBottle();
    EXPECT_TRUE(wasMainSteamUninstalled(workspace));
    // An empty file is enough: the marker counts by being there, not by its content.
    write(mainPrefix() / ".marrowdew-setup-v1", "");
    EXPECT_FALSE(wasMainSteamUninstalled(workspace));

    result = uninstall(workspace, planUninstall(workspace, std::nullopt, never), never, trash);
    // The receipt is about to be overwritten, so the former one is kept in the recovery folder,
    // where a restore can take it from.
    EXPECT_EQ(slurp(result.trashURL / "previous-main-uninstall.json"), first);
    EXPECT_NE(slurp(receiptFile()), first);

    // The second uninstall took the setup marker away with the bottle, so the answer now depends
    // on the receipt alone. Another schema, another bottle name or a missing date makes it
    // invalid; a fractional date and an unknown key do not.
    for (const auto& [text, expected] : std::vector<std::pair<std::string, bool>>{
             {R"({"schema":2,"bottleName":"main","transactionID":"X","removedAt":1})", false},
             {R"({"schema":1,"bottleName":"other","transactionID":"X","removedAt":1})", false},
             {R"({"schema":1,"bottleName":"main","transactionID":"X"})", false},
             {R"({"schema":1,"bottleName":"main","transactionID":"X","removedAt":1.5,"more":true})", true}}) {
        write(receiptFile(), text);
        EXPECT_EQ(wasMainSteamUninstalled(workspace), expected) << text;
    }
}

TEST_F(UninstallTest, AnInvalidReceiptBlocksTheMainUninstall) {
    mainBottle();
    const std::string valid = R"({"schema":1,"bottleName":"main","transactionID":"X","removedAt":1})";
    // Padded to exactly 4096 bytes, the largest receipt that is accepted. One more space makes it
    // invalid.
    write(receiptFile(), valid + std::string(4096 - valid.size(), ' '));
    EXPECT_TRUE(wasMainSteamUninstalled(workspace));
    write(receiptFile(), valid + std::string(4097 - valid.size(), ' '));
    EXPECT_FALSE(wasMainSteamUninstalled(workspace));
    // Planning does not mind the bad receipt; the uninstall does. The plan stays usable for the
    // link case below because the refused run changed nothing.
    const auto plan = planUninstall(workspace, std::nullopt, never);
    EXPECT_EQ(refusal([&] { uninstall(workspace, plan, never, trash); }), "The uninstall receipt is not a valid local file.");
    fs::remove(receiptFile());
    write(dir / "receipt.json", valid);
    // The target is a valid receipt of ordinary size, so being a link is what disqualifies it.
    fs::create_symlink(dir / "receipt.json", receiptFile());
    EXPECT_FALSE(wasMainSteamUninstalled(workspace));
    EXPECT_EQ(refusal([&] { uninstall(workspace, plan, never, trash); }), "The uninstall receipt is not a valid local file.");
    EXPECT_TRUE(entryExists(mainPrefix() / "system.reg"));
    EXPECT_TRUE(recoveryFolders().empty());
}

TEST_F(UninstallTest, AFailedTrashMoveIsUndone) {
    launcher();
    trashError = "The Trash is full.";
    // The restore succeeded, so the caller gets the Trash's own error. The longer text about
    // preserved files is for a restore that fails as well.
    EXPECT_EQ(refusal([&] { uninstall(workspace, planUninstall(workspace, uninstalledLauncherID, never), never, trash); }),
              trashError);
    const auto plan = planUninstall(workspace, uninstalledLauncherID, never);
    EXPECT_EQ(slurp(recordFile()), *plan.recordBytes);
    EXPECT_TRUE(entryExists(prefix() / "system.reg"));
    EXPECT_TRUE(recoveryFolders().empty());

    // The main receipt written for the first time is removed again.
    mainBottle();
    EXPECT_EQ(refusal([&] { uninstall(workspace, planUninstall(workspace, std::nullopt, never), never, trash); }),
              trashError);
    EXPECT_FALSE(entryExists(receiptFile()));
    EXPECT_TRUE(entryExists(mainPrefix() / "system.reg"));

    // Another folder took the environment's place: it stays in the recovery folder, named.
    trash = [&](const fs::path&) -> fs::path {
        fs::create_directories(prefix());
        throw LauncherWorkspaceError::message("The Trash is full.");
    };
    const std::string composed = refusal([&] { uninstall(workspace, plan, never, trash); });
    const auto kept = recoveryFolders();
    // An ASSERT, because kept[0] is read next.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(composed, "Uninstall could not finish. Your files are preserved for recovery at " + kept[0].string() +
                            ". Another environment appeared at the original location.");
    EXPECT_TRUE(entryExists(kept[0] / prefix().filename() / "system.reg"));
}

// Every step boundary of a run, in order.
std::vector<std::string> boundariesOf(const std::function<void()>& run) {
    std::vector<std::string> reached;
    // The name is copied into a string, as the view need not outlive the call. The hook refers to
    // the local list and so has to be cleared before returning.
    StepBoundary::setHookForTesting([&](std::string_view boundary) { reached.emplace_back(boundary); });
    run();
    StepBoundary::setHookForTesting({});
    return reached;
}

TEST_F(UninstallTest, AFailureAtEveryStepLeavesNothingChanged) {
    // Each boundary stands for the step that follows it: the injected failure is that step's.
    for (const bool mainSteam : {false, true}) {
        const std::optional<std::string> id = mainSteam ? std::nullopt : std::optional<std::string>(uninstalledLauncherID);
        std::vector<std::string> steps;
        {
            // The step names come from a successful run in a separate workspace, so the list
            // follows the code by itself and the fixture's data is not used up.
            test::TempDir scratch("uninstall-steps");
            LauncherWorkspace other({scratch / "data", {}, {}, std::nullopt, nullptr, {}});
            other.initialize();
            if (mainSteam) {
                scratch.write("data/Bottles/main/system.reg", "x");
                // The same starting state as the real runs below, so that both pass the same
                // boundaries.
                scratch.write("data/.main-steam-uninstalled.json",
                              R"({"schema":1,"bottleName":"main","transactionID":"OLD","removedAt":1})");
            } else {
                other.save(LauncherEntry(uninstalledLauncherID, "Steam", LauncherKind::steam));
                scratch.write("data/Bottles/launcher-" + uninstalledLauncherID + "/system.reg", "x");
            }
            const auto plan = planUninstall(other, id, never);
            // This Trash move hands the folder back unmoved. It succeeds, so no restore step gets
            // into the list.
            steps = boundariesOf([&] { uninstall(other, plan, never, [](const fs::path& folder) { return folder; }); });
        }
        steps.pop_back(); // after the Trash move nothing is left to fail
        const fs::path bottle = mainSteam ? mainPrefix() : prefix();
        if (mainSteam) {
            mainBottle();
            write(receiptFile(), R"({"schema":1,"bottleName":"main","transactionID":"OLD","removedAt":1})");
        } else {
            launcher();
        }
        const std::string record = mainSteam ? "" : slurp(recordFile());
        const std::string receipt = mainSteam ? slurp(receiptFile()) : "";
        // One environment serves all steps. That works because each failed run has to put
        // everything back, and a step that did not would also upset the ones after it.
        for (const std::string& step : steps) {
            SCOPED_TRACE(step);
            const auto plan = planUninstall(workspace, id, never);
            StepBoundary::setHookForTesting([&](std::string_view boundary) {
                if (boundary == step) throw LauncherWorkspaceError::message("Injected failure.");
            });
            // The restore runs with the hook still set, yet the injected error must come through
            // unchanged, with no mention of a recovery folder.
            EXPECT_EQ(refusal([&] { uninstall(workspace, plan, never, trash); }), "Injected failure.");
            StepBoundary::setHookForTesting({});
            EXPECT_TRUE(entryExists(bottle / "system.reg"));
            EXPECT_EQ(slurp(mainSteam ? receiptFile() : recordFile()), mainSteam ? receipt : record);
            EXPECT_TRUE(recoveryFolders().empty());
            EXPECT_TRUE(trashed.empty());
        }
        // A restore that fails in turn keeps the recovery folder and names it.
        trashError = "The Trash is full.";
        // Named by hand, because the successful run never reaches them. The Trash failure starts
        // the restore, and the hook then makes the restore itself fail.
        for (const std::string step : {"uninstall.restore.move", "uninstall.restore.record", "uninstall.restore.receipt",
                                       "uninstall.cleanup"}) {
            // The launcher has a record to restore and the main bottle a receipt. The other one's
            // boundary would never be reached, so the run would end as a plain Trash failure with
            // no folder kept.
            if ((step == "uninstall.restore.record" && mainSteam) || (step == "uninstall.restore.receipt" && !mainSteam))
                continue;
            SCOPED_TRACE(step);
            const auto plan = planUninstall(workspace, id, never);
            StepBoundary::setHookForTesting([&](std::string_view boundary) {
                if (boundary == step) throw LauncherWorkspaceError::message("Injected failure.");
            });
            const std::string error = refusal([&] { uninstall(workspace, plan, never, trash); });
            StepBoundary::setHookForTesting({});
            const auto kept = recoveryFolders();
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(error, "Uninstall could not finish. Your files are preserved for recovery at " + kept[0].string() +
                                 ". Injected failure.");
            EXPECT_TRUE(entryExists(kept[0] / "RESTORE.txt"));
            // The record goes back before the environment does: a failure up to the move back leaves
            // the environment in the recovery folder; a failed clean-up comes after everything was
            // put back.
            EXPECT_EQ(entryExists(kept[0] / bottle.filename()), step != "uninstall.cleanup");
            if (step == "uninstall.cleanup") {
                EXPECT_EQ(slurp(mainSteam ? receiptFile() : recordFile()), mainSteam ? receipt : record);
            }
            // Put everything back by hand, as the note says.
            if (entryExists(kept[0] / bottle.filename())) fs::rename(kept[0] / bottle.filename(), bottle);
            // Written for every step, as the restore may have stopped before it put the old bytes
            // back. Where it had done so already, this changes nothing.
            writeFileAtomically(mainSteam ? receiptFile() : recordFile(), mainSteam ? receipt : record);
            // Otherwise the next step would find two recovery folders and fail on the count.
            fs::remove_all(kept[0]);
        }
        trashError.clear();
    }
}


TEST_F(UninstallTest, AKilledUninstallLeavesEachThingAtOneOfItsTwoPlaces) {
    // Killed at each boundary of a run whose Trash move works and of one whose move fails (so the
    // restore's boundaries are reached too).
    for (const bool mainSteam : {false, true})
        for (const bool trashFails : {false, true})
            for (int killAt = 0;; ++killAt) {
                SCOPED_TRACE(std::string(mainSteam ? "main " : "launcher ") + (trashFails ? "restore " : "") +
                             std::to_string(killAt));
                // A killed run cleans up nothing after itself, so both folders are built anew for
                // the next boundary.
                fs::remove_all(root);
                fs::remove_all(trashFolder);
                std::string record, reset, receipt;
                const fs::path bottle = mainSteam ? mainPrefix() : prefix();
                std::optional<std::string> id;
                if (mainSteam) {
                    mainBottle();
                    receipt = R"({"schema":1,"bottleName":"main","transactionID":"OLD","removedAt":1})";
                    write(receiptFile(), receipt);
                } else {
                    const LauncherEntry entry = launcher();
                    id = uninstalledLauncherID;
                    record = slurp(recordFile());
                    // Works out beforehand what the reset must write, so the record can be
                    // compared byte by byte with its two permitted values.
                    LauncherEntry cleared(uninstalledLauncherID, entry.name, entry.kind);
                    cleared.createdAt = entry.createdAt;
                    reset = encodeLauncherEntry(cleared);
                }
                trashError = trashFails ? "The Trash is full." : "";
                const auto plan = planUninstall(workspace, id, never);
                // Ends the otherwise endless loop: false means that the run had no boundary left
                // to be killed at. New steps in the uninstall are therefore covered without a
                // count to keep up to date.
                if (!test::killedAt([&] { uninstall(workspace, plan, never, trash); }, killAt, dir / "trace")) break;

                // The environment: at its place, or in a recovery folder (in the data root or the
                // Trash) beside its restore note.
                std::vector<fs::path> places;
                // One file stands for the environment here; whether it is complete after a power
                // cut is the other test's subject.
                if (entryExists(bottle / "system.reg")) places.push_back(bottle);
                std::vector<fs::path> recovery = recoveryFolders();
                if (entryExists(trashFolder))
                    for (const auto& item : fs::directory_iterator(trashFolder)) recovery.push_back(item.path());
                for (const fs::path& folder : recovery)
                    if (entryExists(folder / bottle.filename() / "system.reg")) {
                        places.push_back(folder);
                        EXPECT_TRUE(entryExists(folder / "RESTORE.txt"));
                    }
                // None would mean a lost environment, two would mean a copy left at both ends of a
                // move.
                EXPECT_EQ(places.size(), 1u);
                if (mainSteam) {
                    const std::string now = slurp(receiptFile());
                    // A new receipt carries a transaction ID that the test cannot know in advance,
                    // so it has to be readable and not equal to a given text. A half-written one
                    // is neither and fails.
                    EXPECT_TRUE(now == receipt || LauncherUninstallText::decodeReceipt(now)) << now;
                } else {
                    const std::string now = slurp(recordFile());
                    EXPECT_TRUE(now == record || now == reset) << now;
                }
            }
}

TEST(UninstallTextTests, SteamLibraryPathsMatchTheRegularExpression) {
    using LauncherUninstallText::steamLibraryPaths;
    // The values come back as they stand in the file, with doubled backslashes. Undoing the
    // escapes is left to the caller.
    EXPECT_EQ(steamLibraryPaths("\"path\"\t\t\"C:\\\\A\"\n\"path\"  \"D:\\\\B\""),
              (std::vector<std::string>{"C:\\\\A", "D:\\\\B"}));
    // The first key is followed by an empty value, which does not match. The search goes on and
    // finds the second key with its value x.
    EXPECT_EQ(steamLibraryPaths("\"path\"\"\"\"path\" \"x\""), std::vector<std::string>{"x"});
    EXPECT_EQ(steamLibraryPaths("\"path\" \"unterminated"), std::vector<std::string>{});
    // The key is case-sensitive, and line breaks, vertical tabs and form feeds count as white
    // space between key and value.
    EXPECT_EQ(steamLibraryPaths("\"PATH\" \"x\" \"path\"\n\r\v\f\"y\""), std::vector<std::string>{"y"});
    // The second "path" is used up as the value of the first. The search resumes behind it, so it
    // is not taken as a key again and z is not reported.
    EXPECT_EQ(steamLibraryPaths("\"path\"\"path\"\"z\""), std::vector<std::string>{"path"});
}

} // namespace
} // namespace kw
