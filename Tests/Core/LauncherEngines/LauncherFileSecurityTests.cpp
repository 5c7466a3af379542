/*
 * Exercises the transaction that swaps a bottle's two advapi32.dll modules for those of a launcher
 * engine and then binds the bottle to that engine. A scene lays out a temporary bottle,
 * LFS::prepare works on it, and snapshots of the prefix before and after show what changed.
 * Interruptions come from step hooks, a busy flag, vetoes and commits that throw;
 * LFS::recoverPending then works from the journal they leave. The tests rely on an order of work:
 * preserved copies first, then the journal, the replacements and the commit. The last test covers
 * the journal's text form by itself.
 */
#include "Foundation/DecodingError.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/UUID.hpp"
#include "LauncherEngines/LauncherFileSecurity.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Support/ComponentFixtures.hpp"
#include "Support/LauncherEngineFixtures.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include <sys/stat.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace LFS = LauncherFileSecurity;
using test::LauncherEngineFixture;
using test::sha;

// Turns a refusal into text that a test can compare with the expected message. Exceptions of other
// types pass through, so an unexpected error fails the test instead of reading as a refusal.
std::string securityRefusal(const std::function<void()>& body) {
    try {
        body();
    } catch (const LauncherWorkspaceError& error) {
        return error.text();
    } catch (const LFS::MetadataOwnershipConflict&) {
        return "conflict";
    }
    return "";
}

// A bottle with Wine's own modules, bound to an old engine, and a filesystem engine with the
// delivered modules.
struct SecurityScene {
    // Declared first because the bottle and both engines take their paths from it while they are
    // initialized. In the same way fixture has to stay above components, which is built from its
    // pins.
    test::TempDir dir{"lfs"};
    Bottle bottle{"launcher", dir / "bottle"};
    WineRuntime oldEngine{WineRuntime::Kind::wine, dir / "old/bin", dir / "old/bin/wine"};
    WineRuntime engine{WineRuntime::Kind::wine, dir / "fs1/bin", dir / "fs1/bin/wine"};
    LauncherEngineFixture fixture;
    std::vector<LFS::Component> components = LFS::components(fixture.componentPins());
    // The busy answer that run() hands to the transaction. It is read again at each call, so a
    // test can make the bottle busy halfway through.
    bool active = false;
    int commits = 0;
    // The exact bytes of the first binding. A rollback has to bring these back, not merely an
    // equivalent JSON.
    std::string metadataBefore;

    fs::path system32() const { return bottle.prefix / "drive_c/windows/system32/advapi32.dll"; }
    fs::path syswow64() const { return bottle.prefix / "drive_c/windows/syswow64/advapi32.dll"; }
    fs::path journal() const { return bottle.prefix / LFS::checkpointFolder / "pending.json"; }

    // The binding file's text for an engine. The creation time is fixed, so two bindings differ in
    // the engine path alone. The path goes in without JSON escaping, so it must hold no quote or
    // backslash.
    static std::string metadata(const WineRuntime& runtime) {
        return R"({"created_at":"2026-01-01T00:00:00Z","runtime_bin":")" + runtime.wineBinary.string() + "\"}";
    }

    // The old engine gets no files on disk, as it matters here just as a path in the binding. The
    // new engine's modules are the delivered ones, which have to match the pins in components.
    SecurityScene() {
        dir.write("bottle/drive_c/windows/system32/advapi32.dll", LauncherEngineFixture::stockAdvapi64());
        dir.write("bottle/drive_c/windows/syswow64/advapi32.dll", LauncherEngineFixture::stockAdvapi32());
        dir.write("bottle/system.reg", "WINE REGISTRY Version 2\n");
        metadataBefore = metadata(oldEngine);
        dir.write("bottle/kestrelwick.json", metadataBefore);
        auto delivered = LauncherEngineFixture::delivered();
        dir.write("fs1/bin/wine", "wine");
        dir.write("fs1/lib/wine/i386-windows/advapi32.dll", delivered["i386-windows/advapi32.dll"]);
        dir.write("fs1/lib/wine/x86_64-windows/advapi32.dll", delivered["x86_64-windows/advapi32.dll"]);
    }
    // A hook outlives the scene that set it and may refer to a test's locals, so it is cleared
    // here even when an exception ends the test early.
    ~SecurityScene() { StepBoundary::setHookForTesting({}); }
    // The closure from commit() holds this scene's address, so the scene is not to be copied and
    // must outlive that closure.
    SecurityScene(const SecurityScene&) = delete;

    // Stands in for the caller's binding step. It counts the call before it writes, so commits
    // shows how often the transaction got this far.
    std::function<void()> commit() {
        return [this] {
            ++commits;
            dir.write("bottle/kestrelwick.json", metadata(engine));
        };
    }
    void run(const std::function<void()>& veto = {}, const LFS::MetadataVeto& metadataVeto = {}) {
        LFS::prepare(bottle, engine, components, [this] { return active; }, veto, metadataVeto, commit());
    }
    // Covers the whole prefix, checkpoint folder included, so comparing two states also reveals a
    // leftover journal or staged file.
    std::map<std::string, std::string> state() const { return test::treeSnapshot(bottle.prefix); }
};

// GoogleTest builds a new fixture object for each test, so each starts from an untouched bottle.
// Tests that need a second bottle create a local SecurityScene.
struct Transaction : SecurityScene, ::testing::Test {};

TEST_F(Transaction, ReplacesBothModulesAndCommitsOnce) {
    run();
    auto delivered = LauncherEngineFixture::delivered();
    EXPECT_EQ(test::slurp(system32()), delivered["x86_64-windows/advapi32.dll"]);
    EXPECT_EQ(test::slurp(syswow64()), delivered["i386-windows/advapi32.dll"]);
    EXPECT_EQ(commits, 1);
    EXPECT_FALSE(fs::exists(journal()));
    // The replaced module is kept under its architecture, named by the digest of its own bytes, so
    // a later run can check the copy against its name.
    EXPECT_EQ(test::slurp(bottle.prefix / LFS::checkpointFolder / "x86_64-windows" /
                          (sha(LauncherEngineFixture::stockAdvapi64()) + ".dll")),
              LauncherEngineFixture::stockAdvapi64());
    // Again: nothing to replace, no checkpoint touched, only the commit.
    const auto after = state();
    // The modules are now the delivered ones and the commit writes the same binding bytes again,
    // so the snapshot must match although commits goes up to 2.
    run();
    EXPECT_EQ(commits, 2);
    EXPECT_EQ(state(), after);
}

TEST_F(Transaction, RefusalsBeforeAnyWriteLeaveTheBottleAsItWas) {
    struct Case {
        std::string name;
        std::function<void(SecurityScene&)> arrange;
        std::string expected;
    };
    // Each entry spoils one precondition and leaves the others intact, so the message shows which
    // check refused. For "bad digest" the bottle's own digests stay in the set; one malformed
    // entry is enough to reject the manifest.
    const std::vector<Case> cases = {
        {"unknown module", [](SecurityScene& t) { t.dir.write("bottle/drive_c/windows/system32/advapi32.dll", "patched"); },
         "This environment has an unrecognized Windows filesystem component. It was left unchanged."},
        {"engine module off its pin", [](SecurityScene& t) { t.dir.write("fs1/lib/wine/i386-windows/advapi32.dll", "x"); },
         "The launcher engine's filesystem component failed verification."},
        {"missing module", [](SecurityScene& t) { fs::remove(t.syswow64()); },
         "A Windows filesystem component is missing. Repair the launcher environment before continuing."},
        {"busy", [](SecurityScene& t) { t.active = true; },
         "Stop this launcher and its games before updating installation support."},
        {"one architecture", [](SecurityScene& t) { t.components.pop_back(); },
         "The installation-support manifest must contain both architectures."},
        {"bad digest", [](SecurityScene& t) { t.components[0].recognized.insert("xyz"); },
         "The installation-support manifest is invalid."},
    };
    for (const auto& c : cases) {
        SecurityScene t;
        c.arrange(t);
        // Taken after arrange, so the spoiled bottle is the reference: the refusal must neither
        // repair it nor add a checkpoint folder to it.
        const auto before = t.state();
        EXPECT_EQ(securityRefusal([&] { t.run(); }), c.expected) << c.name;
        EXPECT_EQ(t.state(), before) << c.name;
        EXPECT_EQ(t.commits, 0) << c.name;
    }
}

TEST_F(Transaction, AnUninitialisedBottleWithoutModulesOnlyCommits) {
    // The registry file goes along with both modules. The "missing module" case above keeps
    // system.reg and loses one module, and that is refused as damage instead.
    fs::remove(bottle.prefix / "system.reg");
    fs::remove(system32());
    fs::remove(syswow64());
    run();
    EXPECT_EQ(commits, 1);
    EXPECT_FALSE(fs::exists(bottle.prefix / ".halvorn-compatibility"));
}

TEST_F(Transaction, APartialPreservedCopyFromAKilledRunIsNeverLeftBehind) {
    // A kill inside the copy of the preserved module: the copy is written whole or not at all.
    const fs::path preserved = bottle.prefix / LFS::checkpointFolder / "i386-windows" /
                               (sha(LauncherEngineFixture::stockAdvapi32()) + ".dll");
    // The exception stands in for a kill at the first staging step. Unlike a real kill it still
    // unwinds the stack, so cleanup code in the transaction does run.
    StepBoundary::setHookForTesting([](std::string_view boundary) {
        if (boundary == "launcherFileSecurity.prepare.stage") throw std::runtime_error("killed");
    });
    EXPECT_THROW(run(), std::runtime_error);
    StepBoundary::setHookForTesting({});
    EXPECT_TRUE(!fs::exists(preserved) || test::slurp(preserved) == LauncherEngineFixture::stockAdvapi32());
    run();
    // Both runs share the counter, so 1 also proves that the interrupted run stopped before its
    // commit.
    EXPECT_EQ(commits, 1);

    // A foreign file at the preserved name is still refused.
    SecurityScene t;
    // The path relative to this test's folder names the same place inside the other scene's
    // folder, since both are laid out alike.
    t.dir.write(fs::relative(preserved, dir.path()), "foreign");
    const fs::path foreign = t.bottle.prefix / LFS::checkpointFolder / "i386-windows" / preserved.filename();
    t.dir.write(fs::relative(foreign, t.dir.path()), "foreign");
    // The file name is the digest of the stock 32-bit module, which the content "foreign" does not
    // have. Accepting it would lose the original that a rollback needs.
    EXPECT_EQ(securityRefusal([&] { t.run(); }), "The preserved filesystem component failed verification.");
    EXPECT_FALSE(fs::exists(t.journal()));
    // The bad copy belongs to the 32-bit module, yet this looks beside the 64-bit one: the refusal
    // must leave nothing staged for the other architecture either.
    EXPECT_TRUE(test::entriesStartingWith(t.system32().parent_path(), LFS::stagedFilePrefix).empty());
}

TEST_F(Transaction, StagedFilesOfAKilledRunAreSweptAtTheNextPreparation) {
    // A staged name is the prefix followed by a UUID. The sweep has to recognize that form, so the
    // similar name below, ending in "mine", must survive.
    const std::string stale = std::string(LFS::stagedFilePrefix) + newUUIDString();
    dir.write(fs::path("bottle/drive_c/windows/system32") / stale, "half");
    dir.write("bottle/drive_c/windows/syswow64/.halvorn-filesystem-mine", "not a staged name");
    run();
    EXPECT_FALSE(fs::exists(system32().parent_path() / stale));
    EXPECT_TRUE(fs::exists(syswow64().parent_path() / ".halvorn-filesystem-mine"));
}

TEST_F(Transaction, AFailureAfterTheJournalRollsModulesAndBindingBack) {
    const auto before = state();
    // The bottle becomes busy between the two replacements: the rollback's own check fails too.
    int checks = 0;
    active = false;
    // This veto does not throw. Its third call sets active, which stays set, so the replacement is
    // refused as busy and the rollback that follows is refused too.
    const auto failing = [&] {
        if (++checks == 3) active = true;
    };
    EXPECT_EQ(securityRefusal([&] { run(failing); }),
              "Installation support could not be restored completely. Its recovery checkpoint was retained; close "
              "the launcher and try again.");
    // With the modules possibly half replaced, the journal is the record of what to undo, so it
    // has to outlast the failed rollback.
    EXPECT_TRUE(fs::exists(journal()));
    // Idle again: recovery puts everything back.
    active = false;
    LFS::recoverPending(bottle, {oldEngine, engine}, components, [] { return false; }, {});
    auto after = state();
    // Preserved copies may remain after a recovery, so entries under .halvorn-compatibility are
    // left out of the comparison. Using the iterator that erase returns keeps the loop valid.
    for (auto it = after.begin(); it != after.end();)
        it = it->first.starts_with(".halvorn-compatibility") ? after.erase(it) : std::next(it);
    EXPECT_EQ(after, before);

    // The commit's own failure: rolled back at once, its error thrown, no journal left.
    SecurityScene t;
    const auto original = t.state();
    EXPECT_EQ(securityRefusal([&] {
                  // The commit writes the new binding before it throws, so the rollback has to
                  // restore the binding as well as both modules. The caller must still see the
                  // commit's own message.
                  LFS::prepare(t.bottle, t.engine, t.components, [] { return false; }, {}, {}, [&] {
                      t.dir.write("bottle/kestrelwick.json", metadata(t.engine));
                      throw LauncherWorkspaceError::message("preflight failed");
                  });
              }),
              "preflight failed");
    auto restored = t.state();
    for (auto it = restored.begin(); it != restored.end();)
        it = it->first.starts_with(".halvorn-compatibility") ? restored.erase(it) : std::next(it);
    EXPECT_EQ(restored, original);
}

TEST_F(Transaction, AMetadataConflictDuringRollbackBlocksTheJournal) {
    // The failing commit starts the rollback, and there the metadata veto throws. That stops the
    // old binding from being written over settings somebody else may have changed.
    EXPECT_EQ(securityRefusal([&] {
                  LFS::prepare(
                      bottle, engine, components, [] { return false; }, {},
                      [](const std::optional<std::string>&) { throw std::runtime_error("not ours"); },
                      [&] { throw LauncherWorkspaceError::message("failed"); });
              }),
              "The launcher's settings changed outside this update. They were preserved with the recovery "
              "checkpoint; contact support before retrying the update.");
    // Read back from disk, because a later process has just the file to go by. The local variable
    // hides the member function of the same name, hence this->.
    const auto journal = LFS::decodeJournal(test::slurp(this->journal()));
    EXPECT_EQ(journal.metadataConflict, true);
    // No veto is passed this time, so the refusal comes from the mark stored in the journal.
    EXPECT_EQ(securityRefusal([&] { LFS::recoverPending(bottle, {engine}, components, [] { return false; }, {}); }),
              "The launcher's settings changed outside its interrupted update. Its files and recovery checkpoint "
              "were retained; contact support before retrying the update.");
    EXPECT_TRUE(fs::exists(this->journal()));
}

TEST_F(Transaction, RecoveryRefusesWhatItCannotTrust) {
    // Leave a journal as a killed run would, right after the first replacement.
    int replaced = 0;
    // The count goes up only at the replace boundary, so the second arrival there throws, when one
    // module is replaced and the other is not.
    StepBoundary::setHookForTesting([&replaced](std::string_view boundary) {
        if (boundary == "launcherFileSecurity.prepare.replace" && ++replaced == 2) throw std::runtime_error("killed");
    });
    // The throwing metadata veto keeps the rollback from finishing, which leaves the journal
    // behind. Which of the errors surfaces does not matter here, so any standard exception will
    // do.
    EXPECT_THROW(
        LFS::prepare(bottle, engine, components, [] { return false; }, {},
                     [](const std::optional<std::string>&) { throw std::runtime_error("no rollback in a kill"); }, {}),
        std::exception);
    StepBoundary::setHookForTesting({});
    // (The rollback ran with a conflict: the journal is marked; write an unmarked one back.)
    auto journal = LFS::decodeJournal(test::slurp(this->journal()));
    // An unset mark is left out of the encoded text, so the file reads like the journal of a run
    // that was killed before any rollback.
    journal.metadataConflict.reset();
    dir.write(fs::relative(this->journal(), dir.path()), LFS::encode(journal));

    struct Case {
        std::string name;
        std::function<void()> arrange;
        std::vector<WineRuntime> runtimes;
        std::string expected;
    };
    // These cases share one bottle and one journal, so each has to be undone before the next. An
    // arrange step may overwrite existing files but not add any, since the restore below removes
    // nothing.
    const std::vector<Case> cases = {
        {"another engine", [] {}, {oldEngine},
         "The interrupted filesystem update does not belong to a verified engine for this launcher. Its checkpoint "
         "was retained."},
        {"foreign module", [&] { dir.write("bottle/drive_c/windows/system32/advapi32.dll", "foreign"); }, {engine},
         "A filesystem recovery file changed. No unknown file was replaced."},
        {"binding elsewhere", [&] { dir.write("bottle/kestrelwick.json", metadata(WineRuntime{WineRuntime::Kind::wine, "/x/bin", "/x/bin/wine"})); },
         {engine}, "The runtime binding changed outside this update. Its recovery checkpoint was retained."},
    };
    for (const auto& c : cases) {
        const auto saved = state();
        c.arrange();
        const auto before = state();
        EXPECT_EQ(securityRefusal([&] { LFS::recoverPending(bottle, c.runtimes, components, [] { return false; }, {}); }),
                  c.expected)
            << c.name;
        // A refused recovery must not have restored one module before it noticed the problem with
        // another file.
        EXPECT_EQ(state(), before) << c.name;
        // Snapshot entries for files are "f:" followed by the content, so substr(2) turns
        // "f:foreign" back into "foreign". Other kinds of entries are skipped.
        for (const auto& [path, entry] : saved)
            if (entry.starts_with("f:")) dir.write(fs::path("bottle") / path, entry.substr(2));
    }
    // The same journal now recovers, which shows that the refusals above did not use it up or mark
    // it.
    LFS::recoverPending(bottle, {oldEngine, engine}, components, [] { return false; }, {});
    EXPECT_FALSE(fs::exists(this->journal()));
    EXPECT_EQ(test::slurp(system32()), LauncherEngineFixture::stockAdvapi64());
    EXPECT_EQ(test::slurp(bottle.metadataURL()), metadataBefore);
}

TEST_F(Transaction, ALinkedCheckpointFolderFailsEvenWithoutAJournal) {
    fs::create_directories(dir / "elsewhere");
    fs::create_directory_symlink(dir / "elsewhere", bottle.prefix / ".halvorn-compatibility");
    // The bottle is reported busy and has nothing to recover, yet the expected error is still
    // DeliveryError. Following the link would place checkpoint files outside the bottle.
    EXPECT_THROW(LFS::recoverPending(bottle, {engine}, components, [] { return true; }, {}),
                 LauncherComponentDelivery::DeliveryError);
}

TEST(LauncherFileSecurityJournal, CodingIsCompactAndStrict) {
    // The old metadata contains a line break and a NUL byte. The explicit length keeps the string
    // from ending at the NUL, so the round trip below covers arbitrary bytes.
    const LFS::Journal journal{{{"x86_64-windows", "drive_c/windows/system32/advapi32.dll", std::string(64, 'a'),
                                 std::string(64, 'b')}},
                               std::string("{\"runtime_bin\":\"/x\"}\n\0bytes", 26), "/e/bin/wine", std::nullopt};
    const std::string encoded = LFS::encode(journal);
    EXPECT_EQ(encoded.find('\n'), std::string::npos);
    EXPECT_EQ(encoded.find("metadataConflict"), std::string::npos);
    EXPECT_EQ(LFS::decodeJournal(encoded), journal);
    // Unknown keys such as "x" are ignored, and an explicit null reads the same as an absent key.
    EXPECT_EQ(LFS::decodeJournal(R"({"changes":[],"nextRuntime":"/w","oldMetadata":null,"metadataConflict":null,"x":1})"),
              (LFS::Journal{{}, std::nullopt, "/w", std::nullopt}));
    // The texts lack a required key, hold an empty change, or are no JSON object. The oldMetadata
    // values "%%%" and "QQ" are of the right type, so their content must be checked as well. A
    // parser error has to arrive as DecodingError too.
    for (const char* text : {R"({"changes":[]})", R"({"nextRuntime":"/w"})", R"({"changes":[{}],"nextRuntime":"/w"})",
                             R"({"changes":[],"nextRuntime":"/w","oldMetadata":"%%%"})",
                             R"({"changes":[],"nextRuntime":"/w","oldMetadata":"QQ"})", "[]", "not json"})
        EXPECT_THROW(LFS::decodeJournal(text), DecodingError) << text;
}

} // namespace
} // namespace kw
