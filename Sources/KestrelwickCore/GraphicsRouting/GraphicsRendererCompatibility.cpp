/*
 * Decides from digests and versions whether a DXVK or VKD3D stack must be refused with the
 * installed MoltenVK, and whether DXMT replaces DXVK as the default on a known engine. pinned
 * supplies the values to compare with, and callers can pass others. Both rules act only on an
 * exact match: a field or file that differs or cannot be read leaves the stack as it was.
 * validateInstalledSelection turns a reason found in the component store into an exception.
 */
#include "GraphicsRouting/GraphicsRendererCompatibility.hpp"

#include "Foundation/SHA256.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"

#include <algorithm>

namespace kw::GraphicsRendererCompatibility {

namespace {

// Path, size and digest must all match within one record; matches spread over different records do
// not count.
bool holdsProbe(const GraphicsComponentReceipt& receipt, const ProbeFile& probe) {
    return std::any_of(receipt.files.begin(), receipt.files.end(), [&](const GraphicsComponentFileRecord& file) {
        return file.relativePath == probe.relativePath && file.byteCount == probe.byteCount && file.sha256 == probe.sha256;
    });
}

bool member(const std::vector<std::string>& digests, const std::string& digest) {
    return std::find(digests.begin(), digests.end(), digest) != digests.end();
}

} // namespace

const Pins& pinned() {
    // Built on the first call and shared afterwards; initialization of a local static is safe when
    // several threads make that first call.
    static const Pins pins = [] {
        const auto& dxvk = GraphicsComponentStore::manifest(GraphicsComponentID::dxvk);
        const auto& moltenVK = GraphicsComponentStore::manifest(GraphicsComponentID::moltenVK);
        const auto& dxmt = GraphicsComponentStore::manifest(GraphicsComponentID::dxmt);
        Pins out;
        // The version and the probe are written here while the archive digest follows the store's
        // manifest. incompatibilityReason wants all of them to match, so a manifest that moves to
        // another release ends the match until these values are updated too.
        out.dxvkVersion = "3.0.1";
        out.dxvkArchiveSHA256 = dxvk.provenance.archiveSHA256;
        // The probe digests must be those of the files inside the released archives; until they
        // are recorded from the releases these placeholders match no file, so no pair is refused.
        out.dxvkProbe = {"dxvk-3.0.1/x64/dxgi.dll", 5357582,
                         "5d2e8c1f0a4b6d8e0f2a4c6e8a0b2d4f6a8c0e2b4d6f8a0c2e4a6c8e0b2d4f6a"};
        out.moltenVKVersion = "1.4.1";
        out.moltenVKArchiveSHA256 = moltenVK.provenance.archiveSHA256;
        out.moltenVKProbe = {"MoltenVK/MoltenVK/dynamic/dylib/macOS/libMoltenVK.dylib", 10645264,
                             "6e3f9d2a1b5c7e9f1a3b5d7f9b1c3e5a7c9e1b3d5f7a9c1e3b5d7f9a1c3e5b7d"};
        // The engine the DXMT build targets, then the engine the launcher variants pin.
        if (dxmt.provenance.sourceBuild) {
            // Each engine adds one digest to both lists; managedDefault looks for membership, so
            // the order has no effect.
            out.engineNTDLLSHA256.push_back(dxmt.provenance.sourceBuild->targetNTDLLSHA256);
            out.engineWineserverSHA256.push_back(dxmt.provenance.sourceBuild->targetWineserverSHA256);
        }
        out.engineNTDLLSHA256.push_back("7f4a0e3b2c6d8f0a2b4c6d8e0f1a3b5c7d9e1f2a4b6c8d0e2f3a5b7c9d1e3f5a");
        out.engineWineserverSHA256.push_back("8a5b1f4c3d7e9a1b3c5d7e9f0a2b4c6d8e0f1a3b5c7d9e1f2a4b6c8d0e2f4a6b");
        return out;
    }();
    return pins;
}

std::optional<std::string> incompatibilityReason(GraphicsStack stack, const GraphicsComponentReceipt& dxvk,
                                                 const GraphicsComponentReceipt& moltenVK, const Pins& pins) {
    // Each early return means "no objection", not "compatible": only the one pair described by
    // pins is judged. A receipt of another schema is not interpreted at all.
    if (stack != GraphicsStack::dxvk && stack != GraphicsStack::vkd3d) return std::nullopt;
    if (dxvk.schemaVersion != 1 || moltenVK.schemaVersion != 1) return std::nullopt;
    if (dxvk.componentID != GraphicsComponentID::dxvk || dxvk.version != pins.dxvkVersion ||
        dxvk.provenance.archiveSHA256 != pins.dxvkArchiveSHA256)
        return std::nullopt;
    if (moltenVK.componentID != GraphicsComponentID::moltenVK || moltenVK.version != pins.moltenVKVersion ||
        moltenVK.provenance.archiveSHA256 != pins.moltenVKArchiveSHA256)
        return std::nullopt;
    if (!holdsProbe(dxvk, pins.dxvkProbe) || !holdsProbe(moltenVK, pins.moltenVKProbe)) return std::nullopt;
    // Both texts carry the version numbers in words of their own and do not read them from pins,
    // so they have to be changed along with the pinned versions.
    if (stack == GraphicsStack::dxvk)
        return std::string("DXVK 3.0.1 is incompatible with the installed MoltenVK 1.4.1. For Direct3D 10/11 games, "
                           "choose DXMT in Graphics settings.");
    return std::string("VKD3D's graphics-device component is incompatible with MoltenVK 1.4.1. Choose another Direct3D "
                       "12 route in Graphics settings; DXMT supports Direct3D 10/11 only.");
}

std::optional<std::string> installedIncompatibilityReason(GraphicsStack stack, const MoltenVKSelection& moltenVK,
                                                          const Pins& pins) {
    // Repeats the stack test of incompatibilityReason so that other stacks cost no reads of the
    // component store.
    if (stack != GraphicsStack::dxvk && stack != GraphicsStack::vkd3d) return std::nullopt;
    const GraphicsComponentStatus dxvk = GraphicsComponentStore::status(GraphicsComponentID::dxvk);
    if (!dxvk.isInstalled()) return std::nullopt;
    const GraphicsComponentStatus installedMoltenVK = GraphicsComponentStore::status(GraphicsComponentID::moltenVK);
    if (!installedMoltenVK.isInstalled()) return std::nullopt;
    // A request for another version than the installed one is not judged here; resolving the
    // session plan reports it as versionUnavailable.
    if (moltenVK.version && *moltenVK.version != installedMoltenVK.receipt()->version) return std::nullopt;
    return incompatibilityReason(stack, *dxvk.receipt(), *installedMoltenVK.receipt(), pins);
}

void validateInstalledSelection(GraphicsStack stack, const MoltenVKSelection& moltenVK, const Pins& pins) {
    if (auto reason = installedIncompatibilityReason(stack, moltenVK, pins))
        throw GraphicsStackSessionPlanError::incompatibleRenderer(*reason);
}

GraphicsStack managedDefault(GraphicsAPI api, GraphicsStack previous, const std::optional<WineRuntime>& runtime,
                             const Pins& pins) {
    // Only a previous choice of DXVK for Direct3D 10 or 11 can change. Everything else returns
    // before an engine file is read.
    if (previous != GraphicsStack::dxvk || (api != GraphicsAPI::direct3D10 && api != GraphicsAPI::direct3D11))
        return previous;
    if (!runtime || runtime->kind != WineRuntime::Kind::wine) return GraphicsStack::dxvk;
    const auto wineserver = runtime->wineserverBinary();
    if (!wineserver) return GraphicsStack::dxvk;
    try {
        // The library lies beside the bin directory: /engine/bin leads to
        // /engine/lib/wine/x86_64-unix/ntdll.so. Both files have to be on their lists for DXMT to
        // be chosen.
        const bool ntdll = member(pins.engineNTDLLSHA256,
                                  sha256::hexOfFile(runtime->binDirectory.parent_path() / "lib/wine/x86_64-unix/ntdll.so"));
        const bool server = member(pins.engineWineserverSHA256, sha256::hexOfFile(*wineserver));
        return ntdll && server ? GraphicsStack::dxmt : GraphicsStack::dxvk;
    } catch (const std::exception&) {
        // A file that is missing or cannot be hashed makes the engine an unknown one, which keeps
        // DXVK instead of failing the launch.
        return GraphicsStack::dxvk;
    }
}

} // namespace kw::GraphicsRendererCompatibility
