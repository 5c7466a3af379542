/*
 * Fakes a graphics toolkit on disk: placeholder text for the framework and Unix libraries, built
 * PE files for the Windows modules, and a property list for the version. makeDiskImage packs any
 * folder into an ISO image, so a test can wrap such a tree.
 */
#include "Support/ToolkitImage.hpp"

#include "Foundation/ShellRunner.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"

#include <plist/plist.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace kw::test {

namespace fs = std::filesystem;

void writeBinaryPropertyList(const fs::path& file, const std::string& key, const std::string& value) {
    plist_t dict = plist_new_dict();
    // The dictionary takes ownership of the values set in it, so freeing it later frees them too.
    plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
    plist_dict_set_item(dict, "CFBundleIdentifier", plist_new_string("com.example.D3DMetal"));
    char* bytes = nullptr;
    uint32_t length = 0;
    plist_to_bin(dict, &bytes, &length);
    plist_free(dict);
    fs::create_directories(file.parent_path());
    // The temporary stream is closed at the end of this statement, before the buffer it wrote from
    // is freed.
    std::ofstream(file, std::ios::binary).write(bytes, length);
    std::free(bytes);
}

void writeToolkitLibrary(const fs::path& lib, const std::optional<std::string>& version) {
    const fs::path framework = lib / "external" / "D3DMetal.framework";
    // Also makes the external folder, which the libd3dshared.dylib write below needs, since a
    // stream creates no folders.
    fs::create_directories(framework);
    std::ofstream(framework / "D3DMetal", std::ios::binary) << "D3DMetal framework binary";
    // Without a version there is no Info.plist at all, rather than one lacking the key.
    if (version) writeBinaryPropertyList(framework / "Resources" / "Info.plist", "CFBundleShortVersionString", *version);
    std::ofstream(lib / "external" / "libd3dshared.dylib", std::ios::binary) << "libd3dshared";
    for (const char* module : {"d3d10", "d3d11", "d3d12", "dxgi"}) {
        PEBuilder::x64().build().writeTo(lib / "wine" / "x86_64-windows" / (std::string(module) + ".dll"));
        fs::create_directories(lib / "wine" / "x86_64-unix");
        std::ofstream(lib / "wine" / "x86_64-unix" / (std::string(module) + ".so"), std::ios::binary) << module << " unix";
    }
}

void makeDiskImage(const fs::path& contents, const fs::path& image) {
    fs::create_directories(image.parent_path());
    // Rock Ridge (-R) and Joliet (-J) keep long and mixed-case names that plain ISO 9660 would
    // shorten.
    const ShellResult result = ShellRunner::run(
        "/usr/bin/genisoimage", {"-quiet", "-R", "-J", "-V", "Toolkit", "-o", image.string(), contents.string()},
        {.timeoutSeconds = 60});
    if (result.exitCode != 0) throw std::runtime_error("genisoimage failed: " + result.output);
}

} // namespace kw::test
