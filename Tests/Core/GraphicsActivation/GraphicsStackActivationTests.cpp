/*
 * Runs activation, switching, rollback and restore on a fixture bottle in a temporary folder and
 * compares the files before and after. Most tests go through the fixture's activate and restore
 * helpers and steer them with an idle check, a binding check or a publish hook. Counting the calls
 * of these callbacks is how a test picks the moment at which something goes wrong, so adding or
 * moving a check inside the activator shifts that moment. snapshot serves where nothing at all may
 * change, liveState where backups may remain, and the digest memo is tested apart from any bottle.
 */
#include "GraphicsActivationTestSupport.hpp"

#include "Foundation/SHA256.hpp"
#include "GraphicsActivation/StepDigests.hpp"

#include <fstream>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace kw::test {
namespace {

using Kind = GraphicsStackActivatorError::Kind;

std::string payloadBytes(const VerifiedGraphicsComponentPayload& payload, const std::string& relative) {
    return slurp(payload.payloadRoot / relative);
}

// Keys have the form of destinationRelativePath, for example drive_c/windows/syswow64/d3d9.dll, so
// an entry of a receipt or baseline can look up its original bytes directly.
std::map<std::string, std::string> systemFiles(const ActivationFixture& fx) {
    std::map<std::string, std::string> files;
    for (const char* folder : {"system32", "syswow64"})
        for (const auto& entry : fs::directory_iterator(fx.bottle.prefix / "drive_c/windows" / folder))
            files[std::string("drive_c/windows/") + folder + "/" + entry.path().filename().string()] =
                slurp(entry.path());
    return files;
}

TEST_F(ActivationTest, DXVKPlacesItsTenFilesAndRecordsTheOriginals) {
    const auto before = systemFiles(fx);
    const auto receipt = activate(GraphicsStack::dxvk);

    EXPECT_EQ(receipt.schemaVersion, 2);
    EXPECT_EQ(receipt.stack, GraphicsStack::dxvk);
    ASSERT_EQ(receipt.files.size(), 10u);
    EXPECT_EQ(receipt.files.front().destinationRelativePath, "drive_c/windows/system32/d3d10core.dll");
    EXPECT_EQ(receipt.requiredWINEDLLOVERRIDES(), "d3d10core=n,b;d3d11=n,b;d3d8=n,b;d3d9=n,b;dxgi=n,b");
    // A UTC time such as 2026-01-05T10:20:30Z has 20 characters, so a fraction of a second or an
    // offset would fail here.
    EXPECT_EQ(receipt.activatedAt.size(), 20u);
    EXPECT_EQ(receipt.activatedAt.back(), 'Z');
    const auto dxvk = *fx.dxvk();
    for (const auto& file : receipt.files) {
        EXPECT_EQ(fx.read(file.destinationRelativePath), payloadBytes(dxvk, file.sourceRelativePath))
            << file.destinationRelativePath;
        EXPECT_EQ(file.sha256, sha256::hex(fx.read(file.destinationRelativePath)));
    }
    // The folder names cross over: 64-bit x64 files go to system32 and 32-bit x32 files go to
    // syswow64, as 64-bit Windows lays them out.
    EXPECT_EQ(fx.read("drive_c/windows/system32/dxgi.dll"), payloadBytes(dxvk, "dxvk-3.0.1/x64/dxgi.dll"));
    EXPECT_EQ(fx.read("drive_c/windows/syswow64/d3d9.dll"), payloadBytes(dxvk, "dxvk-3.0.1/x32/d3d9.dll"));

    // activation.json is the receipt's deterministic encoding; the receipt reads back strictly.
    EXPECT_EQ(fx.read(".halvorn/graphics/activation.json"), GSA::encodedJSONData(json(receipt)));
    EXPECT_EQ(GSA::receipt(fx.bottle), receipt);
    EXPECT_FALSE(journalExists());
    EXPECT_FALSE(fs::exists(graphics() / "transactions") && !fs::is_empty(graphics() / "transactions"));

    // Every original stands in baseline/files under its digest, byte for byte.
    const auto baseline = json::parse(fx.read(".halvorn/graphics/baseline.json")).get<GSA::BaselineIndex>();
    ASSERT_EQ(baseline.entries.size(), 10u);
    for (const auto& entry : baseline.entries) {
        const auto original = before.at(entry.destinationRelativePath);
        // The fixture has an original at each of these ten paths, so each entry needs a backup; an
        // entry without one would mean that nothing stood there.
        ASSERT_TRUE(entry.backupRelativePath.has_value()) << entry.destinationRelativePath;
        EXPECT_EQ(*entry.originalSHA256, sha256::hex(original));
        EXPECT_EQ(*entry.originalByteCount, static_cast<int64_t>(original.size()));
        EXPECT_EQ(sha256::hex(slurp(graphics() / *entry.backupRelativePath)), sha256::hex(original));
    }
    if (auto wine = debianWineModule("d3d11.dll")) {
        const auto& d3d11 = baseline.entries[1];
        EXPECT_EQ(d3d11.destinationRelativePath, "drive_c/windows/system32/d3d11.dll");
        EXPECT_EQ(sha256::hex(slurp(graphics() / *d3d11.backupRelativePath)), sha256::hex(*wine));
    }
}

TEST_F(ActivationTest, SecondActivationOfTheSameStackWritesNothing) {
    const auto first = activate(GraphicsStack::dxvk);
    const auto snapshot = fx.snapshot();
    // Rewriting the same bytes would leave the contents equal but move the modification time, so
    // the time is compared as well.
    const auto mtime = fs::last_write_time(fx.bottle.prefix / "drive_c/windows/system32/d3d11.dll");
    const auto second = activate(GraphicsStack::dxvk);
    EXPECT_EQ(second, first);
    EXPECT_EQ(fx.snapshot(), snapshot);
    EXPECT_EQ(fs::last_write_time(fx.bottle.prefix / "drive_c/windows/system32/d3d11.dll"), mtime);
}

// The stacks follow one another in the same bottle, so the second and third cases are switches,
// not first activations. The number of files does not follow from the overrides: vkd3d overrides
// three modules, six files over the two folders, yet places ten with the help of the DXVK macOS
// payload.
TEST_F(ActivationTest, EachStackPlacesItsInventory) {
    struct Case {
        GraphicsStack stack;
        size_t files;
        std::string overrides;
    };
    for (const auto& c : {Case{GraphicsStack::dxmt, 8, "d3d10core=b;d3d11=b;d3d12=b;d3d12core=b;d3d8=b;d3d9=b;dxgi=b"},
                          Case{GraphicsStack::dxvkMacOS, 4, "d3d10core=n,b;d3d11=n,b;dxgi=b"},
                          Case{GraphicsStack::vkd3d, 10, "d3d12=n,b;d3d12core=n,b;dxgi=n,b"}}) {
        const auto receipt = activate(c.stack);
        EXPECT_EQ(receipt.files.size(), c.files) << toString(c.stack);
        EXPECT_EQ(receipt.requiredWINEDLLOVERRIDES(), c.overrides);
        EXPECT_TRUE(GSA::receipt(fx.bottle).has_value()) << toString(c.stack);
        for (const auto& file : receipt.files)
            EXPECT_EQ(sha256::hex(fx.read(file.destinationRelativePath)), file.sha256);
    }
    // vkd3d placed d3d12core.dll where nothing stood: recorded as absent, removed on restore.
    const auto baseline = json::parse(fx.read(".halvorn/graphics/baseline.json")).get<GSA::BaselineIndex>();
    const auto core = std::find_if(baseline.entries.begin(), baseline.entries.end(), [](const auto& e) {
        return e.destinationRelativePath == "drive_c/windows/system32/d3d12core.dll";
    });
    ASSERT_NE(core, baseline.entries.end());
    EXPECT_FALSE(core->originalSHA256.has_value());
    EXPECT_FALSE(core->backupRelativePath.has_value());
}

TEST_F(ActivationTest, SwitchingStacksPutsBackWhatTheNewStackDoesNotUse) {
    const auto original = fx.liveState();
    const auto originalBytes = systemFiles(fx);
    activate(GraphicsStack::dxvk);
    const auto receipt = activate(GraphicsStack::dxvkMacOS);
    ASSERT_EQ(receipt.files.size(), 4u);
    // The new stack places d3d10core and d3d11 in the two folders. The other six files that DXVK
    // had replaced, three modules twice, must hold their first bytes again.
    for (const char* module : {"d3d8.dll", "d3d9.dll", "dxgi.dll"})
        for (const char* folder : {"system32", "syswow64"}) {
            const std::string path = std::string("drive_c/windows/") + folder + "/" + module;
            EXPECT_EQ(sha256::hex(fx.read(path)), sha256::hex(originalBytes.at(path))) << path;
        }
    const auto macos = *fx.dxvkMacOS();
    EXPECT_EQ(fx.read("drive_c/windows/syswow64/d3d11.dll"),
              payloadBytes(macos, "dxvk-macOS-async-v1.10.3-20230507-repack/x32/d3d11.dll"));

    // Back to the baseline: every original byte for byte, no receipt, no journal.
    restore();
    auto after = fx.liveState();
    // The baseline index stays after a restore, so it is taken out before comparing with the state
    // in which it did not exist yet.
    after.erase(".halvorn/graphics/baseline.json");
    EXPECT_EQ(after, original);
    EXPECT_TRUE(GSA::isBaselineRestored(fx.bottle));
}

TEST_F(ActivationTest, BaselineKeepsTheFirstOriginalAcrossStacks) {
    const std::string dxgi = "drive_c/windows/system32/dxgi.dll";
    const auto original = fx.read(dxgi);
    // When vkd3d is activated, the dxgi.dll on disk is DXVK's. Recording that as the original
    // would make the restore bring back DXVK, so a path already in the baseline has to keep its
    // first entry.
    activate(GraphicsStack::dxvk);
    activate(GraphicsStack::vkd3d);
    activate(GraphicsStack::dxvk);
    restore();
    EXPECT_EQ(sha256::hex(fx.read(dxgi)), sha256::hex(original));
    EXPECT_FALSE(fs::exists(fx.bottle.prefix / "drive_c/windows/system32/d3d12core.dll"));
}

TEST_F(ActivationTest, AFileChangedBehindOurBackIsRefusedAndLeftAlone) {
    activate(GraphicsStack::dxvk);
    // This write goes past the activator, so the file no longer has the digest in the receipt.
    // Replacing it would lose bytes that no backup holds; activation and restore both refuse, and
    // the snapshot comparisons show that neither changed anything.
    fx.write("drive_c/windows/system32/d3d11.dll", "someone else's d3d11");
    const auto snapshot = fx.snapshot();
    const auto error = activatorErrorOf([&] { activate(GraphicsStack::dxvkMacOS); });
    EXPECT_EQ(error.kind(), Kind::destinationModified);
    EXPECT_EQ(error.description(),
              "drive_c/windows/system32/d3d11.dll was modified outside Halvorn. It was left untouched.");
    EXPECT_EQ(fx.snapshot(), snapshot);
    EXPECT_EQ(activatorErrorOf([&] { restore(); }).kind(), Kind::destinationModified);
    EXPECT_EQ(fx.snapshot(), snapshot);
}

TEST_F(ActivationTest, BusyBeforeTheSecondFileRollsEverythingBack) {
    activate(GraphicsStack::dxvk);
    const auto before = fx.liveState();
    int published = 0;
    bool refused = false;
    // In use exactly once: right before the second destination is published.
    const auto idle = [&](const Bottle&) {
        // The hook runs just before a file is published, so the count reaches 2 with one file in
        // place and the second about to go in. The next check answers busy once. After that,
        // refused makes the answers idle again, because the rollback asks too and would otherwise
        // end in rollbackFailed.
        if (published < 2 || refused) return true;
        refused = true;
        return false;
    };
    const auto hook = [&](int, const fs::path&) { ++published; };
    const auto error = activatorErrorOf([&] { activate(GraphicsStack::vkd3d, idle, hook); });
    EXPECT_EQ(error.kind(), Kind::bottleBusy);
    EXPECT_EQ(error.description(),
              "Bottle fixture is still running. Quit its Windows apps before changing the graphics stack.");
    EXPECT_EQ(fx.liveState(), before);
    EXPECT_FALSE(journalExists());
}

TEST_F(ActivationTest, FailureMidWayIsRolledBackToTheStateBefore) {
    activate(GraphicsStack::dxvk);
    const auto before = fx.liveState();
    int calls = 0;
    const auto binding = [&](const Bottle&) {
        if (++calls == 4) throw std::runtime_error("The bottle's runtime binding changed during graphics preparation");
    };
    // The exception has to come through with its own type and text: after a rollback that succeeds
    // it is not wrapped in an activator error.
    try {
        activate(GraphicsStack::vkd3d, alwaysIdle, {}, binding);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "The bottle's runtime binding changed during graphics preparation");
    }
    EXPECT_EQ(fx.liveState(), before);
    EXPECT_FALSE(journalExists());
    EXPECT_TRUE(!fs::exists(graphics() / "transactions") || fs::is_empty(graphics() / "transactions"));
}

TEST_F(ActivationTest, HookFailingAtTheFirstFileChangesNothing) {
    const auto before = fx.liveState();
    std::vector<std::string> seen;
    // seen must end with one entry, so the hook is called once, for index 0, and not again while
    // the failure is undone.
    const auto hook = [&](int index, const fs::path& destination) {
        seen.push_back(std::to_string(index) + " " + fs::relative(destination, fx.bottle.prefix).string());
        throw std::runtime_error("hook stop");
    };
    EXPECT_THROW(activate(GraphicsStack::dxvk, alwaysIdle, hook), std::runtime_error);
    EXPECT_EQ(seen, std::vector<std::string>{"0 drive_c/windows/system32/d3d10core.dll"});
    auto after = fx.liveState();
    EXPECT_EQ(after, before);
    EXPECT_FALSE(journalExists());
}

TEST_F(ActivationTest, APayloadFileChangedAfterItsCheckReachesNoDestination) {
    const auto before = fx.snapshot();
    const fs::path source = fx.dxvk()->payloadRoot / "dxvk-3.0.1/x32/dxgi.dll";
    // The second idle test comes after the payload was verified and before the copies are made;
    // the file changed there is the last one to be published.
    int idleCalls = 0, published = 0;
    const auto idle = [&](const Bottle&) {
        if (++idleCalls == 2) std::ofstream(source, std::ios::app) << "changed";
        return true;
    };
    const auto error =
        activatorErrorOf([&] { activate(GraphicsStack::dxvk, idle, [&](int, const fs::path&) { ++published; }); });
    // The error names the destination, though it was the payload file that changed: the copy is
    // hashed after it is made, and its digest no longer fits the verified one.
    EXPECT_EQ(error.description(), "Could not activate the graphics stack transactionally: post-copy hash mismatch "
                                   "for drive_c/windows/syswow64/dxgi.dll");
    EXPECT_EQ(published, 0) << "a destination was replaced before every copy was verified";
    auto after = fx.snapshot();
    // Backups of the originals were written before the failure and may stay, so they are left out
    // of the comparison; the rest of the snapshot must match exactly.
    std::erase_if(after, [](const auto& item) { return item.first.find("/baseline/files/") != std::string::npos; });
    EXPECT_EQ(after, before) << "system files, records or temporary copies differ";
    EXPECT_FALSE(journalExists());
}

TEST_F(ActivationTest, AFirstActivationUndoneHalfWayLeavesOriginalsAndBackupsIntact) {
    const auto before = systemFiles(fx);
    const auto live = fx.liveState();
    EXPECT_THROW(activate(GraphicsStack::dxvk, alwaysIdle,
                          [](int index, const fs::path&) {
                              // Indexes start at 0 and follow path order: 0 to 4 are the five
                              // system32 files, 5 is syswow64/d3d10core.dll and 6 is
                              // syswow64/d3d11.dll. The stop thus comes with both folders already
                              // touched.
                              if (index == 6) throw std::runtime_error("stop");
                          }),
                 std::runtime_error);
    EXPECT_EQ(systemFiles(fx), before);
    EXPECT_EQ(fx.liveState(), live);
    EXPECT_FALSE(journalExists());
    EXPECT_TRUE(fs::is_empty(graphics() / "transactions"));
    // The rollback restored from what it had set aside; every backup still holds the bytes its
    // name's digest names.
    size_t backups = 0;
    for (const auto& entry : fs::directory_iterator(graphics() / "baseline/files")) {
        const std::string name = entry.path().filename().string();
        // A backup's name starts with the 64 hex digits of its digest and goes on with the module
        // name, as in -d3d9.dll, so the name alone tells what the file must contain.
        EXPECT_EQ(sha256::hexOfFile(entry.path()), name.substr(0, 64)) << name;
        ++backups;
    }
    // There are ten backups although the run stopped at the seventh file: the originals are set
    // aside for the whole stack, not one by one as they are replaced.
    EXPECT_EQ(backups, 10u);
    // And the next activation and a restore work from there.
    activate(GraphicsStack::dxvk);
    restore();
    EXPECT_EQ(systemFiles(fx), before);
}

TEST_F(ActivationTest, ABackupDamagedBeforeAnyOriginalIsReplacedIsACleanRefusal) {
    const auto before = systemFiles(fx);
    // The second idle test comes after the backups and the journal were written and before the
    // baseline is; the original of system32/d3d9.dll is still in place.
    int idleCalls = 0;
    const auto idle = [&](const Bottle&) {
        // Both folders have a d3d9.dll, so the ending of the name can fit two backups; comparing
        // contents picks the one of system32. Appending bytes leaves the digest in the name as it
        // was but makes it wrong.
        if (++idleCalls == 2)
            for (const auto& entry : fs::directory_iterator(graphics() / "baseline/files"))
                if (entry.path().filename().string().ends_with("-d3d9.dll") &&
                    slurp(entry.path()) == before.at("drive_c/windows/system32/d3d9.dll"))
                    std::ofstream(entry.path(), std::ios::app) << "damaged";
        return true;
    };
    const auto error = activatorErrorOf([&] { activate(GraphicsStack::dxvk, idle); });
    // The backups are read again before the first original is replaced. That makes this a plain
    // invalidBaseline with the system files intact, not a failure that needs a rollback.
    EXPECT_EQ(error.kind(), Kind::invalidBaseline) << error.description();
    EXPECT_EQ(error.description(),
              "The immutable graphics baseline is invalid: backup changed for drive_c/windows/system32/d3d9.dll");
    EXPECT_EQ(systemFiles(fx), before);
    EXPECT_FALSE(journalExists());
    EXPECT_TRUE(fs::is_empty(graphics() / "transactions"));
}

// A remembered digest may be reused only while the file is unchanged, so each case alters the file
// in one way and asks whether the memo still answers. No file is hashed here: the test passes in a
// fixed text and looks at whether it is kept.
TEST(ActivationStepDigests, AFileIsReadAgainOnlyOnceItChanged) {
    const TempDir dir;
    const fs::path file = dir.path() / "a.dll", moved = dir.path() / "b.dll";
    const auto writeOld = [&](const fs::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        // Older than the clock tick of any reading, as a file written moments before is.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    struct Case {
        const char* name;
        std::function<void()> change;
        fs::path checked;
        bool kept;
    };
    // Opening with in and out keeps the old contents, so writing Z turns bytes into Zytes with the
    // length still 5. The older copy also has 5 bytes and a time an hour back, so neither its
    // length nor a recent time gives it away.
    const std::vector<Case> cases{
        {"untouched", [] {}, file, true},
        {"renamed", [&] { fs::rename(file, moved); }, moved, true},
        {"same length, other bytes", [&] { std::ofstream(file, std::ios::binary | std::ios::in) << "Z"; }, file, false},
        {"replaced by an older copy", [&] {
             writeOld(moved, "other");
             fs::rename(moved, file);
         }, file, false},
        {"removed", [&] { fs::remove(file); }, file, false},
    };
    for (const auto& c : cases) {
        fs::remove(moved);
        writeOld(file, "bytes");
        GSA::detail::StepDigests memo;
        memo.remember(file, GSA::detail::fileIdentity(file), GSA::detail::StepDigests::readingStarts(), "digest");
        c.change();
        if (c.checked == moved) memo.moved(file, moved);
        EXPECT_EQ(memo.known(c.checked).has_value(), c.kept) << c.name;
    }
    // A file written in the tick its reading began is not kept: a later write in that tick would
    // leave its time as it was.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << "fresh";
    GSA::detail::StepDigests memo;
    const auto identity = GSA::detail::fileIdentity(file);
    ASSERT_TRUE(identity.has_value());
    // Passing the file's own modification time as the start of the reading makes the two equal,
    // the boundary case that the memo must refuse.
    memo.remember(file, identity, identity->modifiedNanoseconds, "digest");
    EXPECT_FALSE(memo.known(file).has_value());
}

TEST_F(ActivationTest, HookSeesDestinationsInAscendingOrder) {
    std::vector<std::string> seen;
    activate(GraphicsStack::dxvk, alwaysIdle, [&](int index, const fs::path& destination) {
        // The index must equal the number of calls so far, so the numbers run from 0 to 9 without
        // a gap or repeat.
        EXPECT_EQ(index, static_cast<int>(seen.size()));
        seen.push_back(fs::relative(destination, fx.bottle.prefix).string());
    });
    ASSERT_EQ(seen.size(), 10u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
}

TEST_F(ActivationTest, AlteredRollbackCopyMakesRollbackFailAndKeepsTheJournal) {
    activate(GraphicsStack::dxvk);
    const auto hook = [&](int index, const fs::path&) {
        // At index 1 the first file, system32/d3d10core.dll, is already replaced, and undoing that
        // needs the rollback copy which the loop now overwrites. The parent folder is compared
        // because syswow64 has a file of the same name. At index 0 there would be nothing yet to
        // undo.
        if (index != 1) return;
        for (auto& entry : fs::recursive_directory_iterator(graphics() / "transactions"))
            if (entry.is_regular_file() && entry.path().filename() == "d3d10core.dll" &&
                entry.path().parent_path().filename() == "system32")
                std::ofstream(entry.path(), std::ios::trunc) << "tampered";
        throw std::runtime_error("stop");
    };
    const auto error = activatorErrorOf([&] { activate(GraphicsStack::dxvkMacOS, alwaysIdle, hook); });
    EXPECT_EQ(error.kind(), Kind::rollbackFailed);
    EXPECT_EQ(error.description(), "Graphics activation failed (stop) and rollback needs repair (Could not activate "
                                   "the graphics stack transactionally: rollback bytes changed for "
                                   "drive_c/windows/system32/d3d10core.dll).");
    EXPECT_TRUE(journalExists());
}

TEST_F(ActivationTest, ABusyBottleIsRefusedBeforeAnythingIsTouched) {
    // Text that cannot be parsed shows the order of steps: if the journal were read before the
    // idle check, the call would fail for the journal and not with bottleBusy.
    fx.write(".halvorn/graphics/activation-journal.json", "not even json");
    const auto snapshot = fx.snapshot();
    const auto error = activatorErrorOf([&] { activate(GraphicsStack::dxvk, [](const Bottle&) { return false; }); });
    EXPECT_EQ(error.kind(), Kind::bottleBusy);
    EXPECT_EQ(fx.snapshot(), snapshot);
}

TEST_F(ActivationTest, GuardsRefuseUnsafeItems) {
    const std::string d3d11 = "drive_c/windows/system32/d3d11.dll";
    struct Case {
        std::string name;
        std::function<void()> arrange;
        Kind kind;
        std::string text;
    };
    const fs::path& prefix = fx.bottle.prefix; // follows fx as each case replaces it
    const std::vector<Case> cases{
        {"link at a destination",
         [&] {
             fs::remove(prefix / d3d11);
             // The link leads to a regular file in the same folder, so the refusal is about the
             // link itself and not about where it leads.
             fs::create_symlink(prefix / "drive_c/windows/system32/d3d9.dll", prefix / d3d11);
         },
         Kind::unsafeBottleItem, "unsafe"},
        {"folder where a file belongs",
         [&] {
             fs::remove(prefix / d3d11);
             fs::create_directory(prefix / d3d11);
         },
         Kind::unsafeBottleItem, "unsafe"},
        {"graphics folder outside the bottle",
         [&] {
             fs::create_directories(dir / "elsewhere/graphics");
             fs::create_symlink(dir / "elsewhere", prefix / ".halvorn");
         },
         Kind::unsafeBottleItem, "unsafe .halvorn"},
        {"missing syswow64", [&] { fs::remove_all(prefix / "drive_c/windows/syswow64"); }, Kind::invalidBottle,
         "The bottle is not ready for graphics activation: missing real directory drive_c/windows/syswow64"},
    };
    for (const auto& c : cases) {
        TempDir caseDir("activation-guard");
        ActivationFixture local(caseDir.path());
        // fx is replaced so that the activate helper and the lambdas above, which reach the bottle
        // through fx, work on the new one for this case.
        fx = local;
        c.arrange();
        // Backups of originals already read may stay (they are write-once); the live files may not change.
        const auto before = fx.liveState();
        const auto error = activatorErrorOf([&] { activate(GraphicsStack::dxvk); });
        EXPECT_EQ(error.kind(), c.kind) << c.name;
        std::string text = c.text;
        // These two texts contain the bottle's path, which is known only once the case has its own
        // folder, so the table holds a short mark and the full sentence is built here.
        if (text == "unsafe") text = "Refusing to replace an unsafe bottle item at " + (prefix / d3d11).string() + ".";
        if (text == "unsafe .halvorn")
            text = "Refusing to replace an unsafe bottle item at " + (prefix / ".halvorn").string() + ".";
        EXPECT_EQ(error.description(), text) << c.name;
        EXPECT_EQ(fx.liveState(), before) << c.name;
        if (c.kind == Kind::unsafeBottleItem && c.name != "graphics folder outside the bottle") {
            EXPECT_FALSE(fs::exists(graphics() / "activation.json"));
        }
    }
}

TEST_F(ActivationTest, PayloadProblemsStopBeforeTheBottleIsTouched) {
    auto dxvk = *fx.dxvk();
    const auto snapshot = fx.snapshot();
    const auto run = [&](GraphicsStack stack, std::optional<VerifiedGraphicsComponentPayload> d,
                         std::optional<VerifiedGraphicsComponentPayload> m,
                         std::optional<VerifiedGraphicsComponentPayload> v) {
        // The arguments are the DXVK, DXVK macOS and vkd3d-proton payloads, in that order; DXMT
        // stays empty throughout. This is the public activate, which takes no publish hook here.
        return activatorErrorOf(
            [&] { GSA::activate(stack, fx.bottle, std::nullopt, d, m, v, alwaysIdle); }).description();
    };
    EXPECT_EQ(run(GraphicsStack::vkd3d, dxvk, std::nullopt, fx.vkd3dProton()),
              "The verified DXVK macOS (D3D10/11 launcher route) payload is required for this graphics stack.");
    EXPECT_EQ(run(GraphicsStack::vkd3d, std::nullopt, std::nullopt, std::nullopt),
              "The verified DXVK (DXGI) payload is required for this graphics stack.");
    EXPECT_EQ(run(GraphicsStack::dxvkMacOS, dxvk, dxvk, std::nullopt),
              "The dxvk-macos payload is not a verified pinned release: receipt identity, version, or provenance "
              "does not match the pinned manifest");
    EXPECT_EQ(run(GraphicsStack::wineD3D, dxvk, std::nullopt, std::nullopt),
              "The graphics stack wined3d has no DLL activator.");

    // The next three cases alter copies of the receipt and leave the payload files as they are: a
    // path listed twice, a path left out, a size one byte too large.
    auto duplicate = dxvk;
    duplicate.receipt.files.push_back(duplicate.receipt.files.front());
    EXPECT_EQ(run(GraphicsStack::dxvk, duplicate, std::nullopt, std::nullopt),
              "The dxvk payload is not a verified pinned release: receipt has duplicate paths");
    auto lacking = dxvk;
    std::erase_if(lacking.receipt.files, [](const auto& f) { return f.relativePath == "dxvk-3.0.1/x32/d3d8.dll"; });
    EXPECT_EQ(run(GraphicsStack::dxvk, lacking, std::nullopt, std::nullopt),
              "The dxvk payload is missing dxvk-3.0.1/x32/d3d8.dll.");
    auto larger = dxvk;
    for (auto& f : larger.receipt.files)
        if (f.relativePath == "dxvk-3.0.1/x64/d3d11.dll") f.byteCount += 1;
    EXPECT_EQ(run(GraphicsStack::dxvk, larger, std::nullopt, std::nullopt),
              "The dxvk payload is not a verified pinned release: byte count changed for dxvk-3.0.1/x64/d3d11.dll");

    const fs::path d3d11 = dxvk.payloadRoot / "dxvk-3.0.1/x64/d3d11.dll";
    const auto good = slurp(d3d11);
    std::ofstream(d3d11, std::ios::trunc) << "overwritten after installation";
    EXPECT_EQ(run(GraphicsStack::dxvk, dxvk, std::nullopt, std::nullopt).rfind(
                  "The component file dxvk-3.0.1/x64/d3d11.dll changed after verification (expected ", 0),
              0u);
    fs::remove(d3d11);
    std::ofstream(dir / "outside.dll") << good;
    // The link leads to the very bytes that were verified, so hashing what it points to would
    // pass; it is refused for being a link.
    fs::create_symlink(dir / "outside.dll", d3d11);
    EXPECT_EQ(run(GraphicsStack::dxvk, dxvk, std::nullopt, std::nullopt),
              "Refusing to replace an unsafe bottle item at " + d3d11.string() + ".");
    EXPECT_EQ(fx.snapshot(), snapshot);
}

TEST_F(ActivationTest, ReceiptMissingABaselineEntryIsRefusedBeforeBackups) {
    activate(GraphicsStack::dxvk);
    auto baseline = json::parse(fx.read(".halvorn/graphics/baseline.json")).get<GSA::BaselineIndex>();
    // dxvk-macos does not place syswow64/d3d8.dll, but switching to it has to put the original
    // back. Without the entry there is no record of what that was, so the activator stops.
    std::erase_if(baseline.entries, [](const auto& e) {
        return e.destinationRelativePath == "drive_c/windows/syswow64/d3d8.dll";
    });
    fx.write(".halvorn/graphics/baseline.json", GSA::encodedJSONData(json(baseline)));
    EXPECT_EQ(activatorErrorOf([&] { activate(GraphicsStack::dxvkMacOS); }).description(),
              "The immutable graphics baseline is invalid: current activation receipt is missing baseline entries "
              "for drive_c/windows/syswow64/d3d8.dll");
}

TEST_F(ActivationTest, ABackupChangedLaterStopsTheRestoreBeforeAnyChange) {
    activate(GraphicsStack::dxvk);
    const auto baseline = json::parse(fx.read(".halvorn/graphics/baseline.json")).get<GSA::BaselineIndex>();
    // One appended byte is enough to change the digest. The snapshot is taken after it, so it
    // holds the damaged backup and shows that the restore wrote nothing.
    std::ofstream(graphics() / *baseline.entries.front().backupRelativePath, std::ios::app) << "x";
    const auto snapshot = fx.snapshot();
    EXPECT_EQ(activatorErrorOf([&] { restore(); }).description(),
              "The immutable graphics baseline is invalid: backup changed for " +
                  baseline.entries.front().destinationRelativePath);
    EXPECT_EQ(fx.snapshot(), snapshot);
}

TEST_F(ActivationTest, RestoreFailingAtTheFirstChangeLeavesTheStackInPlace) {
    activate(GraphicsStack::dxvk);
    const auto before = fx.liveState();
    // The hook stops the restore at its first file. DXVK then has to be left active, which is why
    // isBaselineRestored must stay false.
    EXPECT_THROW(restore(alwaysIdle, [](int, const fs::path&) { throw std::runtime_error("stop"); }),
                 std::runtime_error);
    EXPECT_EQ(fx.liveState(), before);
    EXPECT_FALSE(journalExists());
    EXPECT_FALSE(GSA::isBaselineRestored(fx.bottle));
}

TEST_F(ActivationTest, AnInterruptedRestoreIsUndoneByTheNextOperation) {
    activate(GraphicsStack::dxvk);
    const auto before = fx.liveState();
    // Leave the journal behind as a crash would: the restore stops after publishing two files
    // and the rollback's idle guard refuses to continue.
    int published = 0;
    // From the third hook call on the answer stays busy, unlike the one-time refusal in
    // BusyBeforeTheSecondFileRollsEverythingBack, so the rollback is refused as well and the
    // journal remains.
    const auto idle = [&](const Bottle&) { return published < 3; };
    EXPECT_EQ(activatorErrorOf([&] { restore(idle, [&](int, const fs::path&) { ++published; }); }).kind(),
              Kind::rollbackFailed);
    ASSERT_TRUE(journalExists());
    EXPECT_FALSE(GSA::isBaselineRestored(fx.bottle));
    // Recovery goes back to the state before the restore, with DXVK in place; it does not finish
    // the restore.
    GSA::recoverInterruptedTransactionIfNeeded(fx.bottle, alwaysIdle);
    EXPECT_EQ(fx.liveState(), before);
    EXPECT_FALSE(journalExists());
}

} // namespace
} // namespace kw::test
