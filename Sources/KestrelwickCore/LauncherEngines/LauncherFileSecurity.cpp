/*
 * Replaces advapi32.dll in a bottle's system32 and syswow64 with the engine's own build, as one
 * transaction that survives a kill or a power cut. prepare preserves the old modules in a
 * checkpoint folder, stages the new ones, writes a journal, renames the staged files into place,
 * lets the caller commit the engine binding and removes the journal last. If a step after the
 * journal fails, restore puts the modules and the bottle metadata back. A journal found later
 * means an interrupted run, which recoverPending or the next prepare undoes through the same
 * restore. Callers must hold the workspace operation lock throughout.
 */
#include "LauncherEngines/LauncherFileSecurity.hpp"

#include "Bottles/BottleMetadata.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/Base64.hpp"
#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/LauncherComponentDelivery.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/UUID.hpp"
#include "LauncherEngines/LauncherEngineBuildPins.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Launchers/LibraryMetadataReader.hpp"

#include <cerrno>
#include <cstdio>
#include <map>

namespace kw::LauncherFileSecurity {

namespace fs = std::filesystem;
using Delivery = LauncherComponentDelivery::Client;

namespace {

// In a 64-bit Windows tree the 32-bit modules live in syswow64 and the 64-bit ones in system32, so
// i386 maps to syswow64.
const std::map<std::string, std::string> architectureFolders = {{"i386-windows", "syswow64"},
                                                                {"x86_64-windows", "system32"}};

LauncherWorkspaceError failure(const std::string& text) { return LauncherWorkspaceError::message(text); }

const char* const closeBeforeRecovery = "Close this launcher before recovering its filesystem update.";
const char* const invalidRecord = "The recovery record is invalid.";
const char* const stopBeforeUpdate = "Stop this launcher and its games before updating installation support.";

bool isDigest(const std::string& text) { return text.size() == 64 && sha256::isHexDigest(text); }

std::optional<std::string> readBounded(const fs::path& file, const fs::path& prefix) {
    return LibraryMetadataReader::data(file, metadataLimitBytes, prefix);
}

// The pointer refers into the caller's vector and is valid only while that vector stays unchanged.
const Component* component(const std::vector<Component>& components, const std::string& architecture) {
    for (const auto& row : components)
        if (row.architecture == architecture) return &row;
    return nullptr;
}

// The size test together with both lookups rules out duplicates: two i386-windows rows have size
// 2, but the x86_64-windows lookup then finds nothing.
bool coversBothArchitectures(const std::vector<Component>& components) {
    return components.size() == 2 && component(components, "i386-windows") &&
           component(components, "x86_64-windows");
}

fs::path checkpointOf(const Bottle& bottle) { return bottle.prefix / checkpointFolder; }
fs::path journalOf(const Bottle& bottle) { return checkpointOf(bottle) / "pending.json"; }
// The name carries the digest of the content, for example
// "<checkpoint>/i386-windows/<digest>.dll", so restore can find the file from the journal alone
// and check it against its own name.
fs::path preservedCopy(const fs::path& checkpoint, const std::string& architecture, const std::string& digest) {
    return checkpoint / architecture / (digest + ".dll");
}

// A file that is already gone counts as removed, so a cleanup that was interrupted after the
// unlink can be repeated.
void removeFile(const fs::path& file) {
    if (::unlink(file.c_str()) != 0 && errno != ENOENT) throw FileError::fromErrno(file, errno, "remove");
}

// The journal goes only once what it guarded is durable; its removal is made durable too, or a
// power cut would bring it back and a later recovery would undo a finished transaction.
void removeJournal(const fs::path& journalFile) {
    removeFile(journalFile);
    syncFolder(journalFile.parent_path());
}

// Activity is asked again after the veto because the launcher may have started while the veto ran.
// Either callback may be empty and is then skipped.
void idleCheck(const ActivityCheck& isActive, const Veto& validateBeforeCommit, const char* text) {
    if (isActive && isActive()) throw failure(text);
    if (validateBeforeCommit) validateBeforeCommit();
    if (isActive && isActive()) throw failure(text);
}

} // namespace

void to_json(nlohmann::json& json, const Change& value) {
    json = {{"architecture", value.architecture},
            {"target", value.target},
            {"previous", value.previous},
            {"replacement", value.replacement}};
}

void from_json(const nlohmann::json& json, Change& value) {
    jsoncoding::expectObject(json, "");
    value.architecture = jsoncoding::requiredString(json, "architecture");
    value.target = jsoncoding::requiredString(json, "target");
    value.previous = jsoncoding::requiredString(json, "previous");
    value.replacement = jsoncoding::requiredString(json, "replacement");
}

// An absent "oldMetadata" records that the bottle had no metadata file, which makes restore delete
// the file instead of rewriting it. The bytes are stored as Base64 so that they come back exactly,
// whatever they contain.
void to_json(nlohmann::json& json, const Journal& value) {
    json = nlohmann::json::object();
    json["changes"] = value.changes;
    if (value.oldMetadata) json["oldMetadata"] = base64::encode(*value.oldMetadata);
    json["nextRuntime"] = value.nextRuntime;
    if (value.metadataConflict) json["metadataConflict"] = *value.metadataConflict;
}

void from_json(const nlohmann::json& json, Journal& value) {
    jsoncoding::expectObject(json, "");
    value.changes = jsoncoding::asRecordList<Change>(jsoncoding::requiredValue(json, "changes"), "changes");
    value.oldMetadata.reset();
    if (const auto text = jsoncoding::optionalString(json, "oldMetadata")) {
        value.oldMetadata = base64::decode(*text);
        // Text that does not decode must fail here. Left as an empty optional it would read as
        // "there was no metadata", and a rollback would delete the bottle's file.
        if (!value.oldMetadata)
            throw DecodingError(DecodingError::Case::dataCorrupted, "oldMetadata", "not standard Base64");
    }
    value.nextRuntime = jsoncoding::requiredString(json, "nextRuntime");
    value.metadataConflict.reset();
    if (const auto* flag = jsoncoding::optionalValue(json, "metadataConflict"))
        value.metadataConflict = jsoncoding::asBool(*flag, "metadataConflict");
}

std::string encode(const Journal& journal) { return nlohmann::json(journal).dump(); }

Journal decodeJournal(std::string_view bytes) { return jsoncoding::decodeDocument<Journal>(bytes); }

const ComponentPins& shippedPins() {
    static const ComponentPins pins = [] {
        using namespace LauncherEngines::buildpins;
        ComponentPins p;
        // The first pair of digests names the modules to install. The recognized sets name the
        // modules that may be replaced; the 64-bit set has two entries because the notification
        // engine brings its own 64-bit module.
        p.i386SHA256 = filesystemAdvapi32.sha256;
        p.x86_64SHA256 = filesystemAdvapi64.sha256;
        p.i386Recognized = {stockAdvapi32.sha256};
        p.x86_64Recognized = {stockAdvapi64.sha256, notificationAdvapi.sha256};
        return p;
    }();
    return pins;
}

// This order decides the order of the changes in prepare; restore walks them backwards.
std::vector<Component> components(const ComponentPins& pins) {
    return {{"i386-windows", "syswow64", pins.i386SHA256, pins.i386Recognized},
            {"x86_64-windows", "system32", pins.x86_64SHA256, pins.x86_64Recognized}};
}

// The keys are paths relative to the engine folder, such as "lib/wine/i386-windows/advapi32.dll",
// the same place prepare reads the new module from.
std::map<std::string, std::string> runtimePins(const std::vector<Component>& components) {
    std::map<std::string, std::string> pins;
    for (const auto& row : components) pins["lib/wine/" + row.architecture + "/advapi32.dll"] = row.sha256;
    return pins;
}

void regular(const fs::path& file, const fs::path& beneath) {
    Delivery::checked(file, beneath);
    std::error_code ec;
    // The status is taken without following a link, so a link to a regular file is refused. A
    // missing file passes the error test and then fails the type test below.
    const auto status = fs::symlink_status(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) throw FileError(file, ec.message(), "inspect");
    if (!fs::is_regular_file(status)) throw failure("A filesystem component has an unexpected file type.");
}

// Works in two phases: the journal, modules, preserved copies and metadata are all checked before
// the first write, so a refused recovery changes nothing. It can be run again after an
// interruption. The journal is left in place; the caller removes it once this returns.
void restore(const Journal& journal, const Bottle& bottle, const WineRuntime& runtime,
             const std::vector<Component>& components, const fs::path& checkpoint, const ActivityCheck& isActive,
             const MetadataVeto& validateMetadataBeforeRollback) {
    if (isActive && isActive()) throw failure(closeBeforeRecovery);
    // prepare sets this flag when a rollback met foreign metadata. From then on each recovery
    // stops here, so that the foreign settings are not overwritten by a later automatic attempt.
    if (journal.metadataConflict.value_or(false))
        throw failure("The launcher's settings changed outside its interrupted update. Its files and recovery "
                      "checkpoint were retained; contact support before retrying the update.");
    // The journal must name exactly the engine passed in, and hold at most one change per
    // architecture.
    if (journal.nextRuntime != runtime.wineBinary.string() || journal.changes.size() > 2 ||
        (journal.changes.size() == 2 && journal.changes[0].architecture == journal.changes[1].architecture))
        throw failure(invalidRecord);
    const fs::path& prefix = bottle.prefix;
    for (const auto& change : journal.changes) {
        const auto folder = architectureFolders.find(change.architecture);
        // The target is rebuilt from the architecture and compared, so a journal can lead to a
        // write at no other path than the two advapi32.dll files.
        if (folder == architectureFolders.end() || change.target != "drive_c/windows/" + folder->second + "/advapi32.dll")
            throw failure(invalidRecord);
        const Component* row = component(components, change.architecture);
        // The digests must also agree with the current component table: the replacement is the
        // row's own module and the previous one is in its recognized set.
        if (!row || change.replacement != row->sha256 || !row->recognized.contains(change.previous) ||
            !isDigest(change.previous) || !isDigest(change.replacement))
            throw failure(invalidRecord);
        const fs::path module = prefix / change.target;
        const fs::path preserved = preservedCopy(checkpoint, change.architecture, change.previous);
        regular(module, prefix);
        regular(preserved, prefix);
        const std::string moduleDigest = sha256::hexOfFile(module);
        // Both digests are valid because the run may have stopped between the renames. After the
        // first of two, one module has the replacement digest and the other still the previous
        // one. A third digest means that something else wrote the file.
        if ((moduleDigest != change.previous && moduleDigest != change.replacement) ||
            sha256::hexOfFile(preserved) != change.previous)
            throw failure("A filesystem recovery file changed. No unknown file was replaced.");
    }

    const fs::path metadataFile = bottle.metadataURL();
    Delivery::checked(metadataFile, prefix);
    const std::optional<std::string> current = readBounded(metadataFile, prefix);
    if (validateMetadataBeforeRollback) {
        try {
            validateMetadataBeforeRollback(current);
        } catch (...) {
            // Whatever the callback throws becomes this one type, which prepare tells apart from
            // an ordinary failed rollback.
            throw MetadataOwnershipConflict();
        }
    }
    // Metadata that differs from the saved bytes is accepted only if it names the new engine, as
    // it does after the binding was committed. Undecodable metadata counts as foreign. Missing
    // metadata passes and is written back below if there was any before.
    if (current && current != journal.oldMetadata) {
        bool namesNext = false;
        try {
            namesNext = BottleMetadata::decode(*current).runtimeBin == journal.nextRuntime;
        } catch (const DecodingError&) {
        }
        if (!namesNext)
            throw failure("The runtime binding changed outside this update. Its recovery checkpoint was retained.");
    }

    // Modules go back in reverse order of installation. One that already has its previous content
    // is simply rewritten, which keeps repeated runs correct.
    for (auto change = journal.changes.rbegin(); change != journal.changes.rend(); ++change) {
        if (isActive && isActive()) throw failure(closeBeforeRecovery);
        const fs::path module = prefix / change->target;
        StepBoundary::reach("launcherFileSecurity.restore.module");
        writeFileAtomically(module, readFile(preservedCopy(checkpoint, change->architecture, change->previous)));
        if (sha256::hexOfFile(module) != change->previous)
            throw failure("The previous filesystem component could not be verified after recovery.");
    }

    // Equal values mean that the binding was not committed, so the metadata file is not touched.
    if (current == journal.oldMetadata) return;
    if (isActive && isActive()) throw failure("Close this launcher before recovering its runtime binding.");
    // The file is read again because restoring the modules took time; a change since the first
    // reading must not be overwritten with the old bytes.
    if (readBounded(metadataFile, prefix) != current) throw MetadataOwnershipConflict();
    StepBoundary::reach("launcherFileSecurity.restore.metadata");
    if (journal.oldMetadata) {
        writeFileAtomically(metadataFile, *journal.oldMetadata);
    } else {
        // Durable before the journal goes, like the rewrite above.
        removeFile(metadataFile);
        syncFolder(metadataFile.parent_path());
    }
}

// Undoes an interrupted update when the caller does not know which engine it was for: the
// journal's engine path is looked up among `runtimes`. The update is rolled back, never completed.
void recoverPending(const Bottle& bottle, const std::vector<WineRuntime>& runtimes,
                    const std::vector<Component>& components, const ActivityCheck& isActive,
                    const Veto& validateBeforeCommit) {
    const fs::path journalFile = journalOf(bottle);
    Delivery::checked(journalFile, bottle.prefix);
    // With no journal there is nothing to undo, so neither callback is asked.
    if (!LibraryMetadataReader::exists(journalFile)) return;
    idleCheck(isActive, validateBeforeCommit, closeBeforeRecovery);
    bool distinct = true;
    // Two candidates with the same wine path would leave it open which engine the journal means,
    // so duplicates are refused.
    for (size_t i = 0; i < runtimes.size(); ++i)
        for (size_t j = i + 1; j < runtimes.size(); ++j)
            distinct = distinct && runtimes[i].wineBinary.string() != runtimes[j].wineBinary.string();
    const auto bytes = readBounded(journalFile, bottle.prefix);
    if (!coversBothArchitectures(components) || !distinct || !bytes)
        throw failure("The installation-support recovery manifest is invalid.");
    const Journal journal = decodeJournal(*bytes);
    const WineRuntime* runtime = nullptr;
    for (const auto& candidate : runtimes)
        if (!runtime && candidate.wineBinary.string() == journal.nextRuntime) runtime = &candidate;
    if (!runtime)
        throw failure("The interrupted filesystem update does not belong to a verified engine for this launcher. Its "
                      "checkpoint was retained.");
    restore(journal, bottle, *runtime, components, checkpointOf(bottle), isActive);
    // If this check throws, the journal stays although the files are already back. The next
    // recovery then finds previous digests and the old metadata, accepts both and finishes.
    idleCheck(isActive, validateBeforeCommit, closeBeforeRecovery);
    StepBoundary::reach("launcherFileSecurity.recover.removeJournal");
    removeJournal(journalFile);
}

// Looks only for the journal's existence; a damaged journal also counts as pending and fails
// later, when it is decoded.
bool hasPending(const Bottle& bottle) {
    const fs::path journalFile = journalOf(bottle);
    Delivery::checked(journalFile, bottle.prefix);
    return LibraryMetadataReader::exists(journalFile);
}

namespace {

// ".halvorn-filesystem-<UUID>", the UUID as newUUIDString writes it.
bool isStagedModuleName(std::string_view name) {
    const std::string_view prefix = stagedFilePrefix;
    // The rest of the name must equal its own canonical form, so a file that merely shares the
    // prefix is not taken for a staged module and deleted.
    return name.starts_with(prefix) && canonicalUUIDString(name.substr(prefix.size())) == name.substr(prefix.size());
}

// The atomic writer's temporary of a staged module: "." + staged name + ".tmp-<12 hex>". Gives
// the staged name it belongs to.
std::optional<std::string> stagedModuleOfTemporary(const std::string& name) {
    auto staged = destinationOfTemporary(name);
    if (!staged || !isStagedModuleName(*staged)) return std::nullopt;
    return staged;
}

} // namespace

void removeStaleStagedFiles(const Bottle& bottle) {
    for (const char* folder : {"system32", "syswow64"}) {
        std::error_code ec;
        const fs::path windows = bottle.prefix / "drive_c/windows" / folder;
        // A linked folder is skipped, because cleaning through it could delete files outside the
        // bottle.
        if (fs::is_symlink(windows, ec)) continue;
        // The caller holds the lock every writer of these files holds, so no age need pass; the
        // writers' own flock is still asked. A restore killed in its atomic write left
        // ".advapi32.dll.tmp-<hex>".
        removeStaleTemporaries(windows / "advapi32.dll", 0);
        std::vector<fs::path> stagedOfTemporaries;
        // Cleaning is best effort: a folder that cannot be listed ends the loop without an error.
        // The staged names behind temporaries are collected here and dealt with after the listing.
        for (fs::directory_iterator it(windows, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            if (const auto staged = stagedModuleOfTemporary(name)) {
                stagedOfTemporaries.push_back(windows / *staged);
                continue;
            }
            if (!isStagedModuleName(name)) continue;
            std::error_code ignored;
            // The type is read without following links, so a link or folder with a staged name is
            // left alone.
            if (fs::is_regular_file(it->symlink_status(ignored))) fs::remove(it->path(), ignored);
        }
        // A preparation killed while it wrote a staged module left the writer's temporary of it.
        for (const auto& staged : stagedOfTemporaries) removeStaleTemporaries(staged, 0);
    }
}

namespace {

// Deletes the staged files still listed when the transaction ends.
class StagedFiles {
public:
    // Runs on success and on failure alike. prepare erases an entry once its file is renamed into
    // place, so what remains is unused; errors are ignored because a destructor must not throw.
    ~StagedFiles() {
        for (const auto& [target, file] : files) {
            std::error_code ignored;
            fs::remove(file, ignored);
        }
    }
    std::map<std::string, fs::path> files;
};

} // namespace

// On a normal return both modules of an existing bottle match the engine and commitBinding has
// run, if given. On an exception after the journal was written, the old state has been restored,
// or the checkpoint is kept for another attempt.
void prepare(const Bottle& bottle, const WineRuntime& runtime, const std::vector<Component>& components,
             const ActivityCheck& isActive, const Veto& validateBeforeCommit,
             const MetadataVeto& validateMetadataBeforeRollback, const Veto& commitBinding) {
    if (!coversBothArchitectures(components))
        throw failure("The installation-support manifest must contain both architectures.");
    idleCheck(isActive, validateBeforeCommit, stopBeforeUpdate);
    // Every transaction of this bottle runs under the workspace operation lock the caller holds, so
    // a staged file found now was left by a killed one.
    removeStaleStagedFiles(bottle);

    const fs::path& prefix = bottle.prefix;
    const fs::path checkpoint = checkpointOf(bottle);
    const fs::path journalFile = journalOf(bottle);
    Delivery::checked(journalFile, prefix);
    if (LibraryMetadataReader::exists(journalFile)) {
        const auto bytes = readBounded(journalFile, prefix);
        if (!bytes) throw failure("The installation-support recovery record is missing.");
        // An earlier run is undone before the modules are inspected, so the changes below start
        // from a known state. This succeeds only if that run was for the same engine; otherwise
        // restore refuses the journal and this preparation stops.
        restore(decodeJournal(*bytes), bottle, runtime, components, checkpoint, isActive);
        StepBoundary::reach("launcherFileSecurity.prepare.removeEarlierJournal");
        removeJournal(journalFile);
    }

    // The engine folder is the parent of its bin folder, as in "<engine>/bin" and
    // "<engine>/lib/wine".
    const fs::path engineRoot = runtime.binDirectory.parent_path();
    std::vector<Change> changes;
    for (const auto& row : components) {
        const auto folder = architectureFolders.find(row.architecture);
        bool valid = folder != architectureFolders.end() && folder->second == row.windowsDirectory &&
                     isDigest(row.sha256);
        for (const auto& digest : row.recognized) valid = valid && isDigest(digest);
        if (!valid) throw failure("The installation-support manifest is invalid.");
        const fs::path engineModule = engineRoot / "lib/wine" / row.architecture / "advapi32.dll";
        try {
            regular(engineModule, engineRoot);
        } catch (const LauncherWorkspaceError&) {
            throw failure("The launcher engine's filesystem component failed verification.");
        }
        // The source module is checked before the bottle's own is looked at, so a damaged engine
        // copy never supplies a replacement.
        if (sha256::hexOfFile(engineModule) != row.sha256)
            throw failure("The launcher engine's filesystem component failed verification.");
        const std::string target = "drive_c/windows/" + row.windowsDirectory + "/advapi32.dll";
        const fs::path module = prefix / target;
        Delivery::checked(module, prefix);
        std::error_code ec;
        if (fs::exists(fs::symlink_status(module, ec))) {
            regular(module, prefix);
            const std::string digest = sha256::hexOfFile(module);
            // Up-to-date modules are left out, so the transaction may cover one architecture: if
            // system32 already matches and syswow64 does not, `changes` holds one entry.
            if (digest == row.sha256) continue;
            if (!row.recognized.contains(digest))
                throw failure("This environment has an unrecognized Windows filesystem component. It was left unchanged.");
            changes.push_back({row.architecture, target, digest, row.sha256});
        } else if (bottle.exists()) {
            throw failure("A Windows filesystem component is missing. Repair the launcher environment before continuing.");
        }
    }

    // No module needs replacing, so no checkpoint or journal is written, but the binding must
    // still be committed.
    if (changes.empty()) {
        idleCheck(isActive, validateBeforeCommit, stopBeforeUpdate);
        if (commitBinding) commitBinding();
        return;
    }

    StagedFiles staged;
    Delivery::checked(checkpoint, prefix);
    // The journal and the preserved modules must survive a power cut, so must the folders that
    // hold them.
    createFoldersDurably(checkpoint);
    for (const auto& change : changes) {
        const fs::path preserved = preservedCopy(checkpoint, change.architecture, change.previous);
        Delivery::checked(preserved, prefix);
        createFoldersDurably(preserved.parent_path());
        // Whole or not at all: a copy cut short by a kill would otherwise fail its digest forever.
        StepBoundary::reach("launcherFileSecurity.prepare.preserve");
        writeFileExclusively(preserved, readFile(prefix / change.target));
        regular(preserved, prefix);
        // Checked before anything is replaced, because restore refuses a preserved file with
        // another digest and the rollback would then be impossible.
        if (sha256::hexOfFile(preserved) != change.previous)
            throw failure("The preserved filesystem component failed verification.");
        const fs::path module = prefix / change.target;
        // The staged file lies beside its target so that the later rename stays within one folder
        // and replaces the module in a single step.
        const fs::path stagedFile = module.parent_path() / (std::string(stagedFilePrefix) + newUUIDString());
        StepBoundary::reach("launcherFileSecurity.prepare.stage");
        // Listed before the write, so a partly written file is also deleted when the write throws.
        staged.files[change.target] = stagedFile;
        writeFileAtomically(stagedFile, readFile(engineRoot / "lib/wine" / change.architecture / "advapi32.dll"));
        if (sha256::hexOfFile(stagedFile) != change.replacement)
            throw failure("The staged filesystem component failed verification.");
    }

    const fs::path metadataFile = bottle.metadataURL();
    Delivery::checked(metadataFile, prefix);
    // The metadata is captured before the binding changes, since these bytes are what a rollback
    // writes back. The journal must be on disk before the first rename; until then the bottle's
    // modules are untouched and a failure needs no rollback.
    Journal journal{changes, readBounded(metadataFile, prefix), runtime.wineBinary.string(), std::nullopt};
    StepBoundary::reach("launcherFileSecurity.prepare.journal");
    writeFileAtomically(journalFile, encode(journal));

    try {
        for (const auto& change : changes) {
            // Repeated for each module, because the launcher could start between two replacements.
            idleCheck(isActive, validateBeforeCommit, stopBeforeUpdate);
            const fs::path module = prefix / change.target;
            regular(module, prefix);
            const auto stagedFile = staged.files.find(change.target);
            // The module was hashed before the preserving and staging, so it is hashed again right
            // before the rename. Otherwise a file written in between would be lost without a
            // preserved copy.
            if (sha256::hexOfFile(module) != change.previous || stagedFile == staged.files.end())
                throw failure("The filesystem component changed during preparation.");
            StepBoundary::reach("launcherFileSecurity.prepare.replace");
            if (std::rename(stagedFile->second.c_str(), module.c_str()) != 0)
                throw failure("The filesystem component could not be replaced.");
            staged.files.erase(stagedFile);
            if (sha256::hexOfFile(module) != change.replacement)
                throw failure("The installed filesystem component failed verification.");
        }
        // The renames are durable before the binding that needs them: a power cut must not leave
        // a bottle bound to the new engine with its old modules back.
        for (const auto& change : changes) syncFolder((prefix / change.target).parent_path());
        idleCheck(isActive, validateBeforeCommit, stopBeforeUpdate);
        StepBoundary::reach("launcherFileSecurity.prepare.commit");
        // This is where the bottle moves to the new engine. A failure here or in removing the
        // journal still rolls everything back, the binding included.
        if (commitBinding) commitBinding();
        StepBoundary::reach("launcherFileSecurity.prepare.removeJournal");
        removeJournal(journalFile);
    } catch (...) {
        // Kept so that the caller gets the original cause after a successful rollback.
        const std::exception_ptr started = std::current_exception();
        try {
            restore(journal, bottle, runtime, components, checkpoint, isActive, validateMetadataBeforeRollback);
        } catch (const MetadataOwnershipConflict&) {
            // The flag is written to disk, so that later recoveries stop at once and leave the
            // foreign settings alone.
            journal.metadataConflict = true;
            writeFileAtomically(journalFile, encode(journal));
            throw failure("The launcher's settings changed outside this update. They were preserved with the recovery "
                          "checkpoint; contact support before retrying the update.");
        } catch (...) {
            // The journal is still on disk, so recoverPending or the next prepare can try the
            // rollback again.
            throw failure("Installation support could not be restored completely. Its recovery checkpoint was "
                          "retained; close the launcher and try again.");
        }
        try {
            // The files are already restored here, but a journal left behind would still mark the
            // update as pending, so a failure to remove it is reported instead of the original
            // cause.
            removeJournal(journalFile);
        } catch (...) {
            throw failure("Installation support could not be restored completely. Its recovery checkpoint was "
                          "retained; close the launcher and try again.");
        }
        std::rethrow_exception(started);
    }
}

} // namespace kw::LauncherFileSecurity
