// The one case where a destination may lack a baseline entry: a winemetal.dll whose original
// was absent and which is proven to be this system's own DXMT file.

#include "GraphicsActivation/GraphicsActivationSupport.hpp"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace kw::GraphicsStackActivator {

using namespace detail;

namespace {

// Paths are relative to the bottle prefix and compared as exact strings, so another spelling or
// letter case of the same file does not match.
const std::string winemetal32 = "drive_c/windows/system32/winemetal.dll";
const std::string winemetal64 = "drive_c/windows/syswow64/winemetal.dll";

bool isWinemetalDestination(const std::string& path) { return path == winemetal32 || path == winemetal64; }

// Any entry for the path counts, including one that records no original digest or size.
bool hasBaselineEntry(const BaselineIndex& baseline, const std::string& path) {
    return std::any_of(baseline.entries.begin(), baseline.entries.end(),
                       [&](const auto& e) { return e.destinationRelativePath == path; });
}

} // namespace

// Keyed by destination, so a build listed for one folder proves nothing about the other. The table
// is filled on the first call from the two path constants above, so call it only after static
// initialisation has finished.
const LegacyFingerprintTable& knownRetiredHalvornDXMTOrphanFingerprints() {
    // winemetal.dll of the DXMT build placed in bottles before the current pinned one.
    static const LegacyFingerprintTable table{
        {winemetal32, {{"5b0e1c7f3a9d24e86c1f0b7a3d5e92c48f6a1b0d7e3c5a9f2b4d6e8a0c1f3b5d", 1'392'640}}},
        {winemetal64, {{"a3c9e5f1b7d2048c6e1a3f5b7d9c0e2a4f6b8d1c3e5a7f9b0d2c4e6a8f1b3d5c", 1'187'328}}},
    };
    return table;
}

// Checks form first, then proof. Throws on the first violation and returns nothing; empty evidence
// passes.
void validateImplicitAbsentBaselineEvidence(const std::vector<GraphicsStackImplicitAbsentBaselineEvidence>& evidence,
                                            const std::vector<GraphicsStackActivationFile>& files,
                                            GraphicsStack stack) {
    const auto malformed = [] {
        return GraphicsStackActivatorError::invalidExistingReceipt(
            "DXMT implicit-absence evidence is duplicate, non-canonical, or malformed");
    };
    // Strictly ascending order rules out duplicates and wrong order in one test. As only two
    // destinations are accepted, the longest valid list is the system32 path followed by the
    // syswow64 path.
    for (size_t i = 1; i < evidence.size(); ++i)
        if (!(evidence[i - 1].destinationRelativePath < evidence[i].destinationRelativePath)) throw malformed();
    for (const auto& item : evidence)
        if (!isWinemetalDestination(item.destinationRelativePath) || item.componentID != GraphicsComponentID::dxmt ||
            item.componentVersion.empty() || !isWellFormedDigest(item.sha256))
            throw malformed();
    // Evidence may outlive the DXMT stack, when the active files no longer include the DXMT file.
    // Only for dxmt can a matching file be demanded.
    if (stack != GraphicsStack::dxmt) return;
    for (const auto& item : evidence) {
        // Destination, component, version and digest must all agree with one and the same file;
        // matches spread over several files do not count.
        bool witnessed = std::any_of(files.begin(), files.end(), [&](const auto& f) {
            return f.destinationRelativePath == item.destinationRelativePath && f.componentID == item.componentID &&
                   f.componentVersion == item.componentVersion && f.sha256 == item.sha256;
        });
        if (!witnessed)
            throw GraphicsStackActivatorError::invalidExistingReceipt(
                "DXMT implicit-absence evidence has no exact active payload witness");
    }
}

// Brings evidence forward from the previous receipt, after validating it against that receipt's
// own files and stack.
std::vector<GraphicsStackImplicitAbsentBaselineEvidence>
carriedImplicitAbsentEvidence(const std::optional<GraphicsStackActivationReceipt>& previous,
                              const BaselineIndex& baseline) {
    if (!previous) return {};
    validateImplicitAbsentBaselineEvidence(previous->implicitAbsentBaselineEvidence, previous->files, previous->stack);
    std::vector<GraphicsStackImplicitAbsentBaselineEvidence> kept;
    // Once the baseline has an entry for the destination, that entry takes over and the evidence
    // is dropped. Evidence thus exists only for destinations the baseline does not cover.
    for (const auto& item : previous->implicitAbsentBaselineEvidence)
        if (!hasBaselineEntry(baseline, item.destinationRelativePath)) kept.push_back(item);
    std::stable_sort(kept.begin(), kept.end(),
                     [](const auto& a, const auto& b) { return a.destinationRelativePath < b.destinationRelativePath; });
    return kept;
}

// Combines carried evidence with orphans found on disk. The map keeps one item per destination in
// ascending order, which is the form the final validation demands.
std::vector<GraphicsStackImplicitAbsentBaselineEvidence>
mergedImplicitAbsentEvidence(const std::vector<GraphicsStackImplicitAbsentBaselineEvidence>& carried,
                             const WitnessMap& orphans, const std::vector<GraphicsStackActivationFile>& desired,
                             GraphicsStack stack, const BaselineIndex& baseline) {
    std::map<std::string, GraphicsStackImplicitAbsentBaselineEvidence> byDestination;
    for (const auto& item : carried) byDestination[item.destinationRelativePath] = item;
    for (const auto& [destination, witness] : orphans) {
        // Stays null if the new activation does not install this destination; the check below then
        // rejects the orphan.
        const GraphicsStackActivationFile* wanted = nullptr;
        for (const auto& f : desired)
            if (f.destinationRelativePath == destination) wanted = &f;
        // The null test on wanted must come before it is dereferenced. The orphan's target must
        // equal the whole desired file, not just its digest, so a witness collected for another
        // file list is refused.
        const bool canonical = isWinemetalDestination(destination) && !hasBaselineEntry(baseline, destination) &&
                               wanted && wanted->componentID == GraphicsComponentID::dxmt &&
                               witness.target.componentID == GraphicsComponentID::dxmt && *wanted == witness.target &&
                               isWellFormedDigest(witness.observedSHA256);
        if (!canonical)
            throw GraphicsStackActivatorError::invalidBaseline("DXMT implicit-absence witness is not canonical for " +
                                                               destination);
        // Records the digest of the file to be installed, not the one observed on disk, which may
        // belong to an older known build.
        GraphicsStackImplicitAbsentBaselineEvidence item{destination, GraphicsComponentID::dxmt,
                                                         wanted->componentVersion, wanted->sha256};
        auto it = byDestination.find(destination);
        // An identical carried item is harmless. A different one means two claims about the same
        // destination, and neither may silently win.
        if (it != byDestination.end() && !(it->second == item))
            throw GraphicsStackActivatorError::invalidBaseline("conflicting DXMT implicit-absence witness for " +
                                                               destination);
        byDestination[destination] = item;
    }
    std::vector<GraphicsStackImplicitAbsentBaselineEvidence> merged;
    for (auto& [destination, item] : byDestination) merged.push_back(item);
    // Carried items are tested here against the new file list as well, not just the items added
    // above.
    validateImplicitAbsentBaselineEvidence(merged, desired, stack);
    return merged;
}

// Finds winemetal.dll files already on disk that neither the previous receipt nor the baseline
// accounts for, and accepts them only if their content is known. Other stacks get an empty map.
WitnessMap verifiedLegacyDXMTOrphanWitnesses(GraphicsStack stack, const std::vector<GraphicsStackActivationFile>& desired,
                                             const std::optional<GraphicsStackActivationReceipt>& previous,
                                             const BaselineIndex& baseline, const Bottle& bottle,
                                             const LegacyFingerprintTable& legacyFingerprints) {
    WitnessMap witnesses;
    if (stack != GraphicsStack::dxmt) return witnesses;
    std::set<std::string> previousDestinations;
    if (previous)
        for (const auto& f : previous->files) previousDestinations.insert(f.destinationRelativePath);
    for (const auto& file : desired) {
        const auto& path = file.destinationRelativePath;
        // Destinations owned by the previous receipt or covered by the baseline already have a
        // record, so they need no witness.
        if (file.componentID != GraphicsComponentID::dxmt || fs::path(path).filename() != "winemetal.dll" ||
            !isWinemetalDestination(path) || previousDestinations.count(path) || hasBaselineEntry(baseline, path))
            continue;
        const fs::path destination = bottle.prefix / path;
        // Nothing on disk means there is nothing to prove, so no witness is made and no error
        // raised.
        if (!itemExists(destination)) continue;
        // Must come before hashing, so that digest and size are taken only from an item that
        // passed the regular file check.
        validateRegularFile(destination, bottle.prefix);
        const std::string digest = fileSHA256(destination);
        const int64_t size = fileSize(destination);
        // Digest and size must both match, first against the file about to be installed, then
        // against the known older builds for this path. A listed digest with a different size is
        // not proof.
        bool proven = digest == file.sha256 && size == file.byteCount;
        if (!proven) {
            auto it = legacyFingerprints.find(path);
            if (it != legacyFingerprints.end())
                for (const auto& known : it->second) proven = proven || (known.sha256 == digest && known.byteCount == size);
        }
        // An unknown file may be the user's own, so activation stops here instead of recording it
        // as replaceable.
        if (!proven) throw GraphicsStackActivatorError::destinationModified(path);
        witnesses[path] = LegacyDXMTOrphanWitness{digest, file};
    }
    return witnesses;
}

} // namespace kw::GraphicsStackActivator
