/*
 * Lays out small bottles and component payloads for graphics activation tests, and describes a
 * bottle's graphics files as a map that two moments can be compared by. Synthesised bytes depend
 * only on a seed and a size, so the same fixture comes out identical on each run. The constructor
 * writes the bottle, payload() adds component files beside it with a matching receipt, and
 * snapshot() and liveState() read the bottle back from disk.
 */
#include "Support/GraphicsActivationFixtures.hpp"

#include "Foundation/SHA256.hpp"
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Support/TempDir.hpp"

#include <fstream>

namespace fs = std::filesystem;

namespace kw::test {

namespace {

void writeActivationFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Each line holds the seed and the offset it starts at, and the last is cut to fit. Seed "ab" with
// size 8 gives "ab 0", a newline, then "ab ".
std::string filler(const std::string& seed, size_t size) {
    std::string bytes;
    while (bytes.size() < size) bytes += seed + " " + std::to_string(bytes.size()) + "\n";
    bytes.resize(size);
    return bytes;
}

// A file's path is top, architecture, a slash, module and ".dll"; top therefore carries its own
// trailing slash.
struct Layout {
    std::string top;
    std::vector<std::string> architectures;
    std::vector<std::string> modules;
};

// For dxvk at version "2.0" the first path built from this is "dxvk-2.0/x64/d3d8.dll".
Layout layoutOf(GraphicsComponentID id, const std::string& version) {
    switch (id) {
    case GraphicsComponentID::dxmt:
        return {"v" + version + "/", {"x86_64-windows", "i386-windows"}, {"d3d10core", "d3d11", "dxgi", "winemetal"}};
    case GraphicsComponentID::dxvk:
        return {"dxvk-" + version + "/", {"x64", "x32"}, {"d3d8", "d3d9", "d3d10core", "d3d11", "dxgi"}};
    // This top folder is fixed text and does not follow the version passed in.
    case GraphicsComponentID::dxvkMacOS:
        return {"dxvk-macOS-async-v1.10.3-20230507-repack/", {"x64", "x32"}, {"d3d10core", "d3d11"}};
    case GraphicsComponentID::vkd3dProton:
        return {"vkd3d-proton-" + version + "/", {"x64", "x86"}, {"d3d12", "d3d12core"}};
    // Any other component gets an empty layout, so its payload lists no files and writes none.
    default:
        return {};
    }
}

} // namespace

std::optional<std::string> debianWineModule(const std::string& module) {
    const fs::path path = fs::path("/usr/lib/x86_64-linux-gnu/wine/x86_64-windows") / module;
    std::error_code ec;
    // The error code form makes a missing module or folder an ordinary "no" instead of an
    // exception.
    if (!fs::is_regular_file(path, ec)) return std::nullopt;
    return slurp(path);
}

ActivationFixture::ActivationFixture(const fs::path& rootIn, bool wineOriginals) : root(rootIn) {
    // Assigned in the body because bottle is declared before root: in the initialiser list it
    // would be built before the root member exists.
    bottle = Bottle{"fixture", root / "bottle"};
    for (const char* module : {"d3d8.dll", "d3d9.dll", "d3d10core.dll", "d3d11.dll", "d3d12.dll", "dxgi.dll"}) {
        writeActivationFile(bottle.prefix / "drive_c/windows/system32" / module,
                  (wineOriginals ? debianWineModule(module) : std::nullopt)
                      .value_or(filler(std::string("wine64 ") + module, 4096)));
        // Seed and size differ from the system32 file of the same name, so a module put in the
        // wrong folder shows up in a comparison.
        writeActivationFile(bottle.prefix / "drive_c/windows/syswow64" / module, filler(std::string("wine32 ") + module, 3000));
    }
    // This file lies outside the folders snapshot() walks, so changes to it do not appear there.
    writeActivationFile(bottle.prefix / "system.reg", "WINE REGISTRY Version 2\n");
}

VerifiedGraphicsComponentPayload ActivationFixture::payload(GraphicsComponentID id, const std::string& variant) const {
    const auto& manifest = GraphicsComponentStore::manifest(id);
    // The variant is part of both the folder name and the seed, so variants of one component sit
    // side by side with different bytes.
    const fs::path payloadRoot = root / "payloads" / (toString(id) + variant);
    GraphicsComponentReceipt receipt;
    receipt.schemaVersion = 1;
    receipt.componentID = id;
    receipt.version = manifest.version;
    receipt.installedAt = "2026-01-05T10:20:30Z";
    receipt.provenance = manifest.provenance;
    const auto layout = layoutOf(id, manifest.version);
    size_t n = 0;
    for (const auto& architecture : layout.architectures)
        for (const auto& module : layout.modules) {
            const std::string relative = layout.top + architecture + "/" + module + ".dll";
            // The counter runs on across architectures, giving every file its own size: 2000,
            // 2097, 2194 and so on, up to 2873 for the tenth dxvk file.
            const std::string bytes = filler(toString(id) + variant + " " + relative, 2000 + 97 * n++);
            const fs::path file = payloadRoot / relative;
            std::error_code ec;
            // An existing file is left alone while the receipt is always computed from the
            // original bytes. A payload file changed by a test thus stays changed, and no longer
            // matches the digest in a receipt from a later call.
            if (!fs::exists(file, ec)) writeActivationFile(file, bytes);
            receipt.files.push_back({relative, static_cast<int64_t>(bytes.size()), sha256::hex(bytes)});
        }
    return {receipt, payloadRoot};
}

std::map<std::string, std::string> ActivationFixture::snapshot() const {
    std::map<std::string, std::string> state;
    for (const char* folder : {"drive_c/windows/system32", "drive_c/windows/syswow64", ".halvorn/graphics"}) {
        const fs::path base = bottle.prefix / folder;
        std::error_code ec;
        // A folder that does not exist adds no entries, so a bottle without graphics records can
        // still be described.
        if (!fs::exists(base, ec)) continue;
        for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            const std::string relative = fs::relative(it->path(), bottle.prefix).string();
            // Links are tested first because is_regular_file() follows them, and a link to a
            // module would be recorded as a plain file. Directories get no entry, so an empty one
            // leaves no trace.
            if (it->is_symlink()) {
                state[relative] = "-> " + fs::read_symlink(it->path()).string();
            } else if (it->is_regular_file()) {
                const std::string bytes = slurp(it->path());
                state[relative] = std::to_string(bytes.size()) + " bytes, sha256 " + sha256::hex(bytes);
            }
        }
    }
    return state;
}

std::map<std::string, std::string> ActivationFixture::liveState() const {
    std::map<std::string, std::string> state;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // Everything under .halvorn/ is dropped but the two named records.
    for (const auto& [path, bytes] : snapshot())
        if (path.rfind(".halvorn/", 0) != 0 || path == ".halvorn/graphics/activation.json" ||
            path == ".halvorn/graphics/baseline.json")
            state[path] = bytes;
    return state;
}

std::string ActivationFixture::read(const std::string& relative) const { return slurp(bottle.prefix / relative); }

// Replaces the whole file, creating its folders when needed; the path is relative to the bottle's
// prefix.
void ActivationFixture::write(const std::string& relative, const std::string& bytes) const {
    writeActivationFile(bottle.prefix / relative, bytes);
}

} // namespace kw::test
