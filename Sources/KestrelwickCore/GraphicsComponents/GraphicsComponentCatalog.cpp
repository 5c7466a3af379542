/*
 * Supplies the pinned release that install() works from for a given component. pinnedTable()
 * builds one row per component, manifests() hands out that table or the one set through
 * replaceManifests(), and manifest() searches whichever is current. Rows are passed on by
 * reference, not copied, and install() keeps its row for the whole call, so the table must not be
 * replaced while a caller still uses a row from it.
 */
#include "GraphicsComponents/GraphicsComponentStore.hpp"

namespace kw::GraphicsComponentStore {

namespace {

// The digests and sizes below must be those of the published archives, sources, engine
// files and recipe. Until a row's pins are recorded from its release, its digests are
// placeholders: installation verifies every download against them, so a placeholder makes
// the download fail verification instead of admitting an unpinned archive.
constexpr const char* dxmtCommit = "6897c0931f4e2b8d5a7c3e9f0b1d2c4a6e8f0a1b";

// Each row is built in its own block, so helper names such as version, repository and top can be
// reused without one row picking up another's value. The rows follow the order of the enum, but
// lookups go by id and do not depend on it.
std::vector<GraphicsComponentManifest> pinnedTable() {
    std::vector<GraphicsComponentManifest> table;

    {
        // The part 6897c093 is the first eight digits of dxmtCommit, written by hand here and
        // again in the archive file name below. Moving to another commit means changing all three,
        // while sourceArchive follows the constant by itself.
        const std::string version = "main-6897c093-wine11-cp28";
        const std::string repository = "https://github.com/3Shain/dxmt";
        const std::string sourceArchive = repository + "/archive/" + dxmtCommit + ".tar.gz";
        // Filled by position: after the runtime identifier come the digests of wine, wineserver,
        // ntdll and the build recipe. All four are plain strings, so two swapped lines would still
        // compile.
        GraphicsComponentSourceBuildProvenance sourceBuild{
            dxmtCommit,
            sourceArchive,
            "4f1c9a7e2b3d5c6e8a0b1d2f3e4c5a6b7d8e9f0a1b2c3d4e5f6a7b8c9d0e1f2a",
            2'471'936,
            "halvorn-wine11-msync-11.0-cp28",
            "a3b5c7d9e1f2031425364758697a8b9cadbecfd0e1f2a3b4c5d6e7f8091a2b3c",
            "b4c6d8e0f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c",
            "c5d7e9f1a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d",
            "d6e8f0a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e",
        };
        const std::string top = "v" + version + "/";
        // The release address of this row is the source archive, which install() does not
        // download. Because sourceBuild is set, it asks the delivery client for dxmt/, the version
        // and the archive file name, and it throws missingPin if the byte count is absent.
        table.push_back(GraphicsComponentManifest{
            GraphicsComponentID::dxmt,
            "DXMT",
            version,
            "dxmt-main-6897c093-wine11-cp28-source-build.tar.gz",
            GraphicsComponentArchiveFormat::tarGzip,
            GraphicsComponentProvenance{repository, sourceArchive, version,
                                        "e7f9a1b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f",
                                        8'912'384, sourceBuild},
            {top + "i386-windows/d3d10core.dll", top + "i386-windows/d3d11.dll", top + "i386-windows/dxgi.dll",
             top + "i386-windows/winemetal.dll", top + "licenses/COPYING.LIB", top + "licenses/LICENSE",
             top + "x86_64-unix/winemetal.so", top + "x86_64-windows/d3d10core.dll", top + "x86_64-windows/d3d11.dll",
             top + "x86_64-windows/dxgi.dll", top + "x86_64-windows/winemetal.dll"},
        });
    }
    {
        const std::string repository = "https://github.com/doitsujin/dxvk";
        // With no sourceBuild, install() fetches the release address directly. The byte count may
        // stay empty on such a row, since install() reads it only on the source-build path.
        table.push_back(GraphicsComponentManifest{
            GraphicsComponentID::dxvk,
            "DXVK",
            "3.0.1",
            "dxvk-3.0.1.tar.gz",
            GraphicsComponentArchiveFormat::tarGzip,
            GraphicsComponentProvenance{repository, repository + "/releases/download/v3.0.1/dxvk-3.0.1.tar.gz", "3.0.1",
                                        "0f2e4d6c8b0a19283746556473829100aabbccddeeff00112233445566778899",
                                        std::nullopt, std::nullopt},
            {"dxvk-3.0.1/x32/d3d11.dll", "dxvk-3.0.1/x32/dxgi.dll", "dxvk-3.0.1/x64/d3d11.dll",
             "dxvk-3.0.1/x64/dxgi.dll"},
        });
    }
    {
        const std::string version = "1.10.3-20230507-repack";
        const std::string repository = "https://github.com/Gcenx/DXVK-macOS";
        // The archive is unpacked without stripping its top folder, so required paths must begin
        // with it. The 64-bit d3d11.dll, for example, is expected at
        // dxvk-macOS-async-v1.10.3-20230507-repack/x64/d3d11.dll below the payload folder.
        const std::string top = "dxvk-macOS-async-v1.10.3-20230507-repack/";
        table.push_back(GraphicsComponentManifest{
            GraphicsComponentID::dxvkMacOS,
            "DXVK macOS",
            version,
            "dxvk-macOS-async-v1.10.3-20230507-repack.tar.gz",
            GraphicsComponentArchiveFormat::tarGzip,
            GraphicsComponentProvenance{
                repository,
                repository + "/releases/download/v1.10.3-20230507-repack/dxvk-macOS-async-v1.10.3-20230507-repack.tar.gz",
                version, "1a3c5e7092b4d6f81a3c5e7092b4d6f81a3c5e7092b4d6f81a3c5e7092b4d6f8", 9'436'672, std::nullopt},
            {top + "x32/d3d10core.dll", top + "x32/d3d11.dll", top + "x64/d3d10core.dll", top + "x64/d3d11.dll"},
        });
    }
    {
        const std::string repository = "https://github.com/HansKristian-Work/vkd3d-proton";
        // The format is stated separately from the file name and is what install() passes to the
        // archive check and to tar, so the two have to be changed together.
        table.push_back(GraphicsComponentManifest{
            GraphicsComponentID::vkd3dProton,
            "VKD3D-Proton",
            "3.0.1",
            "vkd3d-proton-3.0.1.tar.zst",
            GraphicsComponentArchiveFormat::tarZstandard,
            GraphicsComponentProvenance{repository,
                                        repository + "/releases/download/v3.0.1/vkd3d-proton-3.0.1.tar.zst", "3.0.1",
                                        "2b4d6f81a3c5e7092b4d6f81a3c5e7092b4d6f81a3c5e7092b4d6f81a3c5e709",
                                        std::nullopt, std::nullopt},
            {"vkd3d-proton-3.0.1/x86/d3d12.dll", "vkd3d-proton-3.0.1/x86/d3d12core.dll",
             "vkd3d-proton-3.0.1/x64/d3d12.dll", "vkd3d-proton-3.0.1/x64/d3d12core.dll"},
        });
    }
    {
        const std::string repository = "https://github.com/KhronosGroup/MoltenVK";
        // Neither the file name nor the paths inside carry the version, so a new release changes
        // only the address, both version fields and the digest. The digest also makes install()
        // discard a cached archive of the earlier release.
        table.push_back(GraphicsComponentManifest{
            GraphicsComponentID::moltenVK,
            "MoltenVK",
            "1.4.1",
            "MoltenVK-macos.tar",
            GraphicsComponentArchiveFormat::tar,
            GraphicsComponentProvenance{repository, repository + "/releases/download/v1.4.1/MoltenVK-macos.tar", "1.4.1",
                                        "3c5e7092b4d6f81a3c5e7092b4d6f81a3c5e7092b4d6f81a3c5e7092b4d6f81a",
                                        std::nullopt, std::nullopt},
            {"MoltenVK/LICENSE", "MoltenVK/MoltenVK/dynamic/dylib/macOS/libMoltenVK.dylib",
             "MoltenVK/MoltenVK/dynamic/MoltenVK.xcframework/macos-arm64_x86_64/MoltenVK.framework/Versions/A/MoltenVK"},
        });
    }
    return table;
}

} // namespace

namespace {

// A replacement table for tests, which install fixture archives with their own digests since the
// real payloads cannot be fetched there. Set before any install or status runs, never during.
std::optional<std::vector<GraphicsComponentManifest>>& replacementTable() {
    static std::optional<std::vector<GraphicsComponentManifest>> table;
    return table;
}

} // namespace

const std::vector<GraphicsComponentManifest>& manifests() {
    // Checked on every call, so a replacement takes effect even after the pinned table has been
    // built. A replacement that is an empty list still counts as one, and every lookup in it then
    // fails.
    if (const auto& replacement = replacementTable()) return *replacement;
    // Built once, thread-safely, then only read.
    static const std::vector<GraphicsComponentManifest> table = pinnedTable();
    return table;
}

// Passing nullopt brings the pinned table back. The assignment destroys the rows of an earlier
// replacement, and with them whatever references manifest() gave out.
void replaceManifests(std::optional<std::vector<GraphicsComponentManifest>> table) {
    replacementTable() = std::move(table);
}

// If a table holds the same id twice, the first row wins.
const GraphicsComponentManifest& manifest(GraphicsComponentID id) {
    for (const auto& row : manifests()) {
        if (row.id == id) return row;
    }
    throw GraphicsComponentStoreError::invalidManifest(toString(id)); // a replaced table that lost a row
}

} // namespace kw::GraphicsComponentStore
