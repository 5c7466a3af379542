// The faults mended in this subsystem, each shown failing the old way and working now, plus
// winemetal residency and the legacy VKD3D receipts.

#include "GraphicsActivationTestSupport.hpp"
#include "Foundation/StepBoundary.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/SHA256.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Support/LockHolder.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace kw::test {
namespace {

using Kind = GraphicsStackActivatorError::Kind;

// Two unusable journals are tried, one that is not JSON and one that parses but holds bad values.
// Activate and restore both have to stop, and the error has to carry the journal's full path,
// since that file is what keeps the bottle blocked.
TEST_F(ActivationTest, AnUnreadableJournalNamesTheFileThatBlocksTheBottle) {
    activate(GraphicsStack::dxvk);
    fx.write(".halvorn/graphics/activation-journal.json", "{ not json");
    const auto journal = (graphics() / "activation-journal.json").string();
    const auto error = activatorErrorOf([&] { activate(GraphicsStack::dxvkMacOS); });
    EXPECT_EQ(error.kind(), Kind::transactionFailed);
    // rfind with position 0 is a starts-with test: it can match at the first character or nowhere.
    // What follows the prefix is left unpinned here.
    EXPECT_EQ(error.first().rfind("cannot read interrupted journal: ", 0), 0u);
    EXPECT_NE(error.description().find(journal + " blocks graphics changes to this bottle"), std::string::npos);

    // This text is well-formed JSON, so it gets past parsing and is refused for its contents,
    // hence the different message. Its transactionID "../x" would climb out of the transactions
    // folder if it were joined to a path.
    fx.write(".halvorn/graphics/activation-journal.json",
             R"({"schemaVersion":1,"transactionID":"../x","targetFingerprint":"f","previousReceiptExisted":false,
                 "previousBaselineExisted":false,"targetBaselineSHA256":"x","targets":[]})");
    EXPECT_EQ(activatorErrorOf([&] { restore(); }).description(),
              "Could not activate the graphics stack transactionally: the interrupted journal is invalid (" + journal +
                  " blocks graphics changes to this bottle until it is repaired)");
}

TEST_F(ActivationTest, AFIFOInPlaceOfARecordIsRefusedAtOnce) {
    activate(GraphicsStack::dxvk);
    fs::remove(graphics() / "activation.json");
    ASSERT_EQ(::mkfifo((graphics() / "activation.json").c_str(), 0600), 0);
    // A read that blocks on the pipe would wait for ever: the alarm ends the test as a failure.
    ::alarm(30);
    // The two readers fail differently: receipt() answers with no value, while activate throws the
    // file layer's own FileError instead of treating the bottle as one without a receipt.
    EXPECT_FALSE(GSA::receipt(fx.bottle));
    EXPECT_THROW(activate(GraphicsStack::dxvkMacOS), FileError);
    fs::remove(graphics() / "activation.json");

    // The alarm is still armed here and is cancelled only after restore returns, so the 30 seconds
    // cover both halves. For the journal the file error comes wrapped as transactionFailed, with
    // the path and the reason kept in its text.
    ASSERT_EQ(::mkfifo((graphics() / "activation-journal.json").c_str(), 0600), 0);
    const auto error = activatorErrorOf([&] { restore(); });
    ::alarm(0);
    EXPECT_EQ(error.kind(), Kind::transactionFailed);
    EXPECT_EQ(error.first().rfind("cannot read interrupted journal: Could not read " +
                                      (graphics() / "activation-journal.json").string() + ": it is not a regular file.",
                                  0),
              0u)
        << error.first();
}

TEST_F(ActivationTest, OversizedRecordsAreRefused) {
    const std::size_t recordBound = 1024 * 1024; // the bound of the receipt and of the journal
    const auto receipt = activate(GraphicsStack::dxvk);
    // Shows that the receipt reads back equal before it is padded, so that the refusal further
    // down can be put down to size alone.
    ASSERT_EQ(GSA::receipt(fx.bottle), receipt);
    // Still a valid receipt, only padded past the bound.
    const std::string text = fx.read(".halvorn/graphics/activation.json");
    // JSON allows trailing spaces, so the content stays valid. The file is now text.size() +
    // 1048576 bytes, over the bound by exactly the length of the receipt's text.
    fx.write(".halvorn/graphics/activation.json", text + std::string(recordBound, ' '));
    EXPECT_FALSE(GSA::receipt(fx.bottle));
    // Writing the unpadded text back makes the receipt readable again, which shows that the
    // refusal changed nothing lasting.
    fx.write(".halvorn/graphics/activation.json", text);
    EXPECT_EQ(GSA::receipt(fx.bottle), receipt);

    GSA::TransactionJournal journal;
    journal.transactionID = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
    fx.write(".halvorn/graphics/activation-journal.json",
             GSA::encodedJSONData(json(journal)) + std::string(recordBound, ' '));
    // The journal is padded in the same way, but here the size is an error and not an empty
    // answer: the message has to give the path and the bound, 1048576 bytes.
    const auto error = activatorErrorOf([&] { restore(); });
    EXPECT_EQ(error.first().rfind("cannot read interrupted journal: Could not read " +
                                      (graphics() / "activation-journal.json").string() + ": it is larger than " +
                                      std::to_string(recordBound) + " bytes.",
                                  0),
              0u)
        << error.first();
}

// The atomic writer's temporaries beside the three records go only when no live writer holds
// them and they are older than the writer's threshold.
TEST_F(ActivationTest, RecoveryKeepsTemporariesALiveWriterHolds) {
    // A real activation comes first, so the temporaries lie beside genuine records, as they would
    // in a bottle in use.
    activate(GraphicsStack::dxvk);
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    struct Case {
        const char* name;
        bool locked;
        bool aged;
        bool survives;
    };
    // Read the flags as locked, aged, survives. Old but locked stays (rows one and two), old and
    // unlocked goes (row three), unlocked but fresh stays (row four). Row five is old and
    // unlocked, yet stays because its suffix has 11 characters where the others have 12.
    const std::vector<Case> cases{
        {".activation.json.tmp-0123456789ab", true, true, true},
        {".baseline.json.tmp-0123456789ab", true, true, true},
        {".activation-journal.json.tmp-0123456789ab", false, true, false},
        {".activation.json.tmp-abcdef012345", false, false, true}, // a writer between its open and its lock
        {".activation.json.tmp-abcdef01234", false, true, true},   // not a name the writer makes
    };
    // The holders live in this vector until the test ends, so their locks are still held while
    // recovery runs. A holder local to the loop body would release its lock before that.
    std::vector<std::unique_ptr<LockHolder>> writers;
    for (const auto& c : cases) {
        const fs::path file = graphics() / c.name;
        fx.write(fs::path(".halvorn/graphics") / c.name, "partial");
        if (c.locked) writers.push_back(std::make_unique<LockHolder>(file));
        // The time is set back after the file is written, because writing would make it fresh
        // again. One hour is meant to be well past the threshold.
        if (c.aged) fs::last_write_time(file, old);
    }
    GSA::recoverInterruptedTransactionIfNeeded(fx.bottle, alwaysIdle);
    for (const auto& c : cases) EXPECT_EQ(fs::exists(graphics() / c.name), c.survives) << c.name;
}

TEST_F(ActivationTest, AFileSystemFailureLeavesWinemetalResidencyAsTheActivatorsError) {
    const auto dxmt = *fx.dxmt();
    // The second rename of the first placement moves the staged copy over the destination; a
    // folder appearing there makes it fail.
    const fs::path destination = fx.bottle.prefix / "drive_c/windows/system32/winemetal.dll";
    int renames = 0;
    // The counter goes up only on rename steps, so the other steps pass through. At count 2 the
    // folder appears just before the rename runs, and a regular file cannot be renamed over a
    // directory.
    StepBoundary::setHookForTesting([&](std::string_view step) {
        if (step == "activation.rename" && ++renames == 2) fs::create_directories(destination / "inside");
    });
    const auto error = activatorErrorOf([&] { GSA::ensureDXMTWinemetalResident(fx.bottle, dxmt, alwaysIdle); });
    // The hook holds references to locals of this test, so it has to be cleared before they go out
    // of scope, and before another test reaches a step.
    StepBoundary::setHookForTesting({});
    EXPECT_EQ(error.kind(), Kind::transactionFailed);
    EXPECT_EQ(error.first().rfind("cannot move the staged copy into place: ", 0), 0u) << error.first();
    // The raw file system failure must arrive as the activator's error and still name the
    // destination, so that the blocked path can be found.
    EXPECT_NE(error.first().find(destination.string()), std::string::npos);
}

// The journal names a transaction that has no folder on disk. Cleanup has to take the missing
// folder as already removed and go on to delete the journal, or the leftover journal would stay in
// the bottle.
TEST_F(ActivationTest, CleanupOfASettledTransactionWhoseFolderWentMissingRemovesTheJournal) {
    activate(GraphicsStack::dxvk);
    GSA::TransactionJournal journal;
    journal.transactionID = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
    fx.write(".halvorn/graphics/activation-journal.json", GSA::encodedJSONData(json(journal)));
    GSA::cleanup(journal, fx.bottle);
    EXPECT_FALSE(journalExists());
}

TEST_F(ActivationTest, FoldersOfFailedPreparationsAreRemoved) {
    activate(GraphicsStack::dxvk);
    // A preparation killed half-way leaves a folder no journal names.
    fx.write(".halvorn/graphics/transactions/1B4E28BA-2FA1-11D2-883F-0016D3CCA427/rollback/x.dll", "copy");
    // A preparation that fails (here: the caller claims a receipt that is not there).
    fs::rename(graphics() / "activation.json", dir / "aside.json");
    EXPECT_ANY_THROW(GSA::prepareTransaction({}, "f", true, "{}", fx.bottle));
    fs::rename(dir / "aside.json", graphics() / "activation.json");
    // Exactly one folder is left, the planted one. The failed preparation has therefore removed
    // its own folder without touching one it did not make.
    EXPECT_EQ(std::distance(fs::directory_iterator(graphics() / "transactions"), fs::directory_iterator()), 1);
    // The next successful activation clears the planted folder as well, although no journal refers
    // to it.
    activate(GraphicsStack::dxvkMacOS);
    EXPECT_TRUE(fs::is_empty(graphics() / "transactions"));
}

TEST_F(ActivationTest, APublishedLinkIsNotAPublishedFile) {
    // A journal whose transaction had "completed", except that a destination is now a link to
    // the right bytes: recovery must not accept that as the published state.
    activate(GraphicsStack::dxvk);
    const auto receipt = *GSA::receipt(fx.bottle);
    const auto& file = receipt.files.front();
    // The journal is built to agree with the live bottle: the fingerprint comes from the current
    // receipt, the baseline hash from the file on disk, and the one target carries the hash of the
    // published file. That leaves the link as the only thing that can be refused.
    GSA::TransactionJournal journal;
    journal.transactionID = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
    journal.targetFingerprint = receipt.fingerprint;
    journal.targetBaselineSHA256 = sha256::hex(fx.read(".halvorn/graphics/baseline.json"));
    journal.targets.push_back({file.destinationRelativePath, false, {}, {}, file.sha256});
    const fs::path destination = fx.bottle.prefix / file.destinationRelativePath;
    // The real file moves out of the bottle and a link takes its place. Hashing through the link
    // would give the expected value, so a check of bytes alone would pass. The check has to look
    // at the kind of item, and it throws instead of returning false.
    fs::rename(destination, dir / "real.dll");
    fs::create_symlink(dir / "real.dll", destination);
    EXPECT_EQ(activatorErrorOf([&] { GSA::journalPublishedStateMatches(journal, fx.bottle); }).kind(),
              Kind::unsafeBottleItem);
}

TEST_F(ActivationTest, WinemetalResidencyPlacesBothCopiesOnce) {
    const auto dxmt = *fx.dxmt();
    EXPECT_FALSE(GSA::dxmtWinemetalResident(fx.bottle, dxmt));
    int asked = 0;
    const auto idle = [&](const Bottle&) {
        ++asked;
        return true;
    };
    EXPECT_TRUE(GSA::ensureDXMTWinemetalResident(fx.bottle, dxmt, idle));
    EXPECT_EQ(asked, 3); // at the start, and before each of the two writes
    EXPECT_TRUE(GSA::dxmtWinemetalResident(fx.bottle, dxmt));
    EXPECT_EQ(fx.read("drive_c/windows/syswow64/winemetal.dll"),
              slurp(dxmt.payloadRoot / ("v" + dxmt.receipt.version + "/i386-windows/winemetal.dll")));
    const auto snapshot = fx.snapshot();
    // A second call finds both copies in place, returns false and leaves the snapshot unchanged,
    // so the call can be repeated freely.
    EXPECT_FALSE(GSA::ensureDXMTWinemetalResident(fx.bottle, dxmt, alwaysIdle));
    EXPECT_EQ(fx.snapshot(), snapshot);

    // A link to the right bytes is not resident, and placement refuses to replace it.
    const fs::path system32 = fx.bottle.prefix / "drive_c/windows/system32/winemetal.dll";
    fs::rename(system32, dir / "winemetal.dll");
    fs::create_symlink(dir / "winemetal.dll", system32);
    EXPECT_FALSE(GSA::dxmtWinemetalResident(fx.bottle, dxmt));
    EXPECT_EQ(activatorErrorOf([&] { GSA::ensureDXMTWinemetalResident(fx.bottle, dxmt, alwaysIdle); }).kind(),
              Kind::unsafeBottleItem);
}

TEST_F(ActivationTest, WinemetalResidencyChecksTheBottleBeforeEachWriteAndNamesABadCopy) {
    const auto dxmt = *fx.dxmt();
    // In use before the second write: the first copy is placed, the second is not.
    int asked = 0;
    EXPECT_EQ(activatorErrorOf([&] {
                  // The callback answers true for calls 1 and 2 and false for call 3. Call 1 is
                  // the opening check, call 2 comes before the system32 write and call 3 before
                  // the syswow64 write, so the stop falls between the two placements.
                  GSA::ensureDXMTWinemetalResident(fx.bottle, dxmt, [&](const Bottle&) { return ++asked < 3; });
              }).kind(),
              Kind::bottleBusy);
    EXPECT_TRUE(fs::exists(fx.bottle.prefix / "drive_c/windows/system32/winemetal.dll"));
    EXPECT_FALSE(fs::exists(fx.bottle.prefix / "drive_c/windows/syswow64/winemetal.dll"));

    // The payload file changes between its check and the copy: the staged copy is wrong, and
    // the error says so instead of blaming the bottle's file.
    const fs::path source = dxmt.payloadRoot / ("v" + dxmt.receipt.version + "/i386-windows/winemetal.dll");
    const auto good = slurp(source);
    StepBoundary::setHookForTesting([&](std::string_view step) {
        // The system32 copy is already resident from the step above, so the copy step reached here
        // belongs to syswow64. The hook overwrites the payload after it was verified and before it
        // is copied.
        if (step == "activation.copy") std::ofstream(source, std::ios::trunc) << "changed mid-copy";
    });
    const auto error = activatorErrorOf([&] { GSA::ensureDXMTWinemetalResident(fx.bottle, dxmt, alwaysIdle); });
    StepBoundary::setHookForTesting({});
    // The payload gets its good bytes back, so that the next failure can come only from the
    // foreign file in the bottle.
    std::ofstream(source, std::ios::trunc) << good;
    EXPECT_EQ(error.description(), "Could not activate the graphics stack transactionally: the staged copy of "
                                   "drive_c/windows/syswow64/winemetal.dll does not match the verified DXMT payload");
    EXPECT_FALSE(fs::exists(fx.bottle.prefix / "drive_c/windows/syswow64/winemetal.dll"));
    // The staged copy must go too when it is refused, not only be kept from the destination.
    EXPECT_FALSE(fs::exists(fx.bottle.prefix / "drive_c/windows/syswow64/.winemetal.dll.halvorn-staging"));

    fx.write("drive_c/windows/syswow64/winemetal.dll", "foreign");
    EXPECT_EQ(activatorErrorOf([&] { GSA::ensureDXMTWinemetalResident(fx.bottle, dxmt, alwaysIdle); }).description(),
              "drive_c/windows/syswow64/winemetal.dll was modified outside Halvorn. It was left untouched.");
    EXPECT_EQ(fx.read("drive_c/windows/syswow64/winemetal.dll"), "foreign");
}

TEST_F(ActivationTest, WinemetalIsNotPlacedWhileAReceiptExists) {
    activate(GraphicsStack::dxvk);
    // With a receipt present the call is a quiet no-op: it returns false, throws nothing and
    // writes no file.
    EXPECT_FALSE(GSA::ensureDXMTWinemetalResident(fx.bottle, *fx.dxmt(), alwaysIdle));
    EXPECT_FALSE(fs::exists(fx.bottle.prefix / "drive_c/windows/system32/winemetal.dll"));
}

TEST_F(ActivationTest, ReceiptlessDXMTOrphansAreAdoptedAndRemoved) {
    const auto dxmt = *fx.dxmt();
    // A fresh bottle has nothing to repair, so the answer is false and not an error.
    EXPECT_FALSE(GSA::repairReceiptlessVerifiedDXMTOrphans(fx.bottle, dxmt, alwaysIdle));
    // Residency places both copies without writing a receipt, which is exactly the state the
    // orphan check looks for.
    GSA::ensureDXMTWinemetalResident(fx.bottle, dxmt, alwaysIdle);
    EXPECT_TRUE(GSA::hasReceiptlessVerifiedDXMTOrphans(fx.bottle, dxmt));
    EXPECT_TRUE(GSA::repairReceiptlessVerifiedDXMTOrphans(fx.bottle, dxmt, alwaysIdle));
    EXPECT_FALSE(fs::exists(fx.bottle.prefix / "drive_c/windows/system32/winemetal.dll"));
    EXPECT_FALSE(fs::exists(fx.bottle.prefix / "drive_c/windows/syswow64/winemetal.dll"));
    EXPECT_TRUE(GSA::isBaselineRestored(fx.bottle));
    // After the repair the baseline index must hold no entry for winemetal, so adopting the files
    // has left no trace of them in the bottle's baseline.
    const auto baseline = json::parse(fx.read(".halvorn/graphics/baseline.json")).get<GSA::BaselineIndex>();
    for (const auto& entry : baseline.entries)
        EXPECT_EQ(entry.destinationRelativePath.find("winemetal"), std::string::npos);

    fx.write("drive_c/windows/system32/winemetal.dll", "foreign");
    // Unknown bytes at the same path are not orphans to be adopted. The check throws
    // destinationModified instead of answering false.
    EXPECT_EQ(activatorErrorOf([&] { GSA::hasReceiptlessVerifiedDXMTOrphans(fx.bottle, dxmt); }).kind(),
              Kind::destinationModified);
}

// A legacy global VKD3D receipt over files that match it, with baseline entries for all 14.
GraphicsStackActivationReceipt installLegacyGlobalReceipt(ActivationFixture& fx) {
    // These two activations are run for the baseline entries they leave behind. Their receipt is
    // replaced at the end of this function.
    GSA::activate(GraphicsStack::vkd3d, fx.bottle, std::nullopt, fx.dxvk(), fx.dxvkMacOS(), fx.vkd3dProton(),
                  alwaysIdle);
    GSA::activate(GraphicsStack::dxvk, fx.bottle, std::nullopt, fx.dxvk(), std::nullopt, std::nullopt, alwaysIdle);
    GraphicsStackActivationReceipt legacy;
    legacy.schemaVersion = 1;
    legacy.stack = GraphicsStack::vkd3d;
    legacy.activatedAt = "2025-01-01T00:00:00Z";
    // Five DXVK names and two VKD3D-Proton names make seven DLLs. At two destinations for each
    // name, that gives the 14 files.
    legacy.files = GSA::dxvkFiles(*fx.dxvk(), {"d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll"});
    for (auto& f : GSA::vkd3dFiles(*fx.vkd3dProton(), {"d3d12.dll", "d3d12core.dll"})) legacy.files.push_back(f);
    legacy.requiredDLLOverrides = GSA::legacyGlobalVKD3DOverrides();
    // The fingerprint is taken over the stack, files and overrides, so it has to be computed after
    // all three are filled in.
    legacy.fingerprint = GSA::fingerprint(legacy.stack, legacy.files, legacy.requiredDLLOverrides, {}, 1);
    for (const auto& f : legacy.files) {
        // Each file's componentID picks the payload it is copied from. The copies overwrite what
        // the DXVK activation left, so the live files match the hashes in the receipt.
        const auto payload = f.componentID == GraphicsComponentID::dxvk ? *fx.dxvk() : *fx.vkd3dProton();
        fx.write(f.destinationRelativePath, slurp(payload.payloadRoot / f.sourceRelativePath));
    }
    fx.write(".halvorn/graphics/activation.json", json(legacy).dump(1));
    return legacy;
}

TEST_F(ActivationTest, ALegacyVKD3DReceiptCanBeReplacedByAPlainDXVKPlan) {
    const auto legacy = installLegacyGlobalReceipt(fx);
    EXPECT_TRUE(GSA::isLegacyGlobalVKD3DReceipt(legacy));
    // The plain reader does not hand out a legacy receipt, although the file is there and
    // activation below still takes account of it.
    EXPECT_FALSE(GSA::receipt(fx.bottle).has_value());
    const auto bytes = fx.read(".halvorn/graphics/activation.json");

    // Planning passes only the DXVK payload. Without VKD3D-Proton installed, the legacy receipt
    // cannot be verified and nothing changes.
    const auto before = fx.liveState();
    // Both attempts use this same call with no VKD3D-Proton payload. What differs between the
    // failure and the success is the component store alone.
    const auto dxvkOnly = [&] {
        return GSA::activate(GraphicsStack::dxvk, fx.bottle, std::nullopt, fx.dxvk(), std::nullopt, std::nullopt,
                             alwaysIdle);
    };
    EXPECT_EQ(activatorErrorOf([&] { dxvkOnly(); }).description(),
              "The existing graphics activation receipt is invalid: verified DXVK and VKD3D-Proton payloads are "
              "required to validate the legacy receipt");
    EXPECT_EQ(fx.liveState(), before);

    // With VKD3D-Proton installed in the component store, the check takes it from there.
    const auto vkd3d = *fx.vkd3dProton();
    const fs::path payload = GraphicsComponentStore::payloadPath(GraphicsComponentID::vkd3dProton);
    // fs::copy creates the payload folder itself but not the folders above it, so these have to
    // exist first.
    fs::create_directories(payload.parent_path());
    fs::copy(vkd3d.payloadRoot, payload, fs::copy_options::recursive);
    std::ofstream(GraphicsComponentStore::receiptPath(GraphicsComponentID::vkd3dProton)) << json(vkd3d.receipt).dump();
    // An assert and not an expect: if the store did not accept the hand-made install, the
    // activation below would fail for a reason that has nothing to do with legacy receipts.
    ASSERT_TRUE(GraphicsComponentStore::status(GraphicsComponentID::vkd3dProton).isInstalled());
    const auto receipt = dxvkOnly();
    EXPECT_EQ(receipt.stack, GraphicsStack::dxvk);
    // d3d12core.dll belongs to the legacy set but not to the DXVK plan, so switching has to remove
    // it.
    EXPECT_FALSE(fs::exists(fx.bottle.prefix / "drive_c/windows/system32/d3d12core.dll"));
    // The archived receipt, named by its fingerprint, has to equal the bytes read before
    // activation, not a re-encoded version of them.
    EXPECT_EQ(slurp(graphics() / "archived-receipts" /
                    ("activation-legacy-global-vkd3d-" + legacy.fingerprint + ".json")),
              bytes);
}

} // namespace
} // namespace kw::test
