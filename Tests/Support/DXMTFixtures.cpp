/*
 * Puts on disk what a DXMT start reads, using short made-up text as module contents. The component
 * fixture installs through the shared helper, then asks the store for the result, so its paths
 * follow from the receipt the store returned. The loader helpers supply one marker string as
 * ntdll, through the fake runtime or inside a Debian layout.
 */
#include "Support/DXMTFixtures.hpp"

#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/GraphicsRoutingFixtures.hpp"
#include "Support/TempDir.hpp"

#include <fstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

// What the capability probe looks for in a loader that routes executables to DXMT.
constexpr char dxmtLoaderMarkers[] = "HALVORN_DXMT_DLL_PATH HALVORN_DXMT_EXES";

void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("could not write " + file.string());
}

} // namespace

// The status is checked before the receipt is dereferenced, so a failed install throws here with
// the store's reason.
DXMTComponentFixture::DXMTComponentFixture() {
    installGraphicsComponent(GraphicsComponentID::dxmt);
    const auto status = GraphicsComponentStore::status(GraphicsComponentID::dxmt);
    if (!status.isInstalled()) throw std::runtime_error("the DXMT fixture is not installed: " + status.reason());
    payload_ = {*status.receipt(), status.payload()};
}

// canonical() throws if the version folder does not exist; unixLibraries() leaves links
// unresolved, so the two can spell the same place differently.
fs::path DXMTComponentFixture::moduleRoot() const {
    return fs::canonical(payload_.payloadRoot / ("v" + payload_.receipt.version));
}

fs::path DXMTComponentFixture::unixLibraries() const {
    return payload_.payloadRoot / ("v" + payload_.receipt.version) / "x86_64-unix";
}

std::map<std::string, std::string> DXMTComponentFixture::winemetalPlacements() const {
    return {{"drive_c/windows/system32/winemetal.dll", slurp(moduleRoot() / "x86_64-windows/winemetal.dll")},
            {"drive_c/windows/syswow64/winemetal.dll", slurp(moduleRoot() / "i386-windows/winemetal.dll")}};
}

const std::vector<std::string>& isolatedDXMTBuildFiles() {
    static const std::vector<std::string> files{"x86_64-unix/winemetal.so", "x86_64-windows/d3d11.dll",
                                                "x86_64-windows/dxgi.dll", "x86_64-windows/winemetal.dll"};
    return files;
}

// Names in `missing` must match the list's strings exactly. A file already in `folder` is not
// deleted.
fs::path writeIsolatedDXMTBuild(const fs::path& folder, const std::set<std::string>& missing) {
    fs::create_directories(folder);
    for (const auto& file : isolatedDXMTBuildFiles())
        if (!missing.count(file)) writeFile(folder / file, "isolated build of " + file);
    return folder;
}

void giveDXMTLoader(const FakeWineRuntime& runtime) { runtime.setNtdll(dxmtLoaderMarkers); }

WineRuntime debianWineWithDXMTLoader(const fs::path& root) {
    const DebianWineRuntime debian(root);
    // The layout links lib/wine/x86_64-unix to Debian's folder; the probe reads a copy of our own.
    const fs::path unix = root / "lib/wine/x86_64-unix";
    // Removes the link itself, not its target; otherwise the write below would follow it into
    // Debian's own module folder.
    fs::remove(unix);
    writeFile(unix / "ntdll.so", dxmtLoaderMarkers);
    return debian.runtime();
}

} // namespace kw::test
