// The bottle's baseline: what stood at each destination before a stack first replaced it,
// with a content-named, write-once backup of every original.

#include "GraphicsActivation/GraphicsActivationSupport.hpp"

#include "Foundation/JSONCoding.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <algorithm>
#include <exception>
#include <set>

namespace fs = std::filesystem;

namespace kw::GraphicsStackActivator {

using namespace detail;

// Folding serves the prefix comparison only, so `System32` and `system32` are both accepted while
// callers keep the spelling they passed. `rfind` with position 0 tests whether the text starts
// with the prefix.
bool isAcceptableDestination(std::string_view path) {
    if (!GraphicsComponentStore::isSafeArchiveEntry(path)) return false;
    const std::string folded = foldedPath(path);
    return folded.rfind(system32Prefix, 0) == 0 || folded.rfind(syswow64Prefix, 0) == 0;
}

// The journal counts too: while it exists, a transaction is still open and the files may be a mix,
// even if `activation.json` is already gone.
bool isBaselineRestored(const Bottle& bottle) {
    const fs::path graphics = graphicsFolder(bottle);
    return !itemExists(graphics / "activation.json") && !itemExists(graphics / "activation-journal.json");
}

// Returns an index only after each backup it names was found as a regular file and hashed to its
// recorded digest. That makes the call as costly as reading all backups.
BaselineIndex decodeBaseline(const std::string& bytes, const Bottle& bottle) {
    try {
        BaselineIndex index = jsoncoding::decodeDocument<BaselineIndex>(bytes);
        std::set<std::string> seen;
        bool duplicate = false;
        // The flag stays set once a destination repeats. Repeats are refused because lookups by
        // destination stop at the first entry, so a second one would be ignored silently.
        for (const auto& entry : index.entries) duplicate = !seen.insert(entry.destinationRelativePath).second || duplicate;
        if (index.schemaVersion != 1 || duplicate)
            throw GraphicsStackActivatorError::invalidBaseline("unsupported schema or duplicate destination");
        const fs::path graphics = graphicsFolder(bottle);
        // Entries are checked in order up to the first that fails; the backups before it are
        // then hashed together and compared in order, as a walk entry by entry would.
        std::vector<const BaselineEntry*> toCompare;
        std::vector<fs::path> toHash;
        std::exception_ptr failure;
        for (const auto& entry : index.entries) {
            try {
                const auto& path = entry.destinationRelativePath;
                if (!isAcceptableDestination(path))
                    throw GraphicsStackActivatorError::invalidBaseline("unsafe destination " + path);
                // Two states are valid: a backup together with its digest, or neither backup,
                // digest nor size, which means that nothing stood there.
                if (entry.backupRelativePath) {
                    if (!entry.originalSHA256)
                        throw GraphicsStackActivatorError::invalidBaseline("incomplete absent/file state for " + path);
                    const fs::path backup = graphics / *entry.backupRelativePath;
                    validateRegularFile(backup, graphics);
                    toCompare.push_back(&entry);
                    toHash.push_back(backup);
                } else if (entry.originalSHA256 || entry.originalByteCount) {
                    throw GraphicsStackActivatorError::invalidBaseline("incomplete absent/file state for " + path);
                }
            } catch (...) {
                // Kept rather than thrown at once: if the backup of entry 1 has changed and entry
                // 3 has an unacceptable destination, the changed backup is the error reported.
                failure = std::current_exception();
                break;
            }
        }
        const auto digests = fileSHA256s(toHash);
        for (size_t i = 0; i < toCompare.size(); ++i)
            if (digests[i] != *toCompare[i]->originalSHA256)
                throw GraphicsStackActivatorError::invalidBaseline("backup changed for " +
                                                                   toCompare[i]->destinationRelativePath);
        if (failure) std::rethrow_exception(failure);
        return index;
    } catch (const DecodingError& error) {
        // Decoding, reading and file system failures all become `invalidBaseline`, so callers have
        // one kind of error to expect from a bad baseline.
        throw GraphicsStackActivatorError::invalidBaseline(error.description());
    } catch (const FileError& error) {
        throw GraphicsStackActivatorError::invalidBaseline(error.description());
    } catch (const fs::filesystem_error& error) {
        throw GraphicsStackActivatorError::invalidBaseline(errorText(error));
    }
}

// Without `persistIndex` the backup is on disk but the new entry exists only in `baseline`, and
// writing the index is left to the caller.
void ensureBaselineEntry(const std::string& path, const Bottle& bottle, BaselineIndex& baseline, bool persistIndex) {
    ensureBaselineEntries({path}, bottle, baseline);
    if (persistIndex) writeAtomically(graphicsFolder(bottle) / "baseline.json", encodedJSONData(baseline));
}

// Returns the digest of each file newly recorded here; paths already in the baseline and absent
// files are not in the map. `baseline` changes only at the end, so a failed check or copy adds no
// entry to it.
std::map<std::string, std::string> detail::ensureBaselineEntries(const std::vector<std::string>& paths,
                                                                 const Bottle& bottle, BaselineIndex& baseline) {
    const fs::path graphics = graphicsFolder(bottle);
    // The destinations that need an entry, checked; then all present ones hashed at once.
    std::vector<std::string> wanted;
    std::vector<fs::path> present; // of wanted, those holding a file
    for (const auto& path : paths) {
        const auto known = [&](const BaselineEntry& entry) { return entry.destinationRelativePath == path; };
        // A known path is skipped, which keeps the first original. Recording it again after an
        // activation would store the stack's own DLL as the original.
        if (std::any_of(baseline.entries.begin(), baseline.entries.end(), known) ||
            std::find(wanted.begin(), wanted.end(), path) != wanted.end())
            continue;
        if (!isAcceptableDestination(path)) throw GraphicsStackActivatorError::unsafeBottleItem(path);
        const fs::path destination = bottle.prefix / path;
        if (itemExists(destination)) {
            validateRegularFile(destination, bottle.prefix);
            present.push_back(destination);
        }
        wanted.push_back(path);
    }
    const auto digests = fileSHA256s(present);
    std::map<std::string, std::string> observed;
    std::vector<BaselineEntry> added;
    std::vector<std::pair<fs::path, fs::path>> backups; // to publish: original, backup
    std::vector<std::string> backupDigests, backupPaths;  // of each backup: its digest, its destination
    std::set<fs::path> planned;
    size_t next = 0;
    for (const auto& path : wanted) {
        BaselineEntry entry{path, std::nullopt, std::nullopt, std::nullopt};
        const fs::path destination = bottle.prefix / path;
        // `present` holds a part of `wanted` in the same order, so one counter pairs them. With a,
        // b, c wanted and b absent, `present` is a, c: a takes digest 0, b matches nothing and
        // becomes an absent entry, c takes digest 1.
        if (next < present.size() && present[next] == destination) {
            const std::string& digest = digests[next++];
            observed[path] = digest;
            const int64_t size = fileSize(destination);
            if (size < 0) throw GraphicsStackActivatorError::invalidBaseline("could not measure " + path);
            // Named by content, so equal `dxgi.dll` files in `system32` and `syswow64` share one
            // backup. `planned` then keeps it from being copied twice in this batch.
            const std::string backupRelative = "baseline/files/" + digest + "-" + fs::path(path).filename().string();
            const fs::path backup = graphics / backupRelative;
            // A backup with this name is reused, but only if its bytes still give the digest in
            // its name.
            if (entryExists(backup)) {
                validateRegularFile(backup, graphics);
                if (fileSHA256(backup) != digest)
                    throw GraphicsStackActivatorError::invalidBaseline("backup-name collision for " + path);
            } else if (planned.insert(backup).second) {
                backups.emplace_back(destination, backup);
                backupDigests.push_back(digest);
                backupPaths.push_back(path);
            }
            entry = BaselineEntry{path, size, digest, backupRelative};
        }
        added.push_back(std::move(entry));
    }
    // Each new backup is verified as a copy before it is moved into place; one that stood
    // already was verified above, when its name was found taken.
    if (!backups.empty())
        publishFilesAtomically(backups, graphics, [&](size_t i, const std::string& digest) {
            // The original could change between being hashed above and being copied, so the copy
            // itself must match the recorded digest.
            if (digest != backupDigests[i])
                throw GraphicsStackActivatorError::invalidBaseline("backup verification failed for " + backupPaths[i]);
        });
    for (const auto& entry : added)
        if (entry.backupRelativePath) validateRegularFile(graphics / *entry.backupRelativePath, graphics);
    // Entries join the index only once their backups are in place, so none of them points to a
    // file that was not published.
    baseline.entries.insert(baseline.entries.end(), added.begin(), added.end());
    // Keeps the written index in the same order whichever paths were recorded first.
    std::stable_sort(baseline.entries.begin(), baseline.entries.end(),
                     [](const auto& a, const auto& b) { return a.destinationRelativePath < b.destinationRelativePath; });
    return observed;
}

// Goes through `decodeBaseline`, so evidence is given only when the backups on disk still match.
std::vector<WineD3DBaselineEvidenceEntry> wineD3DBaselineEvidence(const std::string& baselineBytes,
                                                                  const Bottle& bottle) {
    std::vector<WineD3DBaselineEvidenceEntry> result;
    for (const auto& entry : decodeBaseline(baselineBytes, bottle).entries)
        result.push_back({entry.destinationRelativePath, entry.originalByteCount, entry.originalSHA256});
    return result;
}

} // namespace kw::GraphicsStackActivator
