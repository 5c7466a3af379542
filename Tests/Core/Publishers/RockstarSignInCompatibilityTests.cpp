/*
 * Runs the Rockstar helper replacement against real files: inspect must name the state of a folder
 * without touching it, and prepare must either finish the installation or stop with a
 * CompatibilityError. Tables cover the plain states, the installing modes and the refusals; the
 * later tests step in during a run through the activeNow and publish callbacks. Each case builds a
 * fresh RockstarHelperFixture, so nothing carries over between rows. Only the last test uses the
 * shipped wrapper and its pin.
 */
#include "RockstarHelperFixture.hpp"

#include "Foundation/KWResources.hpp"
#include "Foundation/SHA256.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

namespace RSC = RockstarSignInCompatibility;
using Kind = LauncherHelperStateKind;
using SignInCase = RSC::CompatibilityError::Case;

TEST(RockstarSignInCompatibilityTests, ClassifiesTheFolderByItsFiles) {
    struct Row {
        std::string name;
        std::function<void(RockstarHelperFixture&)> arrange;
        Kind kind;
        // No value means that inspect reports no digest at all, which is not the same as an empty
        // string.
        std::optional<std::string> active;
        std::optional<std::string> preserved;
    };
    const auto& h = RockstarHelperFixture::helpers();
    // Short names for the digests that the rows expect in the active and preserved columns.
    const std::string a = sha256::hex(h.vendorA), b = sha256::hex(h.vendorB), u = sha256::hex(h.unverified);
    const std::string w = sha256::hex(h.wrapper), l = sha256::hex(h.legacyWrapper);
    const Row rows[] = {
        {"no Rockstar folder", [](auto&) {}, Kind::notInstalled, {}, {}},
        {"empty folder", [](auto& f) { fs::create_directories(f.folder()); }, Kind::notInstalled, {}, {}},
        {"preserved copy alone", [&](auto& f) { f.put(f.original(), h.vendorA); }, Kind::incomplete, {}, {}},
        {"vendor helper", [&](auto& f) { f.put(f.current(), h.vendorA); }, Kind::vendorOriginal, a, {}},
        {"vendor helper beside an older one",
         [&](auto& f) {
             // Two different verified vendor helpers still count as vendorOriginal. This is the
             // starting point of the "vendor update" mode below.
             f.put(f.current(), h.vendorB);
             f.put(f.original(), h.vendorA);
         },
         Kind::vendorOriginal, b, a},
        {"vendor helper beside an unverified copy",
         [&](auto& f) {
             // One unverified file makes the pair incomplete, although the active helper is
             // verified; both digests are still reported.
             f.put(f.current(), h.vendorA);
             f.put(f.original(), h.unverified);
         },
         Kind::incomplete, a, u},
        {"wrapper with its vendor copy",
         [&](auto& f) {
             f.put(f.current(), h.wrapper);
             f.put(f.original(), h.vendorA);
         },
         Kind::currentManaged, w, a},
        {"wrapper alone", [&](auto& f) { f.put(f.current(), h.wrapper); }, Kind::incomplete, w, {}},
        {"earlier wrapper with its vendor copy",
         [&](auto& f) {
             // The earlier wrapper is recognised by its digest in the legacy set, and as with the
             // current one it needs a verified vendor copy beside it to count as managed.
             f.put(f.current(), h.legacyWrapper);
             f.put(f.original(), h.vendorB);
         },
         Kind::legacyManaged, l, b},
        {"earlier wrapper alone", [&](auto& f) { f.put(f.current(), h.legacyWrapper); }, Kind::incomplete, l, {}},
        {"unverified helper", [&](auto& f) { f.put(f.current(), h.unverified); }, Kind::unknown, u, {}},
        {"helper is a link to a vendor file",
         [&](auto& f) {
             // The link leads to verified bytes, but a link is not accepted as the helper and no
             // digest is reported. Its relative target resolves against the folder that holds the
             // link.
             f.put(f.folder() / "elsewhere.exe", h.vendorA);
             fs::create_symlink("elsewhere.exe", f.current());
         },
         Kind::incomplete, {}, {}},
        {"helper is a folder", [](auto& f) { fs::create_directories(f.current()); }, Kind::incomplete, {}, {}},
        {"preserved copy is a link",
         [&](auto& f) {
             // The active helper is a regular verified file here, yet a linked preserved copy is
             // enough to withhold both digests.
             f.put(f.current(), h.vendorA);
             f.put(f.folder() / "elsewhere.exe", h.vendorA);
             fs::create_symlink("elsewhere.exe", f.original());
         },
         Kind::incomplete, {}, {}},
        {"Rockstar Games is a link to another folder",
         [&](auto& f) {
             // The link sits higher up the path: following it would reach a verified helper
             // outside the bottle, so the state must be incomplete. Program Files is created first
             // because a link needs an existing parent.
             f.put(f.dir.path() / "other/Social Club/SocialClubHelper.exe", h.vendorA);
             fs::create_directories(f.bottle.driveC() / "Program Files");
             fs::create_directory_symlink(f.dir.path() / "other", f.bottle.driveC() / "Program Files/Rockstar Games");
         },
         Kind::incomplete, {}, {}},
    };
    for (const auto& row : rows) {
        RockstarHelperFixture f;
        row.arrange(f);
        // Taken after arranging and before inspecting, so that the last check of the loop compares
        // only what inspect did.
        const auto before = f.snapshot();
        const auto state = f.inspect();
        // The recipe is the same for each row, even when nothing is installed.
        EXPECT_EQ(state.recipe, LauncherCompatibilityRecipeID::rockstarSocialClubVisibleSignIn) << row.name;
        EXPECT_EQ(state.kind, row.kind) << row.name;
        EXPECT_EQ(state.activeSHA256, row.active) << row.name;
        EXPECT_EQ(state.preservedSHA256, row.preserved) << row.name;
        EXPECT_EQ(f.snapshot(), before) << row.name << ": inspect wrote something";
    }
}

// Every mode that installs, with the files it leaves and the one line it reports.
TEST(RockstarSignInCompatibilityTests, InstallsTheWrapperInEachMode) {
    const auto& h = RockstarHelperFixture::helpers();
    struct Row {
        std::string name;
        // The pair selects the mode: vendorA alone is a first install, vendorA twice a reinstall,
        // vendorB over vendorA an update, and the earlier wrapper over vendorB a migration.
        std::string current, original; // before; original empty = absent
        RSC::Outcome outcome;
        std::string preservedAfter;
        std::optional<std::string> checkpoint; // bytes of the checkpoint after
        std::string line;
    };
    // Only the update has a checkpoint, because only there does a new vendor helper take the place
    // of an older preserved one: vendorB becomes the preserved copy and vendorA moves to the
    // checkpoint. The migration keeps vendorB where it is.
    const Row rows[] = {
        {"first install", h.vendorA, "", RSC::Outcome::installed, h.vendorA, {},
         "Launcher compatibility: installed the current Rockstar visible-sign-in recipe and preserved the verified "
         "vendor helper for rollback."},
        {"reinstall", h.vendorA, h.vendorA, RSC::Outcome::installed, h.vendorA, {},
         "Launcher compatibility: installed the current Rockstar visible-sign-in recipe and preserved the verified "
         "vendor helper for rollback."},
        {"vendor update", h.vendorB, h.vendorA, RSC::Outcome::migrated, h.vendorB, h.vendorA,
         "Launcher compatibility: prepared the verified Rockstar vendor update and retained the previous vendor helper "
         "in its rollback checkpoint."},
        {"legacy migration", h.legacyWrapper, h.vendorB, RSC::Outcome::migrated, h.vendorB, {},
         "Launcher compatibility: migrated the verified duro.16 Rockstar helper to the current visible-sign-in "
         "recipe; vendor rollback remains intact."},
    };
    for (const auto& row : rows) {
        RockstarHelperFixture f;
        f.put(f.current(), row.current);
        // An empty string must leave the file absent; writing it would create an empty preserved
        // copy, which is a different state.
        if (!row.original.empty()) f.put(f.original(), row.original);
        std::vector<std::string> lines;
        EXPECT_EQ(f.prepare({}, {}, &lines), row.outcome) << row.name;
        EXPECT_EQ(lines, std::vector<std::string>{row.line}) << row.name;
        EXPECT_EQ(digestOf(f.current()), sha256::hex(h.wrapper)) << row.name;
        EXPECT_EQ(digestOf(f.original()), sha256::hex(row.preservedAfter)) << row.name;
        // The staged wrapper stays in the folder after publishing, next to a file with its digest
        // and a newline.
        EXPECT_EQ(digestOf(f.folder() / "SocialClubHelper_halvorn_wrapper.exe"), sha256::hex(h.wrapper)) << row.name;
        EXPECT_EQ(slurp(f.folder() / "SocialClubHelper_halvorn_wrapper.exe.sha256"), sha256::hex(h.wrapper) + "\n")
            << row.name;
        // Looked up under vendorA's digest in each mode, since vendorA is the one helper these
        // rows ever displace.
        const fs::path checkpoint = f.checkpoint(h.vendorA);
        EXPECT_EQ(fs::exists(checkpoint), row.checkpoint.has_value()) << row.name;
        if (row.checkpoint) {
            EXPECT_EQ(digestOf(checkpoint), sha256::hex(*row.checkpoint)) << row.name;
        }
        EXPECT_EQ(f.inspect().kind, Kind::currentManaged) << row.name;

        // A second run finds everything in place and writes nothing.
        const auto after = f.snapshot();
        // Emptied so that the count below covers the second run alone, which still reports one
        // line.
        lines.clear();
        EXPECT_EQ(f.prepare({}, {}, &lines), RSC::Outcome::alreadyInstalled) << row.name;
        EXPECT_EQ(lines.size(), 1u) << row.name;
        EXPECT_EQ(f.snapshot(), after) << row.name;
    }
}

// Refusals that leave every file as it was.
TEST(RockstarSignInCompatibilityTests, RefusalsChangeNothing) {
    const auto& h = RockstarHelperFixture::helpers();
    struct Row {
        std::string name;
        std::function<void(RockstarHelperFixture&)> arrange;
        RSC::CompatibilityError expected;
        // Rows that leave this out run with an idle bottle; only "bottle in use" sets it.
        bool bottleIsActive = false;
    };
    // Errors about a wrong file carry the digest of what was found, such as that of "not the
    // wrapper" for the altered resource, and not the digest that was wanted.
    const Row rows[] = {
        {"unverified helper", [&](auto& f) { f.put(f.current(), h.unverified); },
         RSC::CompatibilityError::unknownVendorHelper(sha256::hex(h.unverified))},
        {"preserved copy without helper", [&](auto& f) { f.put(f.original(), h.vendorA); },
         RSC::CompatibilityError::incompleteInstallation()},
        {"bottle in use", [&](auto& f) { f.put(f.current(), h.vendorA); },
         RSC::CompatibilityError::requiresIdleBottle(), true},
        {"wrapper resource altered",
         [&](auto& f) {
             // The vendor helper is in place, so the run has work to do and needs the wrapper.
             // With the folder already prepared the same alteration goes unnoticed, as
             // PreparedFolderNeverReadsTheWrapper shows.
             f.put(f.current(), h.vendorA);
             f.put(f.wrapperFile, "not the wrapper");
         },
         RSC::CompatibilityError::bundledWrapperInvalid(sha256::hex("not the wrapper"))},
        {"wrapper resource missing",
         [&](auto& f) {
             f.put(f.current(), h.vendorA);
             fs::remove(f.wrapperFile);
         },
         RSC::CompatibilityError::bundledWrapperMissing()},
        {"wrong checkpoint of a vendor update",
         [&](auto& f) {
             // The checkpoint's name promises vendorA's digest but its bytes differ. The run must
             // refuse, neither overwriting the file nor relying on it for rollback.
             f.put(f.current(), h.vendorB);
             f.put(f.original(), h.vendorA);
             f.put(f.checkpoint(h.vendorA), "something else");
         },
         RSC::CompatibilityError::invalidExistingBackup(sha256::hex("something else"))},
    };
    for (const auto& row : rows) {
        RockstarHelperFixture f;
        row.arrange(f);
        const auto before = f.snapshot();
        try {
            f.prepare({}, {}, nullptr, row.bottleIsActive);
            // Reached only if prepare returns. Another exception type is not caught here and fails
            // the test by itself.
            ADD_FAILURE() << row.name << ": no error";
        } catch (const RSC::CompatibilityError& error) {
            EXPECT_EQ(error, row.expected) << row.name << ": " << error.what();
        }
        // Also covers files a run might add before refusing, such as a staged wrapper, because the
        // snapshot lists the whole prefix.
        EXPECT_EQ(f.snapshot(), before) << row.name;
    }
}

TEST(RockstarSignInCompatibilityTests, PreparedFolderNeverReadsTheWrapper) {
    const auto& h = RockstarHelperFixture::helpers();
    RockstarHelperFixture f;
    f.put(f.current(), h.wrapper);
    f.put(f.original(), h.vendorA);
    // Makes any use of the bundled wrapper show: had prepare checked it, the result would be an
    // error instead of alreadyInstalled.
    f.put(f.wrapperFile, "altered");
    EXPECT_EQ(f.prepare(), RSC::Outcome::alreadyInstalled);
    // This is the same path as f.current(). The preserved vendorA beside it does not help: an
    // unverified active helper gives unknown.
    f.put(f.folder() / "SocialClubHelper.exe", h.unverified);
    EXPECT_EQ(f.inspect().kind, Kind::unknown) << "a vendor updater's new helper over the wrapper";
}

TEST(RockstarSignInCompatibilityTests, ExistingCheckpointIsReusedNotRewritten) {
    const auto& h = RockstarHelperFixture::helpers();
    RockstarHelperFixture f;
    f.put(f.current(), h.vendorB);
    f.put(f.original(), h.vendorA);
    // Puts the correct checkpoint in place beforehand, as an update that was interrupted after
    // writing it could leave it.
    f.put(f.checkpoint(h.vendorA), h.vendorA);
    // The struct keyword is needed because stat is also the name of a function.
    struct stat before {};
    ASSERT_EQ(::stat(f.checkpoint(h.vendorA).c_str(), &before), 0);
    EXPECT_EQ(f.prepare(), RSC::Outcome::migrated);
    struct stat after {};
    ASSERT_EQ(::stat(f.checkpoint(h.vendorA).c_str(), &after), 0);
    // Equal bytes could not tell a kept checkpoint from a new copy; a new file put in its place
    // while the old one exists has another inode number.
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(digestOf(f.original()), sha256::hex(h.vendorB));
}

TEST(RockstarSignInCompatibilityTests, BottleBusyAfterStagingLeavesTheVendorHelper) {
    const auto& h = RockstarHelperFixture::helpers();
    RockstarHelperFixture f;
    f.put(f.current(), h.vendorA);
    // Idle until the staged wrapper exists.
    const auto busyOnceStaged = [&f] { return fs::exists(f.folder() / "SocialClubHelper_halvorn_wrapper.exe"); };
    try {
        // bottleIsActive stays false, so the run gets past the check at the start and is stopped
        // by the later question to activeNow.
        f.prepare(busyOnceStaged);
        ADD_FAILURE() << "no error";
    } catch (const RSC::CompatibilityError& error) {
        EXPECT_EQ(error.errorCase(), SignInCase::requiresIdleBottle);
    }
    EXPECT_EQ(digestOf(f.current()), sha256::hex(h.vendorA));
    // The run began without a preserved copy, so this one was made before the refusal. It matches
    // the active helper, which is why the next run starts from the reinstall state.
    EXPECT_EQ(digestOf(f.original()), sha256::hex(h.vendorA)) << "the verified first-install copy stays";
    EXPECT_TRUE(fs::exists(f.folder() / "SocialClubHelper_halvorn_wrapper.exe"));
    // Once idle, the next run finishes the job as a reinstall.
    EXPECT_EQ(f.prepare(), RSC::Outcome::installed);
    EXPECT_EQ(f.inspect().kind, Kind::currentManaged);
}

TEST(RockstarSignInCompatibilityTests, FailedPublishPutsBackBothHelpers) {
    const auto& h = RockstarHelperFixture::helpers();
    // False is a first install with vendorA alone; true is an update from vendorA to vendorB,
    // where two helpers are at stake.
    for (const bool vendorUpdate : {false, true}) {
        RockstarHelperFixture f;
        f.put(f.current(), vendorUpdate ? h.vendorB : h.vendorA);
        if (vendorUpdate) f.put(f.original(), h.vendorA);
        // Replaces the publish step. It really leaves 131072 of the wrapper's 262144 bytes at the
        // destination before throwing, so the run has a damaged file to undo and not just an error
        // to pass on.
        const auto failingPublish = [](std::string_view bytes, const fs::path& destination) {
            // Half written, then the disk gives up.
            writeFileAtomically(destination, bytes.substr(0, bytes.size() / 2));
            throw FileError(destination, "No space left on device");
        };
        try {
            f.prepare({}, failingPublish);
            ADD_FAILURE() << "no error";
        } catch (const RSC::CompatibilityError& error) {
            // The FileError must reach the caller as a CompatibilityError whose payload still
            // holds the system's reason.
            EXPECT_EQ(error.errorCase(), SignInCase::fileOperation) << vendorUpdate;
            EXPECT_NE(error.payload().find("No space left on device"), std::string::npos) << error.what();
        }
        EXPECT_EQ(digestOf(f.current()), sha256::hex(vendorUpdate ? h.vendorB : h.vendorA)) << vendorUpdate;
        // Both cases expect vendorA, for different reasons: the first install keeps the copy it
        // made, while the update must not leave vendorB, which a successful run would have put
        // there.
        EXPECT_EQ(digestOf(f.original()), sha256::hex(h.vendorA)) << vendorUpdate;
        if (vendorUpdate) {
            // The checkpoint made for the update is kept after the failure, and the next attempt
            // can reuse it.
            EXPECT_EQ(digestOf(f.checkpoint(h.vendorA)), sha256::hex(h.vendorA));
        }
        // With the active helper whole again the folder counts as untouched vendor state, from
        // which prepare can be run again.
        EXPECT_EQ(f.inspect().kind, Kind::vendorOriginal) << vendorUpdate;
    }
}

TEST(RockstarSignInCompatibilityTests, ChangeBehindItsBackStopsBeforePublishing) {
    const auto& h = RockstarHelperFixture::helpers();
    RockstarHelperFixture f;
    f.put(f.current(), h.vendorA);
    // The vendor's updater writes a new helper once the staged files exist.
    int calls = 0;
    // Uses the activity question as a hook into the middle of the run. It returns false each time,
    // so the stop can only come from the changed file and not from a busy bottle.
    const auto updaterRuns = [&] {
        // The counter moves only once the staged wrapper exists, because && skips the right side
        // before that; the new helper is therefore written exactly once.
        if (fs::exists(f.folder() / "SocialClubHelper_halvorn_wrapper.exe") && calls++ == 0)
            writeFileAtomically(f.current(), h.vendorB);
        return false;
    };
    try {
        f.prepare(updaterRuns);
        ADD_FAILURE() << "no error";
    } catch (const RSC::CompatibilityError& error) {
        EXPECT_EQ(error.errorCase(), SignInCase::incompleteInstallation) << error.what();
    }
    // The updater's file must survive: neither the wrapper nor the vendorA seen at the start may
    // be written over it.
    EXPECT_EQ(digestOf(f.current()), sha256::hex(h.vendorB));
}

// The pin is the digest of the wrapper this build ships; the shipped entry point finds it.
TEST(RockstarSignInCompatibilityTests, ShippedWrapperMatchesItsPin) {
    const auto wrapper = KWResources::url(RSC::wrapperFileName);
    // Must be an ASSERT, since the next line dereferences the value.
    ASSERT_TRUE(wrapper.has_value()) << "quillshim.exe is not among the build's resources";
    EXPECT_EQ(RSC::wrapperSHA256(), sha256::hexOfFile(*wrapper));
    RockstarHelperFixture f;
    // The folder exists but holds no helper, which is reported as an outcome with a line for the
    // user and not as an error.
    fs::create_directories(f.folder());
    std::vector<std::string> lines;
    // This overload takes no pins and no wrapper path, so it runs with the built-in ones instead
    // of the fixture's.
    EXPECT_EQ(RSC::prepare(f.bottle, [&](const std::string& line) { lines.push_back(line); }),
              RSC::Outcome::helperNotInstalled);
    EXPECT_EQ(lines, std::vector<std::string>{"Launcher compatibility: Rockstar Social Club is not installed yet; "
                                              "Halvorn will prepare it on the next launch."});
}

} // namespace
} // namespace kw::test
