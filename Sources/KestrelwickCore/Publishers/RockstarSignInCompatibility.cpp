/*
 * Swaps the SocialClubHelper.exe in a bottle for a wrapper and keeps the vendor's file beside it
 * as SocialClubHelper_real.exe. inspect reads both files and classifies the folder by their
 * digests without writing anything. prepare hands its arguments to one Preparation, whose run
 * picks a Mode from that classification, secures the vendor copy, stages the wrapper, publishes it
 * and inspects the folder again. The digests learned at the start are compared with the disk
 * before the writes that follow, so a folder that changes meanwhile stops the run. A failure once
 * replacement has begun goes through restore.
 */
#include "Publishers/RockstarSignInCompatibility.hpp"

#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/KWResources.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/StepBoundary.hpp"

#include <sys/stat.h>

#include <optional>
#include <system_error>

namespace fs = std::filesystem;

namespace kw::RockstarSignInCompatibility {

// Written by the build from the quillshim.exe it ships (see Sources/KestrelwickCore/CMakeLists.txt).
extern const char builtWrapperSHA256[];

const std::string& wrapperSHA256() {
    // Copied once into a static string, so the returned reference stays valid while a Preparation
    // holds on to it.
    static const std::string pin = builtWrapperSHA256;
    return pin;
}

// No digest of an earlier wrapper or of a verified vendor helper is known to this build: every
// helper then classifies as unknown and is left alone. The verified versions are added here.
const std::set<std::string>& legacyManagedWrapperSHA256() {
    static const std::set<std::string> pins;
    return pins;
}

// Digests that count as the vendor's own helper. Both the active file and the preserved copy are
// judged against this set.
const std::set<std::string>& verifiedVendorSHA256() {
    static const std::set<std::string> pins;
    return pins;
}

CompatibilityError::CompatibilityError(Case errorCase, std::string payload, const std::string& description)
    : Error(description), case_(errorCase), payload_(std::move(payload)) {}

// The payload is the digest that was found, not the expected one.
CompatibilityError CompatibilityError::bundledWrapperInvalid(std::string actual) {
    return {Case::bundledWrapperInvalid, std::move(actual),
            "The launcher compatibility helper failed its integrity check. Reinstall this Halvorn update."};
}
// The payload is the digest of the active helper, or "missing" when none was recorded.
CompatibilityError CompatibilityError::unknownVendorHelper(std::string actual) {
    return {Case::unknownVendorHelper, std::move(actual),
            "This Rockstar Social Club helper version has not been verified yet. Halvorn left it unchanged; send "
            "Diagnostics so support can validate the new version safely."};
}
CompatibilityError CompatibilityError::invalidExistingBackup(std::string actual) {
    return {Case::invalidExistingBackup, std::move(actual),
            "The preserved Rockstar helper does not match the installed vendor version. Halvorn left both files "
            "unchanged."};
}
// The description is built before reason is moved into the payload; the other order could leave
// the message without its reason.
CompatibilityError CompatibilityError::fileOperation(std::string reason) {
    std::string description = "Halvorn could not prepare the Rockstar sign-in window: " + reason;
    return {Case::fileOperation, std::move(reason), description};
}
CompatibilityError CompatibilityError::bundledWrapperMissing() {
    return {Case::bundledWrapperMissing, "", "The launcher compatibility helper is missing from this Halvorn build."};
}
CompatibilityError CompatibilityError::requiresIdleBottle() {
    return {Case::requiresIdleBottle, "",
            "Quit Steam and every Rockstar window once, then press Play again. Halvorn must update the sign-in helper "
            "before the Windows session starts."};
}
// Raised when inspect finds a mix of files it cannot accept, and also when a file or folder no
// longer matches what the run learned at its start.
CompatibilityError CompatibilityError::incompleteInstallation() {
    return {Case::incompleteInstallation, "",
            "The Rockstar sign-in helper is in an incomplete state. Halvorn left it unchanged; restore the vendor "
            "helper or contact support."};
}

namespace {

// The four fixed names in the Social Club folder: current is where the wrapper is published,
// original holds the preserved vendor helper, and the staged pair is the wrapper copy with its
// digest.
struct HelperPaths {
    fs::path current;
    fs::path original;
    fs::path staged;
    fs::path stagedHash;
};

HelperPaths helperPaths(const Bottle& bottle) {
    const fs::path folder = socialClubFolder(bottle);
    return {folder / "SocialClubHelper.exe", folder / "SocialClubHelper_real.exe",
            folder / "SocialClubHelper_halvorn_wrapper.exe", folder / "SocialClubHelper_halvorn_wrapper.exe.sha256"};
}

// The digest of the preserved helper is part of the name, so each vendor version has its own
// checkpoint and a repeated run finds the same one. Digest "ab12" would give
// SocialClubHelper_real.halvorn-rollback-ab12.exe.
fs::path checkpointPath(const HelperPaths& paths, const std::string& digest) {
    return paths.current.parent_path() / ("SocialClubHelper_real.halvorn-rollback-" + digest + ".exe");
}

// The item's own type, links not followed; none when its attributes cannot be read.
std::optional<fs::file_type> itemType(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    if (ec || status.type() == fs::file_type::not_found || status.type() == fs::file_type::none) return std::nullopt;
    return status.type();
}

// Follows links, unlike itemType: a link with no target counts as absent here, but itemType still
// reports it as a link.
bool fileExists(const fs::path& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

// A link to a regular file does not qualify, because itemType describes the link itself.
bool isPlainFile(const fs::path& path) { return itemType(path) == fs::file_type::regular; }

// True when every folder from the prefix down to Social Club is a real directory and every listed
// file is a regular one. A link in any of these places fails the check, so reads and writes are
// not led elsewhere. Items that are absent or whose type cannot be read pass.
bool pathsAreSafe(const Bottle& bottle, const HelperPaths& paths, bool includeWritePaths,
                  const std::optional<fs::path>& checkpoint) {
    fs::path folder = bottle.prefix;
    // The empty first component adds nothing to the path, so the prefix itself is checked before
    // its subfolders.
    for (const char* component : {"", "drive_c", "Program Files", "Rockstar Games", "Social Club"}) {
        if (*component) folder /= component;
        const auto type = itemType(folder);
        // No type means no objection: a bottle without Social Club passes here, and inspect can go
        // on to report notInstalled.
        if (type && *type != fs::file_type::directory) return false;
    }
    std::vector<fs::path> files{paths.current, paths.original};
    // The staged names matter only to a run about to write them. inspect and restore leave them
    // out, so a stray item there does not change their result.
    if (includeWritePaths) {
        files.push_back(paths.staged);
        files.push_back(paths.stagedHash);
    }
    if (checkpoint) files.push_back(*checkpoint);
    for (const auto& file : files) {
        const auto type = itemType(file);
        if (type && *type != fs::file_type::regular) return false;
    }
    return true;
}

// Turns any read error into fileOperation, so callers see the reason in this module's own error
// type.
std::string readOrFail(const fs::path& path) {
    try {
        return readFile(path);
    } catch (const std::exception& error) {
        throw CompatibilityError::fileOperation(error.what());
    }
}

// An absent file gives no value, while an unreadable one throws. The comparisons elsewhere rely on
// this: no value never equals a digest, but it does equal an expected "no file".
std::optional<std::string> existingHash(const fs::path& path) {
    if (!fileExists(path)) return std::nullopt;
    return sha256::hex(readOrFail(path));
}

// Keeps only the nine permission bits, so a regular file's mode 0100755 becomes 0755. Falls back
// to 0644 when the file cannot be examined.
unsigned permissionsOf(const fs::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return 0644;
    return info.st_mode & 0777;
}

// With the vendor helper active, the preserved copy decides: absent is firstInstall, same digest
// is reinstall, another accepted digest is vendorUpdate. legacyMigration is the case where a known
// legacy wrapper is active.
enum class Mode { firstInstall, reinstall, vendorUpdate, legacyMigration };

// One run of the full form; the members are what the steps learn on the way.
class Preparation {
public:
    // Apart from the paths, the arguments are kept as references, so they must outlive the object.
    // prepare satisfies this by building it and running it within one call.
    Preparation(const Bottle& bottle, const std::set<std::string>& accepted, const std::string& expected,
                const std::set<std::string>& legacy, const std::function<bool()>& isActiveNow)
        : bottle_(bottle), paths_(helperPaths(bottle)), accepted_(accepted), expected_(expected), legacy_(legacy),
          isActiveNow_(isActiveNow) {}

    Outcome run(const fs::path& wrapperURL, bool bottleIsActive, const PublishFile& publishFile,
                const LineHandler& onLine);

private:
    // An empty function means there is nothing to ask, and the check passes.
    void idleCheck() const {
        if (isActiveNow_ && isActiveNow_()) throw CompatibilityError::requiresIdleBottle();
    }
    void filesUnchanged(const std::optional<std::string>& preserved) const;
    void establishPreserved();
    void writeCheckpoint();
    void stageWrapper();
    void restore(bool published);

    const Bottle& bottle_;
    HelperPaths paths_;
    const std::set<std::string>& accepted_;
    const std::string& expected_;
    const std::set<std::string>& legacy_;
    const std::function<bool()>& isActiveNow_;

    // The classification from the start of the run, not refreshed later. Its preservedSHA256
    // therefore still names the old vendor copy after a vendor update has overwritten that file,
    // which restore needs.
    LauncherHelperState state_;
    Mode mode_ = Mode::firstInstall;
    std::string wrapperBytes_;
    // The bytes of the current helper before publishing, which restore writes back. In a legacy
    // migration these are the legacy wrapper's bytes, not the vendor's.
    std::string vendorBytes_;
    // Digest of vendorBytes_; until the wrapper is published, the current file must keep matching
    // it.
    std::string active_;
    // Set only when a preserved helper existed at the start; a vendor update uses it for both the
    // checkpoint and restore.
    std::optional<std::string> preservedBytes_;
    // Set only for a vendor update.
    std::optional<fs::path> checkpoint_;
    // The digest now expected at paths_.original. It follows the file: a first install sets it
    // once the copy is verified, and a vendor update moves it from the old digest to the new one.
    std::optional<std::string> preserved_; // P
};

// Confirms that the disk still matches what the run learned. An empty argument demands that the
// preserved file be absent. The idle check comes last, after the hashing, so its answer is as
// recent as possible when the caller writes.
void Preparation::filesUnchanged(const std::optional<std::string>& preserved) const {
    if (!pathsAreSafe(bottle_, paths_, true, checkpoint_)) throw CompatibilityError::incompleteInstallation();
    if (existingHash(paths_.current) != active_) throw CompatibilityError::incompleteInstallation();
    if (existingHash(paths_.original) != preserved) throw CompatibilityError::incompleteInstallation();
    idleCheck();
}

// The checkpoint of a vendor update is written whole or not at all: a killed write leaves no
// partial copy that every later run would refuse.
void Preparation::writeCheckpoint() {
    const fs::path& checkpoint = *checkpoint_;
    // A checkpoint left by a run that stopped later is reused, provided its digest matches.
    if (!fileExists(checkpoint)) {
        idleCheck();
        StepBoundary::reach("rockstar-helper.checkpoint");
        writeFileExclusively(checkpoint, *preservedBytes_, permissionsOf(paths_.original));
        // Reading the file back settles the matter whether this call wrote it or another file took
        // the name first.
        if (existingHash(checkpoint) != state_.preservedSHA256)
            throw CompatibilityError::fileOperation(reasons::checkpointFailed);
        return;
    }
    // A file under this name with other content is refused rather than overwritten, since it may
    // be the only copy of something.
    const auto found = existingHash(checkpoint);
    if (found != state_.preservedSHA256) throw CompatibilityError::invalidExistingBackup(found.value_or("missing"));
}

// Makes sure an accepted vendor helper stands at paths_.original before the wrapper replaces the
// current file, and records its digest in preserved_. Only a first install writes here; the other
// modes check a copy that already exists.
void Preparation::establishPreserved() {
    switch (mode_) {
    case Mode::firstInstall: {
        if (!pathsAreSafe(bottle_, paths_, true, checkpoint_)) throw CompatibilityError::incompleteInstallation();
        // A preserved file that has appeared since inspect means another writer was here, so the
        // run stops instead of adopting it.
        if (existingHash(paths_.current) != active_ || fileExists(paths_.original))
            throw CompatibilityError::incompleteInstallation();
        idleCheck();
        // Staged beside the destination and linked into place only when complete: a killed copy
        // leaves no partial "original", which would make the folder incomplete for good.
        StepBoundary::reach("rockstar-helper.original");
        if (!writeFileExclusively(paths_.original, vendorBytes_, permissionsOf(paths_.current)))
            throw CompatibilityError::incompleteInstallation();
        // A copy that reads back wrong is removed, because a later inspect would find an
        // unaccepted preserved file and report the folder incomplete. A failed removal is ignored
        // so that the copy error is the one reported.
        if (existingHash(paths_.original) != active_) {
            std::error_code ignored;
            fs::remove(paths_.original, ignored);
            throw CompatibilityError::fileOperation(reasons::preservedFailed);
        }
        preserved_ = active_;
        return;
    }
    case Mode::reinstall:
    case Mode::vendorUpdate: {
        // Read again from disk rather than taken from state_. A reinstall also needs it to equal
        // the active helper, while a vendor update expects a different accepted digest.
        const std::string found = existingHash(paths_.original).value_or("missing");
        if (!accepted_.contains(found) || (mode_ == Mode::reinstall && found != active_))
            throw CompatibilityError::invalidExistingBackup(found);
        // For a vendor update this is still the old vendor digest; run replaces it after rewriting
        // the file.
        preserved_ = state_.preservedSHA256;
        return;
    }
    // The active file is a wrapper here, so no vendor copy can be made from it. The preserved one
    // must already exist and be accepted.
    case Mode::legacyMigration:
        if (!state_.preservedSHA256 || !accepted_.contains(*state_.preservedSHA256))
            throw CompatibilityError::invalidExistingBackup(state_.preservedSHA256.value_or("missing"));
        preserved_ = state_.preservedSHA256;
        return;
    }
}

// Places a copy of the wrapper and a text file with its digest beside the helper. Publishing later
// takes wrapperBytes_ from memory, not this copy.
void Preparation::stageWrapper() {
    filesUnchanged(preserved_);
    StepBoundary::reach("rockstar-helper.staged");
    writeFileAtomically(paths_.staged, wrapperBytes_, 0755);
    // Checked again because the folder may have changed, or the bottle started, during the first
    // write.
    filesUnchanged(preserved_);
    StepBoundary::reach("rockstar-helper.staged-hash");
    writeFileAtomically(paths_.stagedHash, expected_ + "\n");
    if (existingHash(paths_.staged) != expected_) throw CompatibilityError::fileOperation(reasons::stagedFailed);
}

// Puts back what this run replaced. It makes no idle check, so a bottle that has become active
// does not stop it. The copy preserved by a first install stays in place; the next run then sees
// equal digests and proceeds as a reinstall.
void Preparation::restore(bool published) {
    const bool vendorUpdate = mode_ == Mode::vendorUpdate;
    try {
        if (!pathsAreSafe(bottle_, paths_, false, std::nullopt)) throw CompatibilityError::incompleteInstallation();
        if (published) {
            StepBoundary::reach("rockstar-helper.restore-current");
            writeFileAtomically(paths_.current, vendorBytes_, permissionsOf(paths_.current));
        }
        // The old vendor helper returns to its preserved place from memory; the checkpoint file is
        // neither read nor removed.
        if (vendorUpdate) {
            StepBoundary::reach("rockstar-helper.restore-original");
            writeFileAtomically(paths_.original, *preservedBytes_, permissionsOf(paths_.original));
        }
        // Each file written back is hashed again, so a restore that did not take effect is
        // reported and not assumed.
        if (published && existingHash(paths_.current) != active_) throw CompatibilityError::incompleteInstallation();
        if (vendorUpdate && existingHash(paths_.original) != state_.preservedSHA256)
            throw CompatibilityError::incompleteInstallation();
    } catch (const std::exception&) {
        // Thrown from within run's handler, this replaces the error that led to the restore.
        throw CompatibilityError::fileOperation(reasons::restoreFailed);
    }
}

// Everything up to the try block near the end only reads or adds files beside the helper.
// Replacing existing vendor files happens inside that block, where a failure can be undone.
Outcome Preparation::run(const fs::path& wrapperURL, bool bottleIsActive, const PublishFile& publishFile,
                         const LineHandler& onLine) {
    const auto say = [&](const std::string& line) {
        if (onLine) onLine(line);
    };
    // States that need no work, or permit none, end in this switch before the idle checks, so they
    // get their answer even while the bottle is active.
    state_ = inspect(bottle_, accepted_, expected_, legacy_);
    switch (state_.kind) {
    case LauncherHelperStateKind::currentManaged:
        say("Launcher compatibility: the current Rockstar visible-sign-in recipe is already active and its vendor "
            "rollback is verified.");
        return Outcome::alreadyInstalled;
    case LauncherHelperStateKind::unknown:
        throw CompatibilityError::unknownVendorHelper(state_.activeSHA256.value_or("missing"));
    case LauncherHelperStateKind::incomplete:
        throw CompatibilityError::incompleteInstallation();
    case LauncherHelperStateKind::notInstalled:
        say("Launcher compatibility: Rockstar Social Club is not installed yet; Halvorn will prepare it on the next "
            "launch.");
        return Outcome::helperNotInstalled;
    case LauncherHelperStateKind::vendorOriginal:
    case LauncherHelperStateKind::legacyManaged:
        break;
    }

    // bottleIsActive is the caller's earlier observation; idleCheck asks again now.
    if (bottleIsActive) throw CompatibilityError::requiresIdleBottle();
    idleCheck();

    try {
        // Read once and kept: the bytes that pass the digest check are the same bytes later staged
        // and published, whatever happens to the source file.
        wrapperBytes_ = readFile(wrapperURL);
    } catch (const std::exception&) {
        throw CompatibilityError::bundledWrapperMissing();
    }
    if (const auto found = sha256::hex(wrapperBytes_); found != expected_)
        throw CompatibilityError::bundledWrapperInvalid(found);

    vendorBytes_ = readOrFail(paths_.current);
    active_ = sha256::hex(vendorBytes_);
    if (state_.preservedSHA256) preservedBytes_ = readFile(paths_.original);
    // inspect hashed the files in separate reads. Comparing those digests with the bytes now in
    // memory catches a file replaced in between.
    if (state_.activeSHA256 != active_ ||
        (preservedBytes_ && sha256::hex(*preservedBytes_) != state_.preservedSHA256))
        throw CompatibilityError::incompleteInstallation();

    // With preserved digest A and active digest A this is a reinstall. With preserved A and active
    // B it is a vendor update, and the checkpoint is named after A, the copy about to be
    // displaced.
    if (state_.kind == LauncherHelperStateKind::legacyManaged) mode_ = Mode::legacyMigration;
    else if (!state_.preservedSHA256) mode_ = Mode::firstInstall;
    else if (*state_.preservedSHA256 == active_) mode_ = Mode::reinstall;
    else {
        mode_ = Mode::vendorUpdate;
        checkpoint_ = checkpointPath(paths_, *state_.preservedSHA256);
    }

    filesUnchanged(state_.preservedSHA256);
    // The checkpoint must exist before the vendor update overwrites the preserved file, since it
    // then holds the old helper on disk.
    if (mode_ == Mode::vendorUpdate) writeCheckpoint();
    establishPreserved();
    stageWrapper();

    // Both flags are raised before their write, not after, so a write that throws partway is still
    // undone.
    bool updateAttempted = false;
    bool published = false;
    try {
        if (mode_ == Mode::vendorUpdate) {
            filesUnchanged(preserved_);
            // Verified once more because the next write removes the old helper from its usual
            // place.
            if (!checkpoint_ || existingHash(*checkpoint_) != state_.preservedSHA256)
                throw CompatibilityError::incompleteInstallation();
            updateAttempted = true;
            StepBoundary::reach("rockstar-helper.vendor-update");
            writeFileAtomically(paths_.original, vendorBytes_, permissionsOf(paths_.original));
            // From here the preserved file is expected to hold the new vendor helper, which is
            // what the final guard and the inspection after publishing compare against.
            preserved_ = active_;
        }
        // The final guard: the wrapper is not yet in place and everything still holds.
        if (!pathsAreSafe(bottle_, paths_, true, checkpoint_) || existingHash(paths_.current) != active_ ||
            existingHash(paths_.original) != preserved_)
            throw CompatibilityError::incompleteInstallation();
        idleCheck();

        published = true;
        StepBoundary::reach("rockstar-helper.publish");
        publishFile(wrapperBytes_, paths_.current);

        // Success is judged by what is on disk, not by publishFile returning: the wrapper must be
        // active and the expected vendor copy preserved.
        const auto after = inspect(bottle_, accepted_, expected_, legacy_);
        if (after.kind != LauncherHelperStateKind::currentManaged || after.activeSHA256 != expected_ ||
            !after.preservedSHA256 || after.preservedSHA256 != preserved_)
            throw CompatibilityError::fileOperation(reasons::postInstallFailed);
    } catch (const std::exception&) {
        // With neither flag raised, nothing was replaced and there is nothing to undo. If restore
        // succeeds, the error that caused it is passed on unchanged.
        if (updateAttempted || published) restore(published);
        throw;
    }

    switch (mode_) {
    case Mode::firstInstall:
    case Mode::reinstall:
        say("Launcher compatibility: installed the current Rockstar visible-sign-in recipe and preserved the verified "
            "vendor helper for rollback.");
        return Outcome::installed;
    case Mode::legacyMigration:
        say("Launcher compatibility: migrated the verified duro.16 Rockstar helper to the current visible-sign-in "
            "recipe; vendor rollback remains intact.");
        return Outcome::migrated;
    // A vendor update reports migrated as well; only its message differs.
    case Mode::vendorUpdate:
        break;
    }
    say("Launcher compatibility: prepared the verified Rockstar vendor update and retained the previous vendor helper "
        "in its rollback checkpoint.");
    return Outcome::migrated;
}

} // namespace

fs::path socialClubFolder(const Bottle& bottle) {
    return bottle.driveC() / "Program Files" / "Rockstar Games" / "Social Club";
}

// Uses the digests built into this program; the longer form takes them as arguments.
LauncherHelperState inspect(const Bottle& bottle) {
    return inspect(bottle, verifiedVendorSHA256(), wrapperSHA256(), legacyManagedWrapperSHA256());
}

// Classifies by content alone. The active digest is compared with the current wrapper, then the
// legacy wrappers, then the vendor helpers, and the first match decides. Links and other
// unexpected item types give incomplete.
LauncherHelperState inspect(const Bottle& bottle, const std::set<std::string>& acceptedVendorHashes,
                            const std::string& expectedWrapperHash, const std::set<std::string>& legacyWrapperHashes) {
    const HelperPaths paths = helperPaths(bottle);
    LauncherHelperState state;
    state.recipe = recipeID;
    // The starting value, so each early return below that sets no other kind reports incomplete.
    state.kind = LauncherHelperStateKind::incomplete;
    if (!pathsAreSafe(bottle, paths, false, std::nullopt)) return state;
    if (!fileExists(paths.current)) {
        // A preserved copy without an active helper is a broken pair, not an absent installation.
        state.kind = fileExists(paths.original) ? LauncherHelperStateKind::incomplete
                                                : LauncherHelperStateKind::notInstalled;
        return state;
    }
    if (!isPlainFile(paths.current)) return state;
    state.activeSHA256 = existingHash(paths.current);
    if (fileExists(paths.original)) {
        if (!isPlainFile(paths.original)) return state;
        state.preservedSHA256 = existingHash(paths.original);
    }
    const std::string& active = *state.activeSHA256;
    const bool preservedAccepted = state.preservedSHA256 && acceptedVendorHashes.contains(*state.preservedSHA256);
    using Kind = LauncherHelperStateKind;
    // A wrapper, current or legacy, counts as managed only with an accepted vendor copy beside it.
    // An accepted vendor helper may stand alone or beside any accepted copy, even one of another
    // version, which run treats as a vendor update. An unrecognized active file is unknown
    // whatever is preserved.
    if (active == expectedWrapperHash) state.kind = preservedAccepted ? Kind::currentManaged : Kind::incomplete;
    else if (legacyWrapperHashes.contains(active)) state.kind = preservedAccepted ? Kind::legacyManaged : Kind::incomplete;
    else if (acceptedVendorHashes.contains(active))
        state.kind = !state.preservedSHA256 || preservedAccepted ? Kind::vendorOriginal : Kind::incomplete;
    else state.kind = Kind::unknown;
    return state;
}

Outcome prepare(const Bottle& bottle, const LineHandler& onLine) {
    const auto wrapper = KWResources::url(wrapperFileName);
    if (!wrapper) throw CompatibilityError::bundledWrapperMissing();
    const bool active = LauncherUninstallActivity::isActive(bottle);
    // Captures the bottle by reference, which holds because the function is used only during this
    // call. It lets the run ask again between steps instead of relying on the single answer above.
    const std::function<bool()> activeNow = [&bottle] { return LauncherUninstallActivity::isActive(bottle); };
    // The empty argument selects the default publisher.
    return prepare(bottle, *wrapper, active, verifiedVendorSHA256(), wrapperSHA256(), legacyManagedWrapperSHA256(),
                   activeNow, {}, onLine);
}

Outcome prepare(const Bottle& bottle, const fs::path& wrapperURL, bool bottleIsActive,
                const std::set<std::string>& acceptedVendorHashes, const std::string& expectedWrapperHash,
                const std::set<std::string>& legacyWrapperHashes, const std::function<bool()>& bottleIsActiveNow,
                const PublishFile& publishFile, const LineHandler& onLine) {
    // An empty publishFile is replaced by an atomic write with mode 0755. A caller's own function
    // must leave exactly these bytes at the destination, or the inspection after publishing fails.
    const PublishFile publish = publishFile ? publishFile : [](std::string_view bytes, const fs::path& destination) {
        writeFileAtomically(destination, bytes, 0755);
    };
    Preparation preparation(bottle, acceptedVendorHashes, expectedWrapperHash, legacyWrapperHashes, bottleIsActiveNow);
    // Errors of this module pass through with their case intact; any other standard exception
    // becomes fileOperation with its text as the reason.
    try {
        return preparation.run(wrapperURL, bottleIsActive, publish, onLine);
    } catch (const CompatibilityError&) {
        throw;
    } catch (const std::exception& error) {
        throw CompatibilityError::fileOperation(error.what());
    }
}

} // namespace kw::RockstarSignInCompatibility
