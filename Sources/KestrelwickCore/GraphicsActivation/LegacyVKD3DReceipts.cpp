// Two older shapes of a "vkd3d" receipt that bottles may still hold: recognised exactly,
// checked against the pinned payloads and archived byte for byte before they are replaced.

#include "GraphicsActivation/GraphicsActivationSupport.hpp"

#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <algorithm>
#include <set>

namespace fs = std::filesystem;

namespace kw::GraphicsStackActivator {

using namespace detail;

namespace {

// Expands module names into full destinations for both system folders. The module dxgi, for
// example, gives drive_c/windows/system32/dxgi.dll and drive_c/windows/syswow64/dxgi.dll, both
// mapped to the same component.
std::map<std::string, GraphicsComponentID> table(const std::vector<std::string>& dxvkModules,
                                                 const std::vector<std::string>& vkd3dModules) {
    std::map<std::string, GraphicsComponentID> map;
    for (const char* folder : {"system32", "syswow64"}) {
        for (const auto& m : dxvkModules)
            map[std::string("drive_c/windows/") + folder + "/" + m + ".dll"] = GraphicsComponentID::dxvk;
        for (const auto& m : vkd3dModules)
            map[std::string("drive_c/windows/") + folder + "/" + m + ".dll"] = GraphicsComponentID::vkd3dProton;
    }
    return map;
}

// Written out on its own although requiredDLLOverrides gives the same map for vkd3d today.
// Recognition of old receipts must not shift when the current overrides change.
const std::map<std::string, DLLOverrideMode>& perExecutableOverrides() {
    static const std::map<std::string, DLLOverrideMode> overrides{{"d3d12", DLLOverrideMode::nativeThenBuiltin},
                                                                  {"d3d12core", DLLOverrideMode::nativeThenBuiltin},
                                                                  {"dxgi", DLLOverrideMode::nativeThenBuiltin}};
    return overrides;
}

// Answers whether a receipt is exactly one known old layout. It returns false for a mismatch
// rather than throwing, and looks only at the receipt, not at the files in the bottle.
bool hasShape(const GraphicsStackActivationReceipt& r, const std::map<std::string, DLLOverrideMode>& overrides,
              const std::map<std::string, GraphicsComponentID>& components) {
    if (r.schemaVersion != 1 || r.stack != GraphicsStack::vkd3d || !r.implicitAbsentBaselineEvidence.empty())
        return false;
    if (r.requiredDLLOverrides != overrides || r.files.size() != components.size()) return false;
    // Equal counts, no duplicate destinations and every destination found in the table together
    // mean that the receipt lists exactly the table's files. Without the duplicate test, a
    // repeated file could hide a missing one.
    std::set<std::string> seen;
    for (const auto& f : r.files)
        if (!seen.insert(f.destinationRelativePath).second) return false;
    for (const auto& f : r.files) {
        auto it = components.find(f.destinationRelativePath);
        if (it == components.end() || it->second != f.componentID) return false;
        if (!isAcceptableDestination(f.destinationRelativePath) || !isWellFormedDigest(f.sha256) || f.byteCount < 0)
            return false;
    }
    // Empty evidence and schema 1 repeat what was required above. A receipt whose files or
    // overrides were edited without updating its fingerprint fails here.
    return fingerprint(r.stack, r.files, r.requiredDLLOverrides, {}, 1) == r.fingerprint;
}

// Holds what differs between the two old layouts, so validation and archiving are written once.
// The module names here include .dll, unlike those given to table, which appends it.
struct Shape {
    bool (*test)(const GraphicsStackActivationReceipt&);
    std::vector<std::string> dxvkModules;
    std::vector<std::string> vkd3dModules;
    const char* notShape;
    const char* mismatch;
    const char* notArchivable;
    // Start of the archive file name; the receipt's fingerprint and .json follow.
    const char* archivePrefix;
};

// Five DXVK and two VKD3D-Proton modules in two folders make 14 files. The module lists must agree
// with legacyGlobalVKD3DFileComponents, or a receipt would pass the shape test and then fail the
// payload comparison.
const Shape& globalShape() {
    static const Shape shape{isLegacyGlobalVKD3DReceipt,
                             {"d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll"},
                             {"d3d12.dll", "d3d12core.dll"},
                             "receipt is not the known legacy global VKD3D shape",
                             "legacy global VKD3D files do not match the verified pinned component payloads",
                             "only the known legacy global VKD3D receipt can be archived automatically",
                             "activation-legacy-global-vkd3d-"};
    return shape;
}

// One DXVK and two VKD3D-Proton modules in two folders make the six files named in the messages.
// The lists must agree with legacyPerExecutableVKD3DFileComponents.
const Shape& perExecutableShape() {
    static const Shape shape{isLegacyPerExecutableVKD3DReceipt,
                             {"dxgi.dll"},
                             {"d3d12.dll", "d3d12core.dll"},
                             "receipt is not the known six-file VKD3D shape",
                             "legacy six-file VKD3D state does not match the verified pinned component payloads",
                             "only the known six-file VKD3D receipt can be archived automatically",
                             "activation-legacy-per-executable-vkd3d-"};
    return shape;
}

// Goes beyond the shape test: it rebuilds the file list from the pinned payloads and requires the
// receipt to equal it. Both payloads are needed, since each layout mixes files of both components.
void validateShape(const Shape& shape, const GraphicsStackActivationReceipt& receipt,
                   const std::optional<VerifiedGraphicsComponentPayload>& dxvk,
                   const std::optional<VerifiedGraphicsComponentPayload>& vkd3dProton) {
    if (!shape.test(receipt)) throw GraphicsStackActivatorError::invalidExistingReceipt(shape.notShape);
    if (!dxvk || !vkd3dProton)
        throw GraphicsStackActivatorError::invalidExistingReceipt(
            "verified DXVK and VKD3D-Proton payloads are required to validate the legacy receipt");
    // The payloads are validated before use because they become the reference for the receipt.
    validatePayload(*dxvk, GraphicsComponentID::dxvk);
    validatePayload(*vkd3dProton, GraphicsComponentID::vkd3dProton);
    auto expected = dxvkFiles(*dxvk, shape.dxvkModules);
    for (auto& f : vkd3dFiles(*vkd3dProton, shape.vkd3dModules)) expected.push_back(std::move(f));
    auto stored = receipt.files;
    auto byDestination = [](const auto& a, const auto& b) { return a.destinationRelativePath < b.destinationRelativePath; };
    // Vector comparison depends on order, so both sides are sorted by destination. The receipt
    // itself stays unchanged, as stored is a copy.
    std::stable_sort(expected.begin(), expected.end(), byDestination);
    std::stable_sort(stored.begin(), stored.end(), byDestination);
    if (expected != stored) throw GraphicsStackActivatorError::invalidExistingReceipt(shape.mismatch);
}

// Can be repeated: if the archive already exists with the same bytes, it returns without writing.
// The receipt supplies the check and the file name, while the archived bytes come from
// activation.json on disk.
void archiveShape(const Shape& shape, const GraphicsStackActivationReceipt& receipt, const Bottle& bottle) {
    if (!shape.test(receipt)) throw GraphicsStackActivatorError::invalidExistingReceipt(shape.notArchivable);
    const fs::path graphics = graphicsFolder(bottle);
    const fs::path archive =
        graphics / "archived-receipts" / (std::string(shape.archivePrefix) + receipt.fingerprint + ".json");
    try {
        // Taken before publishing, so the finished archive can be compared with the bytes that
        // were meant to be kept.
        const std::string digest = fileSHA256(graphics / "activation.json");
        if (entryExists(archive)) {
            validateRegularFile(archive, graphics);
            // The name contains the fingerprint, which does not cover the file's exact bytes. The
            // same name with different content is therefore possible, and the existing archive is
            // kept rather than overwritten.
            if (fileSHA256(archive) == digest) return;
            throw GraphicsStackActivatorError::invalidExistingReceipt(
                "the legacy receipt archive name already contains different bytes");
        }
        publishFileAtomically(graphics / "activation.json", archive, std::nullopt);
        validateRegularFile(archive, graphics);
        // Reads the archive back, so success is reported only when the stored copy has the digest
        // taken at the start.
        if (fileSHA256(archive) != digest)
            throw GraphicsStackActivatorError::transactionFailed("legacy receipt archive verification failed");
    } catch (const GraphicsStackActivatorError&) {
        // Has to stand before the general handler, so that the specific errors thrown above keep
        // their kind instead of becoming transactionFailed.
        throw;
    } catch (const std::exception& error) {
        throw GraphicsStackActivatorError::transactionFailed("could not archive the legacy graphics receipt: " +
                                                             errorText(error));
    }
}

} // namespace

// Yields 14 destinations: seven modules in each of the two system folders.
const std::map<std::string, GraphicsComponentID>& legacyGlobalVKD3DFileComponents() {
    static const auto map = table({"d3d8", "d3d9", "d3d10core", "d3d11", "dxgi"}, {"d3d12", "d3d12core"});
    return map;
}

// Yields six destinations: dxgi from DXVK, and d3d12 and d3d12core from VKD3D-Proton, in each
// folder.
const std::map<std::string, GraphicsComponentID>& legacyPerExecutableVKD3DFileComponents() {
    static const auto map = table({"dxgi"}, {"d3d12", "d3d12core"});
    return map;
}

// Names the same seven modules as the current dxmt overrides, but all as native first. The lambda
// fills the map once, on the first call.
const std::map<std::string, DLLOverrideMode>& legacyGlobalVKD3DOverrides() {
    static const std::map<std::string, DLLOverrideMode> overrides = [] {
        std::map<std::string, DLLOverrideMode> m;
        for (const char* module : {"d3d8", "d3d9", "d3d10core", "d3d11", "d3d12", "d3d12core", "dxgi"})
            m[module] = DLLOverrideMode::nativeThenBuiltin;
        return m;
    }();
    return overrides;
}

// Cannot be true together with the per-executable test below, since the two layouts require
// different file counts, 14 and six.
bool isLegacyGlobalVKD3DReceipt(const GraphicsStackActivationReceipt& receipt) {
    return hasShape(receipt, legacyGlobalVKD3DOverrides(), legacyGlobalVKD3DFileComponents());
}

bool isLegacyPerExecutableVKD3DReceipt(const GraphicsStackActivationReceipt& receipt) {
    return hasShape(receipt, perExecutableOverrides(), legacyPerExecutableVKD3DFileComponents());
}

// Throws if the receipt has another shape, a payload is absent or invalid, or a file record
// differs; returning normally means that all of these checks passed.
void validateLegacyGlobalVKD3DReceipt(const GraphicsStackActivationReceipt& receipt,
                                      const std::optional<VerifiedGraphicsComponentPayload>& dxvk,
                                      const std::optional<VerifiedGraphicsComponentPayload>& vkd3dProton) {
    validateShape(globalShape(), receipt, dxvk, vkd3dProton);
}

void validateLegacyPerExecutableVKD3DReceipt(const GraphicsStackActivationReceipt& receipt,
                                             const std::optional<VerifiedGraphicsComponentPayload>& dxvk,
                                             const std::optional<VerifiedGraphicsComponentPayload>& vkd3dProton) {
    validateShape(perExecutableShape(), receipt, dxvk, vkd3dProton);
}

// Repeats the shape test but not the payload comparison, so call validateLegacyGlobalVKD3DReceipt
// first when that proof is needed.
void archiveLegacyGlobalVKD3DReceipt(const GraphicsStackActivationReceipt& receipt, const Bottle& bottle) {
    archiveShape(globalShape(), receipt, bottle);
}

// Uses its own file name prefix, so its archives stay apart from those of the global layout in the
// same folder.
void archiveLegacyPerExecutableVKD3DReceipt(const GraphicsStackActivationReceipt& receipt, const Bottle& bottle) {
    archiveShape(perExecutableShape(), receipt, bottle);
}

} // namespace kw::GraphicsStackActivator
