/*
 * Builds and checks copies of a launcher engine that differ from their source in one replaced Unix
 * module and an added receipt. A manifest supplies a digest table per variant; the receipt records
 * the tables before and after the replacement, and a check demands that it equal the one
 * recomputed from the manifest. Preparation checks the source, clones it into a staging folder,
 * overlays the module, writes the receipt, checks everything again and then publishes. Nothing is
 * cached between calls except the compiled manifest and the revision list, so every check reads
 * the disk anew.
 */
#include "LauncherEngines/LauncherThreadContextRuntime.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/FileSystem.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Foundation/LauncherComponentDelivery.hpp"
#include "Foundation/SHA256.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/UUID.hpp"
#include "LauncherEngines/EngineTree.hpp"
#include "LauncherEngines/LauncherEngineBuildPins.hpp"
#include "LauncherEngines/LauncherEngineCopies.hpp"
#include "Platform/FolderCopy.hpp"

#include <sys/stat.h>

#include <algorithm>


namespace kw {

namespace fs = std::filesystem;
using ThreadContextFailure = LauncherThreadContextError;

// The path stays empty for every kind but invalidSource, the one factory that passes it.
LauncherThreadContextError::LauncherThreadContextError(Kind kind, const std::string& description, std::string path)
    : Error(description), kind_(kind), path_(std::move(path)) {}

LauncherThreadContextError LauncherThreadContextError::invalidSource(const std::string& path) {
    return {Kind::invalidSource, "The installed compatibility engine could not be verified: " + path, path};
}
LauncherThreadContextError LauncherThreadContextError::unsafeLocation() {
    return {Kind::unsafeLocation, "The compatibility engine location is unsafe. Its original files were retained."};
}
LauncherThreadContextError LauncherThreadContextError::invalidComponent() {
    return {Kind::invalidComponent,
            "The thread compatibility update is missing or damaged. Download the matching engine update and try again."};
}
LauncherThreadContextError LauncherThreadContextError::invalidReceipt() {
    return {Kind::invalidReceipt,
            "The updated compatibility engine could not be verified. Its previous engine was retained."};
}
LauncherThreadContextError LauncherThreadContextError::changedClone() {
    return {Kind::changedClone, "The compatibility engine changed while its update was being prepared. Close its "
                                "launchers and try again."};
}
LauncherThreadContextError LauncherThreadContextError::publishFailed() {
    return {Kind::publishFailed, "The compatibility engine update could not be saved. Its previous engine was retained."};
}

namespace LauncherThreadContextRuntime {

namespace {

// The one module a copy replaces. Its digest differs between the two pin tables of a receipt, and
// tree comparisons leave it out.
const char* const unixNtdll = "lib/wine/x86_64-unix/ntdll.so";
// Upper bound in bytes for a receipt, tested on the file's size before it is read and passed to
// the read as well.
constexpr std::uintmax_t receiptLimit = 65'536;

using Tree = LauncherEngines::EngineTree;

// An empty callback means the work cannot be cancelled.
void checkCancelled(const CancellationCheck& isCancelled) {
    if (isCancelled && isCancelled()) throw CancellationError();
}

// Handed to the shared path helpers as their failure callback, so that their refusals surface as
// this component's own error kind.
void unsafe() { throw ThreadContextFailure::unsafeLocation(); }
void safePath(const fs::path& path) { LauncherEngines::safePath(path, unsafe); }
void directory(const fs::path& path) { LauncherEngines::directory(path, unsafe); }
using LauncherEngines::anythingAt;
using LauncherEngines::overlaps;

// Lists the engine's tree for comparison. Some callers drop the result and make the call just for
// the refusals it can raise.
Tree tree(const fs::path& root, const CancellationCheck& isCancelled) {
    directory(root);
    return LauncherEngines::engineTree(root, isCancelled, false, [] { throw ThreadContextFailure::unsafeLocation(); });
}

// Accepts exactly 64 lower-case hexadecimal digits; an upper-case digest is refused because
// digests are compared as plain text.
bool validHash(const std::string& text) {
    return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Returns the variant's table after checking it against the audited base table. Equal sizes plus
// every path being present in the base mean both tables name the same files, so a manifest can
// neither drop a file from checking nor add one. The component's digest and size must be usable
// too.
Pins pinsFor(Variant variant, const Manifest& manifest, const Manifest& audited) {
    const auto table = manifest.variantPins.find(variant);
    const auto base = audited.variantPins.find(Variant::base);
    if (table == manifest.variantPins.end() || base == audited.variantPins.end()) throw ThreadContextFailure::invalidReceipt();
    if (table->second.size() != base->second.size()) throw ThreadContextFailure::invalidReceipt();
    for (const auto& [path, digest] : table->second)
        if (!base->second.contains(path) || !validHash(digest)) throw ThreadContextFailure::invalidReceipt();
    if (!validHash(manifest.componentSHA256) || manifest.componentByteCount <= 0) throw ThreadContextFailure::invalidReceipt();
    return table->second;
}

// The pins an installed engine is checked against. Nothing was updated when the program cannot
// pin it, so the refusal names the file it cannot check (or the missing update) rather than
// speaking of an update.
Pins sourcePinsFor(Variant variant, const Manifest& audited) {
    // The strict check runs first; the code below merely works out which error to report once it
    // has failed.
    try {
        return pinsFor(variant, audited, audited);
    } catch (const ThreadContextFailure&) {
        const auto table = audited.variantPins.find(variant);
        const auto base = audited.variantPins.find(Variant::base);
        if (table != audited.variantPins.end() && base != audited.variantPins.end()) {
            // Two passes are needed: this one finds base paths the variant lacks or pins badly,
            // the next finds paths the variant has beyond the base.
            for (const auto& [path, digest] : base->second) {
                const auto row = table->second.find(path);
                if (row == table->second.end() || !validHash(row->second)) throw ThreadContextFailure::invalidSource(path);
            }
            for (const auto& [path, digest] : table->second)
                if (!base->second.contains(path) || !validHash(digest)) throw ThreadContextFailure::invalidSource(path);
            // Both tables exist, name the same files and hold well-formed digests, so what made
            // the strict check fail is the component's own digest or byte count.
            throw ThreadContextFailure::invalidComponent();
        }
        throw ThreadContextFailure::invalidSource("bin/wine");
    }
}

// Compares each pinned file with its digest and stops at the first mismatch, so with several
// damaged files the error names the lowest path, for example one under bin/ before one under lib/.
// The root is checked again before every file because hashing takes time and the folder may change
// meanwhile.
void verifyFiles(const fs::path& root, const Pins& pins) {
    for (const auto& [path, digest] : pins) { // std::map: ascending path order
        safePath(root);
        const fs::path file = root / path;
        LauncherComponentDelivery::Client::checked(file, root);
        if (!fs::is_regular_file(files::status(file))) throw ThreadContextFailure::invalidSource(path);
        if (sha256::hexOfFile(file) != digest) throw ThreadContextFailure::invalidSource(path);
    }
    // A matching digest says nothing about the mode bits, so the two programs are also tested for
    // being executable.
    for (const char* program : {"bin/wine", "bin/wineserver"})
        if (!isExecutableFile(root / program)) throw ThreadContextFailure::invalidSource(program);
}

// Computes the one receipt that is acceptable for these inputs. Both tables start equal, then the
// module's row in the second takes the component's digest. For tc1 the version text is
// "launcher-thread-context-1".
Receipt expectedReceipt(Variant variant, const Pins& sourcePins, const Manifest& manifest) {
    Receipt receipt{1, "launcher-thread-context-" + std::to_string(number(manifest.revision)), variant, sourcePins,
                    sourcePins};
    receipt.runtimePins[unixNtdll] = manifest.componentSHA256;
    return receipt;
}

// Compares a finished copy with the tree its source had. The receipt and the replaced module are
// removed from both sides: the module differs by design, and a source that is itself an older copy
// carries a receipt of its own. Any other difference refuses the copy. The original is taken by
// value so that erasing from it leaves the caller's snapshot whole.
void verifyClone(const fs::path& copy, Tree original, const CancellationCheck& isCancelled) {
    Tree clone = tree(copy, isCancelled);
    for (Tree* t : {&clone, &original}) {
        t->erase(receiptName);
        t->erase(unixNtdll);
    }
    if (clone != original) throw ThreadContextFailure::changedClone();
}

WineRuntime runtimeAt(const fs::path& root) { return {WineRuntime::Kind::wine, root / "bin", root / "bin" / "wine"}; }

void checkComponent(const fs::path& componentRoot, const Manifest& manifest) {
    const fs::path component = componentRoot / "x86_64-unix/ntdll.so";
    safePath(componentRoot);
    LauncherComponentDelivery::Client::checked(component, componentRoot);
    // The size is compared before the digest, so a file of the wrong length is refused without
    // being hashed.
    if (!fs::is_regular_file(files::status(component)) ||
        static_cast<std::int64_t>(files::fileSize(component)) != manifest.componentByteCount ||
        sha256::hexOfFile(component) != manifest.componentSHA256)
        throw ThreadContextFailure::invalidComponent();
}

} // namespace

// One more than the enumerator's position: tc1 gives 1 and tc2 gives 2. The number is written into
// receipts, so reordering the enumerators would make existing copies fail their check.
int number(Revision revision) { return static_cast<int>(revision) + 1; }

// Holds tc1 alone; tc2 is declared but not offered here.
const std::vector<Revision>& supportedRevisions() {
    static const std::vector<Revision> revisions = {Revision::tc1};
    return revisions;
}

// Layers the tables, later rows replacing earlier ones. For the 64-bit advapi32.dll in the
// notificationFilesystem variant, the own module's digest is replaced by the notification engine's
// and that by the filesystem component's, when each table has the row. Just two paths are taken
// from the notification table. A layer that introduced a path absent from the base would make the
// variant's key set differ, and pinsFor would then refuse it.
Manifest makeManifest(const Pins& runtimePins, const Pins& ownWindowsModules, const Pins& notificationPins,
                      const Pins& filesystemPins, const std::string& componentSHA256,
                      std::int64_t componentByteCount) {
    Pins base = runtimePins;
    for (const auto& [path, digest] : ownWindowsModules) base[path] = digest;
    Pins notifications = base;
    for (const char* path : {"bin/wineserver", "lib/wine/x86_64-windows/advapi32.dll"})
        if (const auto found = notificationPins.find(path); found != notificationPins.end())
            notifications[path] = found->second;
    Pins baseFilesystem = base, notificationFilesystem = notifications;
    for (const auto& [path, digest] : filesystemPins) {
        baseFilesystem[path] = digest;
        notificationFilesystem[path] = digest;
    }
    return {Revision::tc1,
            {{Variant::base, base},
             {Variant::notifications, notifications},
             {Variant::baseFilesystem, baseFilesystem},
             {Variant::notificationFilesystem, notificationFilesystem}},
            componentSHA256,
            componentByteCount};
}

// Built on the first call and kept for the life of the process, which lets callers hold the
// reference.
const Manifest& Manifest::tc1() {
    static const Manifest manifest = [] {
        using namespace LauncherEngines::buildpins;
        // Only the module folders the provisioned engine has: a row for a file no engine of this
        // build can hold would refuse every engine.
        const auto carried = [](Pins pins) {
            std::erase_if(pins, [](const auto& row) {
                return std::none_of(engineWindowsArchitectures.begin(), engineWindowsArchitectures.end(),
                                    [&](const std::string& folder) { return row.first.starts_with("lib/wine/" + folder + "/"); });
            });
            return pins;
        };
        const Pins own = carried({{"lib/wine/x86_64-windows/ntdll.dll", engineNtdllDll64.sha256},
                                  {"lib/wine/i386-windows/ntdll.dll", engineNtdllDll32.sha256},
                                  {"lib/wine/x86_64-windows/advapi32.dll", stockAdvapi64.sha256},
                                  {"lib/wine/i386-windows/advapi32.dll", stockAdvapi32.sha256}});
        const Pins filesystem = carried({{"lib/wine/i386-windows/advapi32.dll", filesystemAdvapi32.sha256},
                                         {"lib/wine/x86_64-windows/advapi32.dll", filesystemAdvapi64.sha256}});
        return makeManifest(LauncherEngineCopies::runtimePins(), own, LauncherEngineCopies::notificationRuntimePins(),
                            filesystem, threadContextNtdll.sha256, threadContextNtdll.bytes);
    }();
    return manifest;
}

const Manifest& Manifest::audited() { return tc1(); }

std::string encode(const Receipt& receipt) {
    nlohmann::json json = {{"schemaVersion", receipt.schemaVersion},
                           {"componentVersion", receipt.componentVersion},
                           {"variant", toString(receipt.variant)},
                           {"sourcePins", receipt.sourcePins},
                           {"runtimePins", receipt.runtimePins}};
    return jsoncoding::encodePrettySorted(json);
}

// Reads the fields without judging their values; an unexpected schema version or digest is caught
// when verify compares the whole receipt.
Receipt decodeReceipt(std::string_view bytes) {
    const auto json = jsoncoding::parseDocument(bytes);
    jsoncoding::expectObject(json, "");
    Receipt receipt;
    receipt.schemaVersion = jsoncoding::asInt32(jsoncoding::requiredValue(json, "schemaVersion"), "schemaVersion");
    receipt.componentVersion = jsoncoding::requiredString(json, "componentVersion");
    receipt.variant = jsoncoding::requiredId<Variant>(json, "variant");
    receipt.sourcePins = jsoncoding::asStringMap(jsoncoding::requiredValue(json, "sourcePins"), "sourcePins");
    receipt.runtimePins = jsoncoding::asStringMap(jsoncoding::requiredValue(json, "runtimePins"), "runtimePins");
    return receipt;
}

// Checks an engine that has not been updated. A receipt marks an updated copy, so finding one here
// is refused even when every pinned file matches.
WineRuntime verifySource(const fs::path& root, Variant variant, const Manifest& audited) {
    directory(root);
    const Pins pins = sourcePinsFor(variant, audited);
    verifyFiles(root, pins);
    if (anythingAt(root / receiptName)) throw ThreadContextFailure::invalidReceipt();
    tree(root, {});
    return runtimeAt(root);
}

// Checks an updated copy against the manifest. The receipt on disk is never a source of pins in
// its own right: it must first equal the recomputed one, and its table is used after that.
WineRuntime verify(const fs::path& root, Variant variant, const Manifest& manifest, const Manifest& audited) {
    directory(root);
    const Pins pins = pinsFor(variant, manifest, audited);
    const fs::path receiptFile = root / receiptName;
    safePath(root);
    LauncherComponentDelivery::Client::checked(receiptFile, root);
    // Looks at the entry itself rather than what it points to, so a symbolic link in place of the
    // receipt is refused.
    const auto status = files::symlinkStatus(receiptFile);
    if (!fs::is_regular_file(status) || files::fileSize(receiptFile) > receiptLimit) throw ThreadContextFailure::invalidReceipt();
    Receipt receipt;
    // Unreadable and malformed receipts are reported alike, as an invalid receipt.
    try {
        receipt = decodeReceipt(readRecordFile(receiptFile, receiptLimit));
    } catch (const std::exception&) {
        throw ThreadContextFailure::invalidReceipt();
    }
    if (receipt != expectedReceipt(variant, pins, manifest)) throw ThreadContextFailure::invalidReceipt();
    verifyFiles(root, receipt.runtimePins);
    tree(root, {});
    if (static_cast<std::int64_t>(files::fileSize(root / unixNtdll)) != manifest.componentByteCount)
        throw ThreadContextFailure::invalidComponent();
    return runtimeAt(root);
}

// Returns the first supported revision the copy passes as. A failure of whatever kind, a read
// error included, counts as no match, so the caller sees just the final invalid receipt error.
std::pair<Revision, WineRuntime> verifiedRevision(const fs::path& root, Variant variant, const Manifest& tc1) {
    for (const Revision revision : supportedRevisions()) {
        if (revision != Revision::tc1) continue;
        try {
            return {revision, verify(root, variant, tc1, tc1)};
        } catch (const std::exception&) {
        }
    }
    throw ThreadContextFailure::invalidReceipt();
}

// Creates the copy at the destination, or returns the one already there if it passes its check,
// which makes a repeated call harmless. Without a source manifest the source must be an engine
// with no receipt; with one, it must be a copy of an earlier revision. The validation callback
// runs twice, before cloning and before publishing, and may throw to stop the work.
WineRuntime prepare(const fs::path& sourceRoot, const fs::path& componentRoot, const fs::path& destination,
                    Variant variant, const Manifest& manifest, const std::optional<Manifest>& sourceManifest,
                    const CancellationCheck& isCancelled, const std::function<void()>& validateBeforePublishing,
                    const std::function<void(const std::string&)>& onProgress, const Manifest& audited) {
    checkCancelled(isCancelled);
    const fs::path parent = destination.parent_path();
    directory(parent);
    safePath(destination);
    // Neither input may overlap the destination, or publishing could alter the files being copied
    // from.
    if (overlaps(sourceRoot, destination) || overlaps(componentRoot, destination)) throw ThreadContextFailure::unsafeLocation();
    if (anythingAt(destination)) return verify(destination, variant, manifest, audited);
    directory(sourceRoot);
    directory(componentRoot);
    const Pins pins = pinsFor(variant, manifest, audited);
    checkComponent(componentRoot, manifest);
    // Run before the snapshot, before the clone and before publishing, because the source can
    // change during the slow steps between them.
    const auto sourceCheck = [&] {
        if (!sourceManifest) {
            verifyFiles(sourceRoot, pins);
            if (anythingAt(sourceRoot / receiptName)) throw ThreadContextFailure::invalidReceipt();
            return;
        }
        // The source must be strictly older: tc1 to tc2 passes this test, while tc1 to tc1 is
        // refused. Its starting pins must also equal the new manifest's, since the new receipt
        // records them as its own.
        if (number(sourceManifest->revision) >= number(manifest.revision) ||
            pinsFor(variant, *sourceManifest, audited) != pins)
            throw ThreadContextFailure::invalidReceipt();
        verify(sourceRoot, variant, *sourceManifest, audited);
    };
    sourceCheck();
    // The reference for every later comparison, of the clone as well as of the source itself.
    const Tree originalTree = tree(sourceRoot, isCancelled);

    // Staging shares the destination's parent folder, and its fresh UUID keeps concurrent attempts
    // apart.
    const LauncherEngines::StagingFolder cleanup(parent / (".thread-context-" + newUUIDString()));
    const fs::path& staging = cleanup.path();
    checkCancelled(isCancelled);
    if (validateBeforePublishing) validateBeforePublishing();
    checkCancelled(isCancelled);
    directory(sourceRoot);
    directory(parent);
    safePath(staging);
    sourceCheck();
    if (onProgress) onProgress("Preparing thread compatibility support…");
    if (platform::copyFolder(sourceRoot, staging, 180).exitCode != 0) throw ThreadContextFailure::publishFailed();
    StepBoundary::reach("launcherThreadContext.cloned");
    checkCancelled(isCancelled);
    // The clone must match in full at this point, as nothing in it has been replaced yet.
    if (tree(staging, isCancelled) != originalTree) throw ThreadContextFailure::changedClone();
    if (sourceManifest) verify(staging, variant, *sourceManifest, audited);
    else verifyFiles(staging, pins);

    const fs::path target = staging / unixNtdll;
    safePath(staging);
    LauncherComponentDelivery::Client::checked(target, staging);
    // Read before the overwrite so that the replacement keeps the mode of the module it replaces.
    const auto permissions = files::status(target).permissions();
    // Checked again right before use, since the component could have changed while the engine was
    // being cloned.
    checkComponent(componentRoot, manifest);
    writeFileAtomically(target, readFile(componentRoot / "x86_64-unix/ntdll.so"),
                        static_cast<unsigned>(permissions & fs::perms::mask));
    StepBoundary::reach("launcherThreadContext.overlaid");
    // Written after the module, so an interruption between the two leaves a staging folder without
    // a matching receipt, which verify refuses.
    writeFileAtomically(staging / receiptName, encode(expectedReceipt(variant, pins, manifest)));
    StepBoundary::reach("launcherThreadContext.receipt");
    verify(staging, variant, manifest, audited);
    verifyClone(staging, originalTree, isCancelled);

    checkCancelled(isCancelled);
    if (validateBeforePublishing) validateBeforePublishing();
    checkCancelled(isCancelled);
    // The callback has just run and time has passed since the first checks, so the locations,
    // source and staged copy are all examined once more before anything appears at the
    // destination.
    directory(sourceRoot);
    directory(parent);
    safePath(destination);
    sourceCheck();
    if (tree(sourceRoot, isCancelled) != originalTree) throw ThreadContextFailure::changedClone();
    verifyClone(staging, originalTree, isCancelled);
    verify(staging, variant, manifest, audited);
    checkCancelled(isCancelled);
    // File errors alone become publishFailed; other exceptions reach the caller unchanged.
    try {
        LauncherEngines::publishDurably(staging, destination);
    } catch (const FileError&) {
        throw ThreadContextFailure::publishFailed();
    }
    StepBoundary::reach("launcherThreadContext.published");
    return verify(destination, variant, manifest, audited);
}

// Ties the graphics baseline attestation to a checked engine. The binding check runs once here, so
// a mismatch stops the call early, and is then handed to the activator to run again. The revision
// matters just for copies; for a source it is ignored.
void attestRestoredBaseline(const Bottle& bottle, const WineRuntime& runtime, Variant variant, bool isSource,
                            Revision revision, const GraphicsStackActivator::IdleCheck& isBottleIdle,
                            const GraphicsStackActivator::BindingCheck& validateBindingBeforeMutation,
                            const Manifest& tc1) {
    const fs::path root = runtime.binDirectory.parent_path();
    const auto bindingCheck = [&](const Bottle& checked) {
        if (validateBindingBeforeMutation) validateBindingBeforeMutation(checked);
        WineRuntime verified;
        if (isSource) {
            verified = verifySource(root, variant, tc1);
        } else {
            if (revision == Revision::tc2) throw ThreadContextFailure::invalidComponent();
            verified = verify(root, variant, tc1, tc1);
        }
        // The engine passed in must equal the one rebuilt from its root, so a runtime whose kind
        // or executable differs is refused even if the files match.
        if (verified != runtime) throw ThreadContextFailure::invalidReceipt();
    };
    bindingCheck(bottle);
    GraphicsStackActivator::attestRestoredWineD3DBaseline(bottle, runtime, "wine-11.0 (audited CP28)", isBottleIdle,
                                                          bindingCheck);
}

} // namespace LauncherThreadContextRuntime
} // namespace kw
