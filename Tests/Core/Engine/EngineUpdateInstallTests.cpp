/*
 * Exercises installing, rolling back and recovering engine updates on real slots on disk, mostly
 * by comparing an EngineSnapshot taken before an operation with one taken after it. The sandbox
 * provides the active and previous slots and signed releases, and its manager installs archives
 * into them. Rollback and recovery are static calls that work on the same slots, so a sandbox has
 * to exist before they run. An install moves the old engine into the previous slot and records
 * both in a state file, and a rollback swaps the two. A journal on disk marks a move that is under
 * way, and recovery uses it to decide whether to finish or undo.
 */
#include "EngineTestSupport.hpp"

#include "Foundation/KWPaths.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::test;

namespace {

// Runs the body and returns the engine error it throws, so that a test can check kind, detail or
// text. Another exception type is recorded as a failure and rethrown, which ends the test. If
// nothing is thrown, the failure is recorded first and the returned invalidSignature is just a
// filler, so even a test that expects that kind still fails.
EngineUpdateError expectEngineError(const std::function<void()>& body) {
    try {
        body();
    } catch (const EngineUpdateError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected " << other.what();
        throw;
    }
    ADD_FAILURE() << "no error";
    return EngineUpdateError::invalidSignature();
}

} // namespace

TEST(EngineUpdateInstall, InstallsIntoTheActiveSlotKeepingTheBundledEngineForRollback) {
    EngineSandbox sandbox;
    FakeEngine bundled;
    // The payload text tells the two engines apart after their folders have moved, independently
    // of markers and state.
    bundled.payload = "bundled";
    sandbox.installActive(bundled);
    const auto archiveAndManifest = sandbox.release(2, "rev-2");
    const auto& archive = archiveAndManifest.first;
    const auto& manifest = archiveAndManifest.second;
    std::vector<std::string> lines;
    sandbox.manager().installArchive(archive, manifest, [&](const std::string& line) { lines.push_back(line); });

    const auto after = EngineSnapshot::take();
    EXPECT_EQ(after.activeRevision, std::optional<std::string>("rev-2"));
    EXPECT_EQ(after.activePayload, "payload of rev-2");
    EXPECT_EQ(after.previousPayload, "bundled");
    ASSERT_TRUE(after.state);
    // Build, version, revision and minimum app build come from the manifest. The engine it
    // replaced had no state record, so its slot is described as bundled, with the revision taken
    // from its marker.
    EXPECT_EQ(after.state->active, (EngineUpdateSlot{2, "Engine 2", "rev-2", 1}));
    EXPECT_EQ(after.state->previous, EngineUpdateSlot::bundled("wine11-msync-cp28"));
    // A UTC time such as 2026-01-01T00:00:00Z has 20 characters: 10 for the date, the T, 8 for the
    // time and the Z.
    EXPECT_EQ(after.state->appliedAt.size(), 20u);
    // The journal has to go once the state is written. One left behind would make the next
    // recovery treat a finished install as an interrupted one and examine it again.
    EXPECT_FALSE(after.updateJournal);
    EXPECT_TRUE(after.transient.empty());
    // The word is doubled because the version string itself is "Engine 2" and the message puts
    // "Engine" in front of it.
    EXPECT_EQ(lines.back(), "Engine Engine 2 is active; the previous engine is retained for rollback.");
    EXPECT_TRUE(EngineProvisioner::engineInstalled()); // installed by an update: the state names it
    EXPECT_TRUE(EngineUpdateManager::canRollback());

    // Rollback returns the bundled engine, and a second rollback swaps back again.
    lines.clear();
    EngineUpdateManager::rollback([&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines, std::vector<std::string>{"Restored engine Bundled engine."});
    auto rolled = EngineSnapshot::take();
    EXPECT_EQ(rolled.activePayload, "bundled");
    // The rolled back engine is kept in the previous slot rather than deleted, which is what lets
    // the next rollback swap forward again.
    EXPECT_EQ(rolled.previousPayload, "payload of rev-2");
    // The state has to change places together with the folders. Otherwise it would name an engine
    // that is not in the active slot, a mismatch that recovery acts on.
    EXPECT_EQ(rolled.state->active, EngineUpdateSlot::bundled("wine11-msync-cp28"));
    EXPECT_FALSE(rolled.rollbackJournal);
    EXPECT_TRUE(rolled.transient.empty());
    // After this second swap rev-2 is active again with build 2, which is the installed build that
    // the refusal below compares against.
    EngineUpdateManager::rollback(quietLog);
    EXPECT_EQ(EngineSnapshot::take().activePayload, "payload of rev-2");

    // An older build is refused with nothing changed.
    const auto before = EngineSnapshot::take();
    const auto oldArchiveAndOldManifest = sandbox.release(1, "rev-1");
    const auto& oldArchive = oldArchiveAndOldManifest.first;
    const auto& oldManifest = oldArchiveAndOldManifest.second;
    const auto error = expectEngineError([&] { sandbox.manager().installArchive(oldArchive, oldManifest, quietLog); });
    EXPECT_EQ(error.description(), "Engine build 1 is not newer than installed build 2.");
    // The comparison covers the slots and the state together, so it would also catch a refusal
    // that came after a partial move.
    EXPECT_EQ(EngineSnapshot::take(), before);
}

TEST(EngineUpdateInstall, RefusalsChangeNothing) {
    EngineSandbox sandbox;
    sandbox.installActive();
    const auto archiveAndManifest = sandbox.release(2, "rev-2");
    const auto& archive = archiveAndManifest.first;
    const auto& manifest = archiveAndManifest.second;
    const EngineUpdateManifest plain = manifest.manifest();

    // One row of the refusal table. The loop runs arrange before it takes the snapshot, so what
    // arrange changes belongs to the baseline and not to the effect of act. The undo step runs
    // after the comparison and puts the sandbox back for the next row. Both may be empty, which is
    // why the loop tests them before calling.
    struct Case {
        std::string label;
        std::function<void()> arrange;
        std::function<void()> act;
        std::string text;
        std::function<void()> undo;
    };
    // The altered manifest is verified afresh through the sandbox, so its signature holds and the
    // refusal comes from the altered field. The archive and manifest are captured by value because
    // the returned function runs long after this call has ended.
    auto installWith = [&](EngineUpdateManifest changed) {
        return [&sandbox, archive, changed] { sandbox.manager().installArchive(archive, sandbox.verified(changed), quietLog); };
    };
    auto shorter = plain;
    // With an archive of N bytes the manifest now claims N + 1, so the expected text reads
    // "expected N + 1 bytes, received N".
    shorter.compressedSize += 1;
    auto wrongDigest = plain;
    // The value has the length of a SHA-256 in hex and the size still matches, so the refusal
    // comes from comparing the digest and not from an earlier check.
    wrongDigest.sha256 = std::string(64, 'a');
    auto newerApp = plain;
    // The sandbox's manager stands for app build 100, as the expected text shows, so a requirement
    // of 500 is out of reach.
    newerApp.minimumAppBuild = 500;
    auto otherChannel = plain;
    // A channel that is not accepted has no error of its own. It is reported as a malformed
    // manifest.
    otherChannel.channel = "Stable";
    FakeEngine failingServer;
    // The archive and its manifest agree with each other, so size and digest pass and the install
    // gets as far as running the candidate's wineserver, which exits with 1.
    failingServer.wineserverExit = 1;
    const auto badArchiveAndBadManifest = sandbox.release(3, "rev-3", failingServer);
    const auto& badArchive = badArchiveAndBadManifest.first;
    const auto& badManifest = badArchiveAndBadManifest.second;

    // The last row removes the marker while no state exists, so nothing names the current engine
    // and the install cannot say what it would be replacing. Its undo writes the same marker back.
    const std::vector<Case> cases{
        {"size", {}, installWith(shorter),
         "The downloaded engine archive is invalid: expected " + std::to_string(plain.compressedSize + 1) +
             " bytes, received " + std::to_string(plain.compressedSize),
         {}},
        {"missing archive", {}, [&] {
             // A file that does not exist counts as 0 bytes, so it is refused by the size check
             // with the same sentence as a truncated download.
             sandbox.manager().installArchive(sandbox.root / "nothing.tar.xz", manifest, quietLog);
         },
         "The downloaded engine archive is invalid: expected " + std::to_string(plain.compressedSize) +
             " bytes, received 0",
         {}},
        {"digest", {}, installWith(wrongDigest),
         "The downloaded engine archive is invalid: SHA-256 verification failed", {}},
        {"app build", {}, installWith(newerApp), "This engine needs app build 500 or newer (installed: 100).", {}},
        {"channel", {}, installWith(otherChannel), "The engine update manifest is invalid: missing or malformed fields",
         {}},
        {"failing candidate", {}, [&] { sandbox.manager().installArchive(badArchive, badManifest, quietLog); },
         "The new engine failed its health check and was rolled back: wineserver --version did not complete "
         "successfully",
         {}},
        {"no marker and no state",
         [&] { fs::remove(sandbox.active() / ".halvorn-engine-revision"); },
         [&] { sandbox.manager().installArchive(archive, manifest, quietLog); },
         "The engine update could not be completed: the current engine has no revision marker",
         [&] { writeFileAtomically(sandbox.active() / ".halvorn-engine-revision", "wine11-msync-cp28\n"); }},
    };
    // A rollback slot that exists already must survive every refusal.
    FakeEngine older;
    older.payload = "older";
    // This slot is written straight to disk with no state record. A refusal that had already
    // cleared or replaced the previous slot would show up as a changed snapshot.
    older.write(sandbox.previous());
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        if (item.arrange) item.arrange();
        const auto before = EngineSnapshot::take();
        EXPECT_EQ(expectEngineError(item.act).description(), item.text);
        EXPECT_EQ(EngineSnapshot::take(), before);
        if (item.undo) item.undo();
    }
}

TEST(EngineUpdateInstall, OnlyAManifestVerifiedUnderTheManagersOwnKeyInstalls) {
    EngineSandbox sandbox;
    sandbox.installActive();
    const auto archiveAndOwnManifest = sandbox.release(30, "rev-30");
    const auto& archive = archiveAndOwnManifest.first;
    const auto& ownManifest = archiveAndOwnManifest.second;

    // The same manifest, signed and verified under a key this manager was not configured with.
    const TestSigningKey foreignKey;
    const std::string bytes = ownManifest.manifest().encode();
    // This manifest is properly verified, just under another key. Having the verified type is
    // therefore not enough: the manager also has to compare the key that was used with its own.
    const auto foreign = EngineUpdateManager::verifyAndDecode(bytes, foreignKey.sign(bytes), foreignKey.publicKeyBase64());
    const auto before = EngineSnapshot::take();
    // Both entry points take a verified manifest, so both need the key check. The download expects
    // the same error kind, which means the key is judged before the archive is fetched.
    for (const auto& [label, act] : std::vector<std::pair<std::string, std::function<void()>>>{
             {"install", [&] { sandbox.manager().installArchive(archive, foreign, quietLog); }},
             {"download", [&] { sandbox.manager().downloadAndInstall(foreign, quietLog); }},
         }) {
        SCOPED_TRACE(label);
        EXPECT_EQ(expectEngineError(act).kind(), EngineUpdateError::Kind::invalidSignature);
        EXPECT_EQ(EngineSnapshot::take(), before);
    }
    // Neither goes the other way: the manager of the foreign key refuses the sandbox's manifest.
    EngineUpdateManager foreignManager = sandbox.manager();
    // The manager is a copy with public fields, so changing the key here leaves the sandbox's own
    // configuration alone.
    foreignManager.publicKey = foreignKey.publicKeyBase64();
    EXPECT_EQ(expectEngineError([&] { foreignManager.installArchive(archive, ownManifest, quietLog); }).kind(),
              EngineUpdateError::Kind::invalidSignature);
    EXPECT_EQ(EngineSnapshot::take(), before);

    // Under its own key, with the key written differently (surrounding whitespace), it installs.
    EngineUpdateManager own = sandbox.manager();
    own.publicKey = " " + own.publicKey + "\n";
    own.installArchive(archive, ownManifest, quietLog);
    EXPECT_EQ(EngineUpdateManager::activeRevision(), std::optional<std::string>("rev-30"));
}

TEST(EngineUpdateInstall, AFailureAfterActivationRollsBackByItself) {
    EngineSandbox sandbox;
    FakeEngine bundled;
    bundled.payload = "bundled";
    sandbox.installActive(bundled);
    // This release passes the checks on the candidate and fails once it is active, so the install
    // has to undo a swap it has already made.
    const auto archiveAndManifest = sandbox.flakyRelease(2, "rev-2");
    const auto& archive = archiveAndManifest.first;
    const auto& manifest = archiveAndManifest.second;
    const auto before = EngineSnapshot::take();
    std::vector<std::string> lines;
    const auto error = expectEngineError(
        [&] { sandbox.manager().installArchive(archive, manifest, [&](const std::string& l) { lines.push_back(l); }); });
    EXPECT_EQ(error.description(),
              "The new engine failed its health check and was rolled back: wineserver --version did not complete "
              "successfully");
    // The error text is the same as for a candidate that fails before activation. This log line is
    // what proves that the swap had happened and was reversed.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "New engine failed after activation; restoring previous engine\u2026"),
              lines.end());
    auto after = EngineSnapshot::take();
    EXPECT_EQ(after.activePayload, "bundled");
    // There was no previous slot before the install. The bundled engine therefore has to be moved
    // back, not copied, or a stray rollback slot would remain.
    EXPECT_FALSE(after.previousExists);
    // The state still equals the earlier one, so the failed engine was not recorded as active.
    EXPECT_EQ(after.state, before.state);
    EXPECT_FALSE(after.updateJournal);
    EXPECT_TRUE(after.transient.empty());
}

TEST(EngineUpdateInstall, ArchivesWithUnsafeMembersAreRefusedBeforeExtraction) {
    EngineSandbox sandbox;
    sandbox.installActive();
    TempDir work("unsafe");
    // The folder is a complete engine apart from the link added next, so the link is the one
    // reason for refusal.
    FakeEngine{}.write(work / "HalvornRuntime-2.0");
    // The link points out of the engine folder. Once extracted, a path below share/escape would
    // lead into /etc, which is why the member list is judged before anything is unpacked.
    fs::create_directory_symlink("/etc", work / "HalvornRuntime-2.0/share/escape");
    const fs::path archive = sandbox.root / "Updates/unsafe.tar.xz";
    packFolder(work.path(), archive);
    // The manifest is made from the packed archive, so size and digest agree and the install gets
    // as far as inspecting the members.
    const auto manifest = sandbox.verified(sandbox.manifest(archive, 2, "rev-2"));
    const auto before = EngineSnapshot::take();
    const auto error = expectEngineError([&] { sandbox.manager().installArchive(archive, manifest, quietLog); });
    EXPECT_EQ(error.kind(), EngineUpdateError::Kind::archiveInvalid);
    EXPECT_NE(error.detail().find("unsafe or forbidden member: "), std::string::npos);
    EXPECT_EQ(error.detail(), "unsafe or forbidden member: HalvornRuntime-2.0/share/escape");
    EXPECT_EQ(EngineSnapshot::take(), before);
}

TEST(EngineUpdateRollback, RefusesWithoutAUsableSlotAndChecksMarkersBeforeMoving) {
    EngineSandbox sandbox;
    sandbox.installActive();
    // Only the active slot is filled at this point, so there is nothing to swap with.
    EXPECT_EQ(expectEngineError([] { EngineUpdateManager::rollback(quietLog); }).kind(),
              EngineUpdateError::Kind::noRollbackAvailable);
    const auto archiveAndManifest = sandbox.release(2, "rev-2");
    const auto& archive = archiveAndManifest.first;
    const auto& manifest = archiveAndManifest.second;
    sandbox.manager().installArchive(archive, manifest, quietLog);

    // Slot without wineserver: nothing to restore.
    fs::permissions(sandbox.previous() / "bin/wineserver", fs::perms(0644));
    EXPECT_FALSE(EngineUpdateManager::canRollback());
    EXPECT_EQ(expectEngineError([] { EngineUpdateManager::rollback(quietLog); }).kind(),
              EngineUpdateError::Kind::noRollbackAvailable);
    fs::permissions(sandbox.previous() / "bin/wineserver", fs::perms(0755));

    // A slot whose marker is not the recorded previous engine is refused before anything moves,
    // so no journal is left that recovery could never match.
    writeFileAtomically(sandbox.previous() / ".halvorn-engine-revision", "something-else\n");
    const auto before = EngineSnapshot::take();
    const auto error = expectEngineError([] { EngineUpdateManager::rollback(quietLog); });
    EXPECT_EQ(error.kind(), EngineUpdateError::Kind::transactionFailed);
    EXPECT_EQ(EngineSnapshot::take(), before);
    // Recovery finds nothing to do, which confirms that the refused rollback left no journal
    // behind.
    EXPECT_NO_THROW(EngineUpdateManager::recoverIfNeeded(quietLog));
    writeFileAtomically(sandbox.previous() / ".halvorn-engine-revision", "wine11-msync-cp28\n");
    // With the recorded marker back in place the same rollback succeeds, so the refusal did not
    // spoil the slot.
    EXPECT_NO_THROW(EngineUpdateManager::rollback(quietLog));
}

TEST(EngineUpdateRecovery, JournalAndSlotCases) {
    EngineSandbox sandbox;
    FakeEngine oldEngine;
    // The old engine keeps the default marker, wine11-msync-cp28, which is the fromRevision in the
    // journals below. The new one carries rev-2, their toRevision.
    oldEngine.payload = "old";
    FakeEngine newEngine;
    newEngine.payload = "new";
    newEngine.revision = "rev-2";

    // Interrupted right after the second rename: the candidate is undone.
    oldEngine.write(sandbox.previous());
    newEngine.write(sandbox.active());
    // The journal names the move from wine11-msync-cp28 to rev-2, and both slots match it. No
    // state names rev-2 yet, so the update counts as uncommitted and the old engine returns to the
    // active slot.
    writeFileAtomically(EngineUpdateManager::pendingUpdateURL(),
                        EnginePendingTransaction{"wine11-msync-cp28", "rev-2"}.encode());
    std::vector<std::string> lines;
    EngineUpdateManager::recoverIfNeeded([&](const std::string& line) { lines.push_back(line); });
    EXPECT_EQ(lines, std::vector<std::string>{"Rolling back an uncommitted engine candidate\u2026"});
    auto after = EngineSnapshot::take();
    EXPECT_EQ(after.activePayload, "old");
    EXPECT_FALSE(after.previousExists);
    EXPECT_FALSE(after.updateJournal);
    EXPECT_TRUE(after.transient.empty());

    // After the state was written: completed silently.
    fs::rename(sandbox.active(), sandbox.previous());
    newEngine.write(sandbox.active());
    // Writing the state is the commit point. The slots and the journal are the same as in the
    // first case, but the state now names rev-2 as active, so recovery keeps the new engine and
    // just removes the journal.
    writeFileAtomically(EngineUpdateManager::stateURL(),
                        EngineUpdateState{{2, "E2", "rev-2", 1}, EngineUpdateSlot::bundled("wine11-msync-cp28"), "t"}
                            .encode());
    writeFileAtomically(EngineUpdateManager::pendingUpdateURL(),
                        EnginePendingTransaction{"wine11-msync-cp28", "rev-2"}.encode());
    lines.clear();
    EngineUpdateManager::recoverIfNeeded([&](const std::string& line) { lines.push_back(line); });
    EXPECT_TRUE(lines.empty());
    after = EngineSnapshot::take();
    EXPECT_EQ(after.activePayload, "new");
    EXPECT_EQ(after.previousPayload, "old");
    EXPECT_FALSE(after.updateJournal);

    // No journal, a valid slot and a state that names another engine: the slot comes back.
    writeFileAtomically(EngineUpdateManager::stateURL(),
                        EngineUpdateState{{3, "E3", "rev-3", 1}, std::nullopt, "t"}.encode());
    // The active marker says rev-2 and the state says rev-3. With no journal to explain the
    // difference, recovery trusts the engine in the previous slot, whose payload is "old".
    EngineUpdateManager::recoverIfNeeded(quietLog);
    EXPECT_EQ(EngineSnapshot::take().activePayload, "old");

    // Rollback journals with an unsafe swap name are refused and kept.
    for (const std::string swap : {"../x", ".engine-rollback-swap-a/b", ".engine-rollback-swap-..", "other"}) {
        // Each name fails in its own way: "../x" climbs out of the folder, the second has the
        // right prefix but contains a separator, the third has the prefix followed by dots, and
        // "other" lacks the prefix. The prefix alone is therefore not enough to accept a name.
        writeFileAtomically(EngineUpdateManager::pendingRollbackURL(), EnginePendingRollback{"a", "b", swap}.encode());
        const auto error = expectEngineError([] { EngineUpdateManager::recoverIfNeeded(quietLog); });
        EXPECT_EQ(error.detail(), "invalid rollback journal") << swap;
    }
    // The swap name is acceptable here, but neither slot carries x or y. The different message
    // shows that the name check was passed and that the slots were then compared with the journal.
    writeFileAtomically(EngineUpdateManager::pendingRollbackURL(),
                        EnginePendingRollback{"x", "y", ".engine-rollback-swap-1"}.encode());
    EXPECT_EQ(expectEngineError([] { EngineUpdateManager::recoverIfNeeded(quietLog); }).detail(),
              "rollback journal does not match the runtime slots");
    EXPECT_TRUE(fs::exists(EngineUpdateManager::pendingRollbackURL()));
    // One that does not decode is left alone and blocks nothing.
    writeFileAtomically(EngineUpdateManager::pendingRollbackURL(), "{not json");
    EXPECT_NO_THROW(EngineUpdateManager::recoverIfNeeded(quietLog));
}

TEST(EngineUpdateRecovery, RemovesTheTemporariesKilledWritersLeftOfItsRecords) {
    EngineSandbox sandbox;
    sandbox.installActive();
    const fs::path runtime = sandbox.runtime();
    // Fresh ones, as a writer killed a moment ago inside the atomic write leaves them.
    const std::vector<std::string> leftBehind{
        "..engine-update-pending.json.tmp-0123456789ab",
        "..engine-rollback-pending.json.tmp-abcdef012345",
        ".engine-update-state.json.tmp-fedcba987654",
    };
    // The first has the right suffix but belongs to no engine record. The second belongs to a
    // record, but its suffix is not 12 hex digits. Both parts of the name have to match before a
    // file is removed.
    const std::vector<std::string> unrelated{
        ".other-record.json.tmp-0123456789ab",
        "..engine-update-pending.json.tmp-kept",
    };
    for (const auto& name : leftBehind) {
        // The content is a valid journal, so these files are removed because of their names and
        // not because they fail to decode.
        writeFileAtomically(runtime / name, EnginePendingTransaction{"wine11-msync-cp28", "rev-2"}.encode());
    }
    for (const auto& name : unrelated) writeFileAtomically(runtime / name, "{}");

    EngineUpdateManager::recoverIfNeeded(quietLog);
    for (const auto& name : leftBehind) EXPECT_FALSE(fs::exists(runtime / name)) << name;
    for (const auto& name : unrelated) EXPECT_TRUE(fs::exists(runtime / name)) << name;
    // The temporaries speak of a move to rev-2, yet the active engine is unchanged: a temporary is
    // not read as a journal.
    EXPECT_EQ(EngineUpdateManager::activeRevision(), std::optional<std::string>("wine11-msync-cp28"));
}

TEST(EngineUpdateInstall, ALocalArchiveSkipsTheAddressCheckThatADownloadMakes) {
    EngineSandbox sandbox;
    sandbox.installActive();
    const fs::path archive = sandbox.noResources / "local.tar.xz";
    FakeEngine engine;
    // The packed engine names no revision, so the rev-2 expected at the end can only have come
    // from the manifest.
    engine.revision = "";
    engine.pack(archive);
    // The address is plain http. It matters to the download, which refuses it, but not to a local
    // install, which does not fetch anything from it.
    const auto manifest = sandbox.verified(sandbox.manifest(archive, 2, "rev-2", "http://updates.example/e.tar.xz"));
    const auto error = expectEngineError([&] { sandbox.manager().downloadAndInstall(manifest, quietLog); });
    EXPECT_EQ(error.description(),
              "Engine updates are not configured: the archive URL must be HTTPS and contain no credentials");
    EXPECT_NO_THROW(sandbox.manager().installArchive(archive, manifest, quietLog));
    EXPECT_EQ(EngineUpdateManager::activeRevision(), std::optional<std::string>("rev-2"));

    // A slot on disk without a recorded previous engine offers no rollback.
    writeFileAtomically(EngineUpdateManager::stateURL(),
                        EngineUpdateState{{2, "E2", "rev-2", 1}, std::nullopt, "2026-01-01T00:00:00Z"}.encode());
    EXPECT_TRUE(fs::exists(sandbox.previous()));
    EXPECT_FALSE(EngineUpdateManager::canRollback());
}
