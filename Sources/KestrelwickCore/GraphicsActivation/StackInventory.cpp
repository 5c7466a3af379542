// Which DLLs each native stack places, where each comes from in its verified payload, and the
// check of every source file against the component receipt before anything is copied.

#include "GraphicsActivation/GraphicsActivationSupport.hpp"

#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include <exception>
#include <set>
#include <utility>

namespace fs = std::filesystem;

namespace kw::GraphicsStackActivator {

using namespace detail;

namespace {

// Turns a chosen stack and its payloads into records of which file goes where, with size and
// digest. Control enters at desiredFiles, which picks the payloads, checks each against its pinned
// manifest and hands folder and module names to build; build pairs sources with destinations,
// checks and hashes them, and returns the records. Separately, activeFileComponents states the
// same destinations and their owning components without needing a payload, and receipt validation
// compares against it. The module lists in those two functions must therefore change together, or
// newly built receipts would fail validation.
struct ArchitectureFolder {
    const char* architecture;
    const char* windowsFolder;
};

// The source of one file, checked before its digest is taken: listed in the receipt, present
// and a regular file inside the payload.
const GraphicsComponentFileRecord& checkedSource(const VerifiedGraphicsComponentPayload& payload,
                                                 const std::string& sourceRelativePath) {
    const std::string component = toString(payload.receipt.componentID);
    // The path is tested before it is joined to the payload root, so an unacceptable one never
    // reaches the file system.
    if (!GraphicsComponentStore::isSafeArchiveEntry(sourceRelativePath))
        throw GraphicsStackActivatorError::missingSourceFile(component, sourceRelativePath);
    // Points into the payload's own receipt, and the function returns a reference to that element,
    // so the payload must outlive the result.
    const GraphicsComponentFileRecord* record = nullptr;
    for (const auto& file : payload.receipt.files)
        if (file.relativePath == sourceRelativePath) {
            record = &file;
            break;
        }
    if (!record) throw GraphicsStackActivatorError::missingSourceFile(component, sourceRelativePath);
    const fs::path source = payload.payloadRoot / sourceRelativePath;
    if (!itemExists(source)) throw GraphicsStackActivatorError::missingSourceFile(component, sourceRelativePath);
    validateRegularFile(source, payload.payloadRoot);
    return *record;
}

// The file's record once its digest and size match the receipt.
GraphicsStackActivationFile verifiedFile(const VerifiedGraphicsComponentPayload& payload,
                                         const GraphicsComponentFileRecord& record,
                                         const std::string& destinationRelativePath, const std::string& digest) {
    // The digest is passed in, not computed here, so that build can hash many files in one call
    // while activationFile hashes just one.
    if (digest != record.sha256)
        throw GraphicsStackActivatorError::sourceHashMismatch(record.relativePath, record.sha256, digest);
    if (fileSize(payload.payloadRoot / record.relativePath) != record.byteCount)
        throw GraphicsStackActivatorError::invalidPayload(toString(payload.receipt.componentID),
                                                          "byte count changed for " + record.relativePath);
    return GraphicsStackActivationFile{destinationRelativePath, payload.receipt.componentID, payload.receipt.version,
                                       record.relativePath, record.byteCount, digest};
}

// Every source is checked first, then all are hashed at once; the errors are those of a walk
// file by file (a source failing its check is reported after the digests of those before it).
std::vector<GraphicsStackActivationFile> build(const VerifiedGraphicsComponentPayload& payload,
                                               const std::string& folderPrefix,
                                               std::initializer_list<ArchitectureFolder> pairs,
                                               const std::vector<std::string>& modules) {
    // This list and sources grow together, which lets digests[i] be matched with checked[i] later.
    // The record pointers refer to the payload's receipt and stay valid because the payload is not
    // changed here.
    std::vector<std::pair<const GraphicsComponentFileRecord*, std::string>> checked; // record, destination
    std::vector<fs::path> sources;
    std::exception_ptr failure;
    for (const auto& pair : pairs)
        for (const auto& module : modules) {
            // This break leaves only the inner loop. The outer loop goes on to the next folder
            // pair, where the same test stops it at the first module, so nothing is checked after
            // a failure.
            if (failure) break;
            try {
                // With the DXVK macOS prefix, the pair x32/syswow64 and the module d3d11.dll, the
                // source is dxvk-macOS-async-v1.10.3-20230507-repack/x32/d3d11.dll and the
                // destination is drive_c/windows/syswow64/d3d11.dll.
                const auto& record = checkedSource(payload, folderPrefix + pair.architecture + "/" + module);
                checked.emplace_back(&record, std::string("drive_c/windows/") + pair.windowsFolder + "/" + module);
                sources.push_back(payload.payloadRoot / record.relativePath);
            } catch (...) {
                failure = std::current_exception();
            }
        }
    const auto digests = fileSHA256s(sources);
    std::vector<GraphicsStackActivationFile> files;
    for (size_t i = 0; i < checked.size(); ++i)
        files.push_back(verifiedFile(payload, *checked[i].first, checked[i].second, digests[i]));
    // Reached only when every earlier file matched its record, since verifiedFile throws on a
    // mismatch. A partial list is never returned.
    if (failure) std::rethrow_exception(failure);
    return files;
}

// The returned reference points into the caller's optional, which must stay alive and filled while
// it is used. The name serves only the error message.
const VerifiedGraphicsComponentPayload& require(const std::optional<VerifiedGraphicsComponentPayload>& payload,
                                                const char* name) {
    if (!payload) throw GraphicsStackActivatorError::missingPayload(name);
    return *payload;
}

} // namespace

// Ties a payload to the manifest pinned for the expected component, by schema, identity, version
// and provenance. It reads no payload files; their bytes are checked later, when the records are
// built.
void validatePayload(const VerifiedGraphicsComponentPayload& payload, GraphicsComponentID expected) {
    const auto& manifest = GraphicsComponentStore::manifest(expected);
    const auto& receipt = payload.receipt;
    if (receipt.schemaVersion != 1 || receipt.componentID != expected || receipt.version != manifest.version ||
        !(receipt.provenance == manifest.provenance) || receipt.files.empty())
        throw GraphicsStackActivatorError::invalidPayload(
            toString(expected), "receipt identity, version, or provenance does not match the pinned manifest");
    // Source lookup takes the first record with a matching path, so a second record for that path,
    // perhaps with another digest, would be silently ignored if duplicates were let through.
    std::set<std::string> seen;
    for (const auto& file : receipt.files)
        if (!seen.insert(file.relativePath).second)
            throw GraphicsStackActivatorError::invalidPayload(toString(expected), "receipt has duplicate paths");
}

// The single-file counterpart of build, with the same source checks and the same digest and size
// comparison. It does not call validatePayload, so matching the payload to its manifest is up to
// the caller.
GraphicsStackActivationFile activationFile(const VerifiedGraphicsComponentPayload& payload,
                                           const std::string& sourceRelativePath,
                                           const std::string& destinationRelativePath) {
    const auto& record = checkedSource(payload, sourceRelativePath);
    return verifiedFile(payload, record, destinationRelativePath, fileSHA256(payload.payloadRoot / sourceRelativePath));
}

// Yields eight records, four modules for each of two architectures. The i386 files go to syswow64
// because 64-bit Windows keeps its 32-bit DLLs there and its 64-bit ones in system32.
std::vector<GraphicsStackActivationFile> dxmtFiles(const VerifiedGraphicsComponentPayload& payload) {
    return build(payload, "v" + payload.receipt.version + "/",
                 {{"x86_64-windows", "system32"}, {"i386-windows", "syswow64"}},
                 {"d3d10core.dll", "d3d11.dll", "dxgi.dll", "winemetal.dll"});
}

// The top folder is a fixed string here, while the other stacks derive theirs from the receipt
// version. A payload with a differently named top folder needs this string changed too, or its
// sources will be reported missing.
std::vector<GraphicsStackActivationFile> dxvkMacOSFiles(const VerifiedGraphicsComponentPayload& payload) {
    return build(payload, "dxvk-macOS-async-v1.10.3-20230507-repack/", {{"x64", "system32"}, {"x32", "syswow64"}},
                 {"d3d10core.dll", "d3d11.dll"});
}

// The module names are a parameter because the dxvk stack takes five DLLs from this payload, while
// the vkd3d stack takes only dxgi.dll.
std::vector<GraphicsStackActivationFile> dxvkFiles(const VerifiedGraphicsComponentPayload& payload,
                                                   const std::vector<std::string>& names) {
    return build(payload, "dxvk-" + payload.receipt.version + "/", {{"x64", "system32"}, {"x32", "syswow64"}}, names);
}

// The 32-bit folder is called x86 in this payload, not x32 as in the DXVK ones.
std::vector<GraphicsStackActivationFile> vkd3dFiles(const VerifiedGraphicsComponentPayload& payload,
                                                    const std::vector<std::string>& names) {
    return build(payload, "vkd3d-proton-" + payload.receipt.version + "/", {{"x64", "system32"}, {"x86", "syswow64"}},
                 names);
}

std::vector<GraphicsStackActivationFile> desiredFiles(GraphicsStack stack,
                                                      const std::optional<VerifiedGraphicsComponentPayload>& dxmt,
                                                      const std::optional<VerifiedGraphicsComponentPayload>& dxvk,
                                                      const std::optional<VerifiedGraphicsComponentPayload>& dxvkMacOS,
                                                      const std::optional<VerifiedGraphicsComponentPayload>& vkd3dProton) {
    switch (stack) {
    case GraphicsStack::dxmt: {
        const auto& payload = require(dxmt, "DXMT");
        validatePayload(payload, GraphicsComponentID::dxmt);
        return dxmtFiles(payload);
    }
    case GraphicsStack::dxvk: {
        const auto& payload = require(dxvk, "DXVK");
        validatePayload(payload, GraphicsComponentID::dxvk);
        return dxvkFiles(payload, {"d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "dxgi.dll"});
    }
    case GraphicsStack::dxvkMacOS: {
        const auto& payload = require(dxvkMacOS, "DXVK macOS");
        validatePayload(payload, GraphicsComponentID::dxvkMacOS);
        return dxvkMacOSFiles(payload);
    }
    case GraphicsStack::vkd3d: {
        // All three payloads must be present and match their manifests before any file is hashed,
        // so a missing one is reported without reading the others.
        const auto& d = require(dxvk, "DXVK (DXGI)");
        const auto& v = require(vkd3dProton, "VKD3D-Proton");
        const auto& m = require(dxvkMacOS, "DXVK macOS (D3D10/11 launcher route)");
        validatePayload(d, GraphicsComponentID::dxvk);
        validatePayload(m, GraphicsComponentID::dxvkMacOS);
        validatePayload(v, GraphicsComponentID::vkd3dProton);
        // DXGI comes from DXVK, while d3d10core and d3d11 come from DXVK macOS, so no destination
        // is claimed twice. The result has 2 + 4 + 4 = 10 records, matching the five modules in
        // two folders listed by activeFileComponents.
        auto files = dxvkFiles(d, {"dxgi.dll"});
        for (auto& f : dxvkMacOSFiles(m)) files.push_back(std::move(f));
        for (auto& f : vkd3dFiles(v, {"d3d12.dll", "d3d12core.dll"})) files.push_back(std::move(f));
        return files;
    }
    default:
        throw GraphicsStackActivatorError::unsupportedStack(toString(stack));
    }
}

std::map<std::string, GraphicsComponentID> activeFileComponents(GraphicsStack stack) {
    std::vector<std::pair<const char*, GraphicsComponentID>> modules;
    using C = GraphicsComponentID;
    switch (stack) {
    case GraphicsStack::dxmt:
        modules = {{"d3d10core", C::dxmt}, {"d3d11", C::dxmt}, {"dxgi", C::dxmt}, {"winemetal", C::dxmt}};
        break;
    case GraphicsStack::dxvk:
        modules = {{"d3d8", C::dxvk}, {"d3d9", C::dxvk}, {"d3d10core", C::dxvk}, {"d3d11", C::dxvk}, {"dxgi", C::dxvk}};
        break;
    case GraphicsStack::dxvkMacOS:
        modules = {{"d3d10core", C::dxvkMacOS}, {"d3d11", C::dxvkMacOS}};
        break;
    case GraphicsStack::vkd3d:
        modules = {{"d3d10core", C::dxvkMacOS}, {"d3d11", C::dxvkMacOS}, {"dxgi", C::dxvk},
                   {"d3d12", C::vkd3dProton},   {"d3d12core", C::vkd3dProton}};
        break;
    // A stack without native DLLs gives an empty map here, whereas desiredFiles throws for it.
    default:
        break;
    }
    std::map<std::string, GraphicsComponentID> map;
    // The keys must be spelled exactly like the destinations made in build, because receipts are
    // compared with them as plain strings.
    for (const char* folder : {"system32", "syswow64"})
        for (const auto& [module, component] : modules)
            map[std::string("drive_c/windows/") + folder + "/" + module + ".dll"] = component;
    return map;
}

} // namespace kw::GraphicsStackActivator
