#include "Support/LauncherEngineFixtures.hpp"

#include "Foundation/SHA256.hpp"

#include <sys/stat.h>

namespace kw::test {

namespace fs = std::filesystem;

namespace {

// Both written by writeEngine() and hashed into runtimePins, so the stock engine matches its pins.
const std::string wineScript = "#!/bin/sh\necho wine-11.0 fixture\n";
const std::string wineserverScript = "#!/bin/sh\necho wineserver fixture\n";
const std::string ntdll = "ntdll base build";

// Creates missing parent folders and replaces an existing file. The explicit chmod gives the exact
// mode whatever the umask is.
void writeEngineFile(const fs::path& file, const std::string& bytes, mode_t mode = 0644) {
    fs::create_directories(file.parent_path());
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    ::chmod(file.c_str(), mode);
}

} // namespace

std::string sha(const std::string& bytes) { return sha256::hex(bytes); }

// A static inside the function is built on first use, so callers do not depend on the
// initialization order of other source files.
const std::string& LauncherEngineFixture::stockAdvapi64() {
    static const std::string bytes = "advapi32 x86_64 stock";
    return bytes;
}
const std::string& LauncherEngineFixture::stockAdvapi32() {
    static const std::string bytes = "advapi32 i386 stock";
    return bytes;
}

// The replacement contents. The first five entries are keyed by payload name within a bundle, as
// tables() looks them up; the last two are keyed by path within the engine and serve
// controllerManifest(). Each call returns a new map, and a misspelt key used with [] would give an
// empty string, not an error.
std::map<std::string, std::string> LauncherEngineFixture::delivered() {
    return {{"wineserver", "#!/bin/sh\necho notification wineserver\n"},
            {"advapi32.dll", "advapi32 x86_64 notification"},
            {"i386-windows/advapi32.dll", "advapi32 i386 filesystem"},
            {"x86_64-windows/advapi32.dll", "advapi32 x86_64 filesystem"},
            {"x86_64-unix/ntdll.so", "ntdll thread context"},
            {"lib/wine/x86_64-unix/winebus.so", "winebus controller build"},
            {"lib/external/libSDL2-2.0.0.dylib", "SDL2 library"}};
}

// The workspace receives the pins in its configuration, so they are all filled in before it is
// made.
LauncherEngineFixture::LauncherEngineFixture(const std::string& prefix) : dir_(prefix) {
    runtimePins = {{"bin/wine", sha(wineScript)},
                   {"bin/wineserver", sha(wineserverScript)},
                   {"lib/wine/x86_64-unix/ntdll.so", sha(ntdll)}};
    // Begins as a copy of the stock pins, then swaps the wineserver hash and adds the 64-bit
    // advapi32.dll; wine and ntdll.so keep their stock hashes.
    notificationPins = runtimePins;
    notificationPins["bin/wineserver"] = sha(delivered()["wineserver"]);
    notificationPins["lib/wine/x86_64-windows/advapi32.dll"] = sha(delivered()["advapi32.dll"]);
    filesystemPins = {{"lib/wine/i386-windows/advapi32.dll", sha(delivered()["i386-windows/advapi32.dll"])},
                      {"lib/wine/x86_64-windows/advapi32.dll", sha(delivered()["x86_64-windows/advapi32.dll"])}};
    workspace_ = std::make_unique<LauncherWorkspace>(
        LauncherWorkspace::Configuration{root(), runtimePins, notificationPins, filesystemPins, nullptr, {}});
    workspace_->initialize();
}

void LauncherEngineFixture::writeEngine(const fs::path& folder) {
    writeEngineFile(folder / "bin/wine", wineScript, 0755);
    writeEngineFile(folder / "bin/wineserver", wineserverScript, 0755);
    writeEngineFile(folder / "lib/wine/x86_64-unix/ntdll.so", ntdll);
    writeEngineFile(folder / "lib/wine/x86_64-windows/advapi32.dll", stockAdvapi64());
    writeEngineFile(folder / "lib/wine/i386-windows/advapi32.dll", stockAdvapi32());
    writeEngineFile(folder / "lib/wine/x86_64-windows/ntdll.dll", "ntdll.dll x86_64");
    writeEngineFile(folder / "lib/wine/i386-windows/ntdll.dll", "ntdll.dll i386");
    for (const auto& [path, bytes] : controllerABIFiles()) writeEngineFile(folder / path, bytes);
    fs::create_directories(folder / "share/wine");
}

fs::path LauncherEngineFixture::writeManagedEngine() const {
    const fs::path folder = root() / "Runtime/HalvornRuntime-2.0";
    writeEngine(folder);
    return folder;
}

// The bundle folder is the first part of each path, and the name is the rest, which also finds the
// content. Size and hash come from that content, so they cannot drift from what publishBundle()
// writes.
LauncherComponentBundles::Tables LauncherEngineFixture::tables() const {
    auto pin = [](const std::string& path, const std::string& name, bool executable) {
        const std::string bytes = delivered()[name];
        return LauncherComponentDelivery::Payload{path, name, static_cast<int64_t>(bytes.size()), sha(bytes),
                                                  executable};
    };
    LauncherComponentBundles::Tables t;
    t.notifications = {pin("launcher-notifications-2/wineserver", "wineserver", true),
                       pin("launcher-notifications-2/advapi32.dll", "advapi32.dll", false)};
    t.filesystem = {pin("launcher-filesystem-1/i386-windows/advapi32.dll", "i386-windows/advapi32.dll", false),
                    pin("launcher-filesystem-1/x86_64-windows/advapi32.dll", "x86_64-windows/advapi32.dll", false)};
    t.threadContext = {pin("launcher-thread-context-1/x86_64-unix/ntdll.so", "x86_64-unix/ntdll.so", true)};
    return t;
}

LauncherThreadContextRuntime::Manifest LauncherEngineFixture::threadContextManifest() const {
    // Stock files that runtimePins does not cover. The two ntdll.dll strings repeat those in
    // writeEngine() and have to stay equal to them.
    const LauncherThreadContextRuntime::Pins own = {
        {"lib/wine/x86_64-windows/ntdll.dll", sha("ntdll.dll x86_64")},
        {"lib/wine/i386-windows/ntdll.dll", sha("ntdll.dll i386")},
        {"lib/wine/x86_64-windows/advapi32.dll", sha(stockAdvapi64())},
        {"lib/wine/i386-windows/advapi32.dll", sha(stockAdvapi32())}};
    // Hides the stock constant of the same name: the size and hash passed below are those of the
    // delivered library.
    const std::string ntdll = delivered()["x86_64-unix/ntdll.so"];
    return LauncherThreadContextRuntime::makeManifest(runtimePins, own, notificationPins, filesystemPins, sha(ntdll),
                                                      static_cast<std::int64_t>(ntdll.size()));
}

// Shared by writeEngine() and controllerManifest(), so a file added here is both written and
// pinned.
std::map<std::string, std::string> LauncherEngineFixture::controllerABIFiles() {
    return {{"lib/wine/x86_64-unix/winebus.so", "winebus stock"},
            {"lib/wine/x86_64-windows/winebus.sys", "winebus.sys x86_64"},
            {"lib/wine/i386-windows/winebus.sys", "winebus.sys i386"},
            {"lib/wine/x86_64-windows/xinput1_3.dll", "xinput x86_64"}};
}

ControllerRuntime::Manifest LauncherEngineFixture::controllerManifest() const {
    ControllerRuntime::Pins abi;
    for (const auto& [path, bytes] : controllerABIFiles()) abi[path] = sha(bytes);
    // Kept in a local because the two references below point into the map; taken from a temporary
    // they would dangle.
    auto d = delivered();
    const std::string& winebus = d["lib/wine/x86_64-unix/winebus.so"];
    const std::string& sdl = d["lib/external/libSDL2-2.0.0.dylib"];
    return ControllerRuntime::makeManifest(static_cast<std::int64_t>(winebus.size()), sha(winebus),
                                           static_cast<std::int64_t>(sdl.size()), sha(sdl), abi,
                                           threadContextManifest());
}

// The filesystem builds come first, then the stock hashes. The 64-bit list also holds the
// notification build, since that bundle replaces only the 64-bit advapi32.dll.
LauncherFileSecurity::ComponentPins LauncherEngineFixture::componentPins() const {
    return {sha(delivered()["i386-windows/advapi32.dll"]), sha(delivered()["x86_64-windows/advapi32.dll"]),
            {sha(stockAdvapi32())}, {sha(stockAdvapi64()), sha(delivered()["advapi32.dll"])}};
}

// An empty origin leaves the delivery settings at their defaults and the transport unused.
LauncherEngineCopies LauncherEngineFixture::copies(const std::string& origin, DownloadTransport transport) const {
    LauncherEngineCopies::Configuration configuration;
    if (!origin.empty()) {
        configuration.delivery.origin = origin;
        configuration.delivery.configuration = std::move(transport);
    }
    configuration.bundles = tables();
    configuration.componentPins = componentPins();
    return LauncherEngineCopies(*workspace_, std::move(configuration));
}

// Writes the bundle's files under Runtime as a finished delivery would leave them, with the
// execute bit where the payload asks for it. A folder name that is neither of the two compared
// selects the thread context payloads.
void LauncherEngineFixture::publishBundle(const std::string& folder) const {
    const auto t = tables();
    const auto& payloads = folder == LauncherComponentBundles::notificationsFolder ? t.notifications
                           : folder == LauncherComponentBundles::filesystemFolder  ? t.filesystem
                                                                                   : t.threadContext;
    for (const auto& payload : payloads)
        writeEngineFile(root() / "Runtime" / folder / payload.name, delivered()[payload.name],
                  payload.executable ? 0755 : 0644);
}

} // namespace kw::test
