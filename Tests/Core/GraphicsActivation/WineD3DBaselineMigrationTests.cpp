/*
 * Checks that the recorded graphics baseline of a bottle can be moved onto the modules of the Wine
 * runtime the bottle is bound to. There are two ways in: a migration while a graphics stack is
 * active, and an attestation once the originals are restored; either one leaves a receipt that
 * makes later calls a no-op. The tests work on a fixture bottle and a fake runtime, note digests
 * or snapshots before a call, and compare bytes afterwards. Refusals, a rollback and a process
 * killed at each step must leave a state from which the next run can carry on. The last parts test
 * the receipt lookup and the write-once publishing on their own.
 */
#include "GraphicsActivationTestSupport.hpp"
#include "Foundation/StepBoundary.hpp"

#include "Bottles/BottleMetadata.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/FakeWineRuntime.hpp"

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

namespace fs = std::filesystem;
using nlohmann::json;

namespace kw::test {
namespace {

using Kind = GraphicsStackActivatorError::Kind;

// Written for both architectures, these seven names give 14 runtime files, more than the ten that
// the receipts below list.
const std::vector<std::string> modules{"d3d8.dll",  "d3d9.dll",      "d3d10core.dll", "d3d11.dll",
                                       "d3d12.dll", "d3d12core.dll", "dxgi.dll"};

class MigrationTest : public ActivationTest {
protected:
    // Must stay above runtime, because members are initialised in declaration order and runtime is
    // built from this object.
    FakeWineRuntime wine;
    WineRuntime runtime = wine.runtime();

    // Gives each module its own text per architecture, so a 32-bit file taken for a 64-bit one
    // shows up as a different digest.
    void SetUp() override {
        wine.setWineAnswer({0, "wine-11.0\n"});
        for (const auto& module : modules) {
            writeModule("lib/wine/x86_64-windows/" + module, "wine 11 64-bit " + module);
            writeModule("lib/wine/i386-windows/" + module, "wine 11 32-bit " + module);
        }
        bind();
    }
    // Truncates first, so calling it again with the same arguments brings back the same bytes. The
    // refusal test relies on this to undo a damaged module.
    void writeModule(const std::string& relative, const std::string& text) const {
        fs::create_directories((wine.root() / relative).parent_path());
        std::ofstream(wine.root() / relative, std::ios::trunc) << text << std::string(500, '.');
    }
    // Ties the bottle to the fake runtime by recording the path of its wine binary. Without this
    // file a migration is refused as unbound.
    void bind() const {
        fx.write("kestrelwick.json", BottleMetadata{runtime.wineBinary.string(), "2026-01-05T10:20:30Z", {}}.encode());
    }
    WineD3DBaselineMigrationResult migrate() { return GSA::migrateWineD3DBaseline(fx.bottle, runtime, alwaysIdle); }
    // Takes the version from the caller, so tests can pass versions that the fake runtime does not
    // report. The last argument is a callback that accepts the bottle as it is.
    WineD3DBaselineMigrationResult attest(const std::string& version = "wine-11.0 (audited CP28)") {
        return GSA::attestRestoredWineD3DBaseline(fx.bottle, runtime, version, alwaysIdle, [](const Bottle&) {});
    }
    // Parses the file afresh on each call, so it shows what was really published and not a state
    // held in memory.
    GSA::BaselineIndex baseline() const {
        return json::parse(fx.read(".halvorn/graphics/baseline.json")).get<GSA::BaselineIndex>();
    }
};

TEST_F(MigrationTest, RebasesTheBaselineOnTheBoundRuntimeOnce) {
    EXPECT_TRUE(migrate().isNotNeeded()); // no baseline yet
    activate(GraphicsStack::dxvk);
    // Kept as raw bytes because the receipt and the archive name both use the digest of the exact
    // file, not of its parsed content.
    const auto b0 = fx.read(".halvorn/graphics/baseline.json");
    const auto live = fx.liveState();

    const auto result = migrate();
    ASSERT_FALSE(result.isNotNeeded());
    const auto& receipt = *result.migrated;
    EXPECT_EQ(receipt.runtimeWineVersion, "wine-11.0");
    EXPECT_EQ(receipt.previousBaselineSHA256, sha256::hex(b0));
    EXPECT_EQ(receipt.replacementBaselineSHA256, sha256::hex(fx.read(".halvorn/graphics/baseline.json")));
    // Ten destinations are managed, and the last one shows the pairing: syswow64 takes its file
    // from i386-windows, while system32 takes it from x86_64-windows.
    ASSERT_EQ(receipt.files.size(), 10u);
    EXPECT_EQ(receipt.files.back().destinationRelativePath, "drive_c/windows/syswow64/dxgi.dll");
    EXPECT_EQ(receipt.files.back().runtimeRelativePath, "lib/wine/i386-windows/dxgi.dll");

    // Every managed entry now records the runtime's module, with a backup of its bytes.
    for (const auto& entry : baseline().entries) {
        // Works out the expected source from the destination path alone, independently of the
        // paths that the receipt lists.
        const auto source = GSA::runtimeWineBuiltinSource(entry.destinationRelativePath, wine.root());
        ASSERT_TRUE(source.has_value());
        const auto bytes = slurp(source->url);
        EXPECT_EQ(*entry.originalSHA256, sha256::hex(bytes));
        EXPECT_EQ(slurp(graphics() / *entry.backupRelativePath), bytes);
    }
    // The old baseline stays available under its own digest, the same value the receipt holds as
    // previousBaselineSHA256.
    EXPECT_EQ(slurp(graphics() / "baseline-migrations/archives" / (sha256::hex(b0) + ".json")), b0);
    // The receipt is named by the digest of its own encoding, so encoding the same receipt twice
    // has to give identical bytes.
    const fs::path receiptFile = graphics() / "baseline-migrations/receipts" /
                                 (sha256::hex(GSA::encodedJSONData(json(receipt))) + ".json");
    EXPECT_EQ(json::parse(slurp(receiptFile)).get<WineD3DBaselineMigrationReceipt>(), receipt);
    // The live files of the active stack were never written.
    auto now = fx.liveState();
    // baseline.json is part of the live state but is meant to change here, so it is taken out of
    // both sides before they are compared.
    now.erase(".halvorn/graphics/baseline.json");
    auto was = live;
    was.erase(".halvorn/graphics/baseline.json");
    EXPECT_EQ(now, was);
    // rfind with position 0 returns 0 just when the name starts with the prefix, so any other
    // result means this is no leftover staging folder.
    for (const auto& entry : fs::directory_iterator(graphics() / "baseline-migrations"))
        EXPECT_NE(entry.path().filename().string().rfind(".staging-", 0), 0u);

    // The full snapshot proves that the second run writes nothing at all, not even another receipt
    // or archive.
    const auto snapshot = fx.snapshot();
    EXPECT_TRUE(migrate().isNotNeeded());
    EXPECT_EQ(fx.snapshot(), snapshot);

    // The restore now brings back the runtime's modules, and the migration receipt already
    // proves the restored baseline.
    restore();
    EXPECT_EQ(fx.read("drive_c/windows/system32/d3d11.dll"),
              slurp(wine.root() / "lib/wine/x86_64-windows/d3d11.dll"));
    EXPECT_TRUE(attest().isNotNeeded());
}

// Puts the runtime's own modules into the bottle before activation, so the originals saved by the
// activation already equal the runtime's files.
TEST_F(MigrationTest, AttestsARestoredBaselineOfTheRuntimesOwnModules) {
    for (const auto& module : modules) {
        fx.write("drive_c/windows/system32/" + module, slurp(wine.root() / "lib/wine/x86_64-windows" / module));
        fx.write("drive_c/windows/syswow64/" + module, slurp(wine.root() / "lib/wine/i386-windows" / module));
    }
    // The stack has to be activated and restored again: activation creates the baseline, and
    // attestation does nothing while a stack is active.
    activate(GraphicsStack::vkd3d);
    restore();
    const auto snapshot = fx.liveState();
    const auto attested = attest();
    ASSERT_FALSE(attested.isNotNeeded());
    // Attestation only confirms the baseline and does not rewrite it, so both digests are the
    // same.
    EXPECT_EQ(attested.migrated->previousBaselineSHA256, attested.migrated->replacementBaselineSHA256);
    EXPECT_EQ(attested.migrated->runtimeWineVersion, "wine-11.0 (audited CP28)");
    EXPECT_EQ(attested.migrated->files.size(), 10u);
    EXPECT_EQ(fx.liveState(), snapshot);
    EXPECT_TRUE(attest().isNotNeeded());
    // A default-constructed directory_iterator is the end marker, so the distance is the number of
    // entries. It is still one after the second attestation.
    EXPECT_EQ(std::distance(fs::directory_iterator(graphics() / "baseline-migrations/receipts"),
                            fs::directory_iterator()),
              1);
}

// Each step sets up one fault, checks the refusal and undoes the fault before the next, so an
// error can only come from the fault under test. The snapshot at the end also covers the undoing.
TEST_F(MigrationTest, RefusalsLeaveTheBottleUntouched) {
    activate(GraphicsStack::dxvk);
    const auto snapshot = fx.snapshot();

    wine.setWineAnswer({0, "wine-10.0\n"});
    EXPECT_EQ(activatorErrorOf([&] { migrate(); }).description(),
              "A Wine 11.x bottle-bound runtime is required to migrate the graphics baseline (found wine-10.0).");
    // The text is an acceptable version, so the refusal comes from the 1 in front of it: a failed
    // version query does not count, whatever it printed.
    wine.setWineAnswer({1, "wine-11.0\n"});
    EXPECT_EQ(activatorErrorOf([&] { migrate(); }).kind(), Kind::unsupportedRuntimeVersion);
    // An empty answer is reported as "unknown", so the message still has something to show.
    wine.setWineAnswer({0, ""});
    EXPECT_EQ(activatorErrorOf([&] { migrate(); }).first(), "unknown");
    // Spelled with a capital W from here on. The refusals that follow concern other faults, not
    // the version.
    wine.setWineAnswer({0, "Wine-11.0\n"});

    fs::remove(fx.bottle.prefix / "kestrelwick.json");
    const auto error = activatorErrorOf([&] { migrate(); });
    EXPECT_EQ(error.kind(), Kind::runtimeBindingMismatch);
    EXPECT_EQ(error.first(), "Wine (unbound); wineserver (unbound)");
    bind();

    // Opening with trunc and writing nothing leaves an empty file, which is refused even though it
    // exists.
    std::ofstream(wine.root() / "lib/wine/x86_64-windows/d3d11.dll", std::ios::trunc);
    EXPECT_EQ(activatorErrorOf([&] { migrate(); }).description(),
              "The immutable graphics baseline is invalid: empty runtime builtin lib/wine/x86_64-windows/d3d11.dll");
    writeModule("lib/wine/x86_64-windows/d3d11.dll", "wine 11 64-bit d3d11.dll");

    // The callback answers whether the bottle is idle; false makes the migration stop as busy.
    EXPECT_EQ(activatorErrorOf([&] {
                  GSA::migrateWineD3DBaseline(fx.bottle, runtime, [](const Bottle&) { return false; });
              }).kind(),
              Kind::bottleBusy);
    // The mere presence of a journal blocks the migration, even one with an empty object. It is
    // removed again so that the final snapshot can match.
    fx.write(".halvorn/graphics/activation-journal.json", "{}");
    EXPECT_EQ(activatorErrorOf([&] { migrate(); }).first(),
              "an interrupted graphics transaction must be recovered before migrating the WineD3D baseline");
    fs::remove(graphics() / "activation-journal.json");
    EXPECT_EQ(fx.snapshot(), snapshot);
}

TEST_F(MigrationTest, ABindingChangeDuringPublicationIsRolledBack) {
    activate(GraphicsStack::dxvk);
    const auto b0 = fx.read(".halvorn/graphics/baseline.json");
    // The binding is checked more than once during a run. Calls 1 and 2 pass and the third throws,
    // when the archives folder has already been created.
    int calls = 0;
    const auto binding = [&](const Bottle&) {
        if (++calls == 3) throw std::runtime_error("binding changed");
    };
    EXPECT_THROW(GSA::migrateWineD3DBaseline(fx.bottle, runtime, alwaysIdle, binding), std::runtime_error);
    EXPECT_EQ(fx.read(".halvorn/graphics/baseline.json"), b0);
    // is_empty throws on a missing path, so receipts is tested for existence first. The archives
    // folder is expected to remain after the rollback, but with nothing in it.
    EXPECT_TRUE(!fs::exists(graphics() / "baseline-migrations/receipts") ||
                fs::is_empty(graphics() / "baseline-migrations/receipts"));
    EXPECT_TRUE(fs::is_empty(graphics() / "baseline-migrations/archives"));
    // The next run succeeds from the unchanged state.
    EXPECT_FALSE(migrate().isNotNeeded());
}

TEST_F(MigrationTest, AttestationRefusesWhatItCannotProve) {
    activate(GraphicsStack::dxvk);
    // An unsupported version passes without an error here, which shows that the active stack is
    // noticed before the version is judged.
    EXPECT_TRUE(attest("wine-8.0").isNotNeeded()); // an active stack is the migration's business
    restore();
    // The restored originals are the fixture's own, not this runtime's modules.
    EXPECT_EQ(activatorErrorOf([&] { attest(); }).description(),
              "The immutable graphics baseline is invalid: restored baseline bytes differ at d3d10core.dll");
    // The restored bytes are still wrong at this point, so getting the version error shows that
    // the version is checked before the files. The cases are an older major version, an empty text
    // and one with a control character.
    for (const char* bad : {"wine-10.0", "", "wine-11.0\tx"})
        EXPECT_EQ(activatorErrorOf([&] { attest(bad); }).kind(), Kind::unsupportedRuntimeVersion) << bad;
    // Begins like an accepted version but is 308 characters long, 8 for the prefix and 300 zeros.
    EXPECT_EQ(activatorErrorOf([&] { attest(std::string("wine-11.") + std::string(300, '0')); }).kind(),
              Kind::unsupportedRuntimeVersion);
    EXPECT_FALSE(fs::exists(graphics() / "baseline-migrations/receipts") &&
                 !fs::is_empty(graphics() / "baseline-migrations/receipts"));
}

// The paths and digests are made up: the lookup is given the expected values as arguments and
// compares them with the receipts in the folder.
TEST(MigrationProofs, OnlyAReceiptNamedByItsOwnDigestProves) {
    TempDir dir("proofs");
    WineD3DBaselineMigrationReceipt receipt;
    receipt.runtimeWinePath = "/r/bin/wine";
    receipt.runtimeWineSHA256 = std::string(64, 'a');
    receipt.runtimeWineserverSHA256 = std::string(64, 'b');
    receipt.replacementBaselineSHA256 = std::string(64, 'c');
    receipt.files = {{"drive_c/windows/system32/d3d11.dll", "lib/wine/x86_64-windows/d3d11.dll", std::nullopt,
                      std::string(64, 'd'), 10}};
    const auto bytes = GSA::encodedJSONData(json(receipt));
    // Runs the same query again after each change to the folder. Its wine path equals the
    // receipt's only once "x/.." is collapsed, so paths are compared in normalised form.
    const auto proves = [&] {
        return GSA::matchingBaselineMigrationProofExists(dir.path(), std::string(64, 'c'), "/r/x/../bin/wine",
                                                         std::string(64, 'a'), std::string(64, 'b'), receipt.files);
    };
    EXPECT_FALSE(proves());
    // Holds the right bytes under a name that is not their digest, so it proves nothing; the same
    // goes for the hidden copy.
    dir.write("copy.json", bytes);
    dir.write(".hidden.json", bytes);
    EXPECT_FALSE(proves());
    dir.write(sha256::hex(bytes) + ".json", bytes);
    EXPECT_TRUE(proves());
    // A symbolic link is an error and is not just skipped, even with a valid receipt beside it.
    fs::create_symlink(dir / "copy.json", dir / "link.json");
    EXPECT_EQ(activatorErrorOf([&] { proves(); }).kind(), Kind::unsafeBottleItem);
}

TEST(MigrationProofs, WriteOnceFilesAreNeverOverwritten) {
    TempDir dir("immutable");
    const fs::path file = dir / "receipts/a.json";
    GSA::publishImmutableData("one", file, dir.path());
    // An unchanged time shows that publishing identical content again leaves the file alone
    // instead of rewriting it.
    const auto mtime = fs::last_write_time(file);
    GSA::publishImmutableData("one", file, dir.path());
    EXPECT_EQ(fs::last_write_time(file), mtime);
    EXPECT_EQ(activatorErrorOf([&] { GSA::publishImmutableData("two", file, dir.path()); }).description(),
              "Could not activate the graphics stack transactionally: immutable metadata collision at a.json");
    EXPECT_EQ(slurp(file), "one");
    // Only one of many writers racing for a name wins; every other one is told so.
    int won = 0;
    // The texts differ from each other, so the first call creates the file and the other seven run
    // into a collision.
    for (int i = 0; i < 8; ++i) {
        try {
            GSA::publishImmutableData("writer " + std::to_string(i), dir / "race.json", dir.path());
            ++won;
        } catch (const GraphicsStackActivatorError&) {
        }
    }
    EXPECT_EQ(won, 1);
}

} // namespace
} // namespace kw::test

namespace kw::test {
namespace {

int migrationBoundaries = 0;
// -1 can never equal the count, which starts at 0 and only grows, so nothing is killed until a
// child sets a real value.
int migrationKillAt = -1;

// The migration is not journaled: each of its writes is atomic and write-once or content-named,
// and a run killed half-way is finished by the next run. Killed at every boundary, the bottle's
// baseline.json is the one before or the one after, its live files never change, no staging
// folder survives the next run, and the next run ends with the baseline rebased and proven.
TEST_F(MigrationTest, KilledAtEveryStepTheNextRunFinishesTheMigration) {
    ScratchDir scratch("migration-crash");
    fx = ActivationFixture(scratch.path(), false);
    // SetUp bound the earlier fixture's bottle, so the new one needs a binding of its own before
    // it can be migrated.
    bind();
    activate(GraphicsStack::dxvk);
    const fs::path reference = scratch.path() / "reference";
    // Taken after activation and before any migration, so each round starts from the same
    // unmigrated bottle. Links are copied as links.
    fs::copy(fx.bottle.prefix, reference, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    const auto b0 = fx.read(".halvorn/graphics/baseline.json");
    const auto live = fx.liveState();

    // A first run with a hook that only counts finds how many kill points there are, and its
    // result gives the expected baseline b1.
    migrationBoundaries = 0;
    StepBoundary::setHookForTesting([](std::string_view) { ++migrationBoundaries; });
    migrate();
    StepBoundary::setHookForTesting({});
    const int total = migrationBoundaries;
    const auto b1 = fx.read(".halvorn/graphics/baseline.json");
    // If both baselines were equal, or no boundary had been hit, the checks in the loop would pass
    // without proving anything.
    ASSERT_NE(b0, b1);
    ASSERT_GT(total, 0);

    for (int k = 1; k <= total; ++k) {
        fs::remove_all(fx.bottle.prefix);
        fs::copy(reference, fx.bottle.prefix, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        // The child gets its own copy of the counters and the hook, so what it sets does not reach
        // the parent, which later migrates without a hook.
        const pid_t child = ::fork();
        if (child == 0) {
            migrationBoundaries = 0;
            migrationKillAt = k;
            StepBoundary::setHookForTesting([](std::string_view) {
                // SIGKILL cannot be caught, so no destructor or rollback code runs, unlike in the
                // test where an exception is thrown.
                if (++migrationBoundaries == migrationKillAt) ::kill(::getpid(), SIGKILL);
            });
            // The child must not return into the test runner, so it leaves through _exit on both
            // paths. Either exit code makes the WIFSIGNALED check below fail, because the kill
            // point was not reached.
            try {
                migrate();
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status)) << "kill point " << k;
        const auto baseline = fx.read(".halvorn/graphics/baseline.json");
        EXPECT_TRUE(baseline == b0 || baseline == b1) << "kill point " << k;
        migrate();
        // Comparing whole files works because the rebased baseline comes out byte for byte the
        // same in each run.
        EXPECT_EQ(fx.read(".halvorn/graphics/baseline.json"), b1) << "kill point " << k;
        auto now = fx.liveState();
        now.erase(".halvorn/graphics/baseline.json");
        auto was = live;
        was.erase(".halvorn/graphics/baseline.json");
        EXPECT_EQ(now, was) << "kill point " << k;
        for (const auto& entry : fs::directory_iterator(graphics() / "baseline-migrations"))
            EXPECT_NE(entry.path().filename().string().rfind(".staging-", 0), 0u) << "kill point " << k;
    }
    if (!HasFailure()) std::cout << "[ kill points ] WineD3D baseline migration: " << total << ", every one recovered\n";
}

} // namespace
} // namespace kw::test
