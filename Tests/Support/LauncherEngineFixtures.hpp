#pragma once

#include "LauncherEngines/ControllerRuntime.hpp"
#include "LauncherEngines/LauncherEngineCopies.hpp"
#include "LauncherEngines/LauncherThreadContextRuntime.hpp"
#include "Support/TempDir.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <string>

namespace kw::test {

// A launcher data root with a managed engine tree whose files are small and distinct, the pin
// tables of that tree, and the bytes of every delivered module (a notification wineserver and
// advapi32.dll, filesystem advapi32.dll for both architectures, a thread-context ntdll).
class LauncherEngineFixture {
public:
    explicit LauncherEngineFixture(const std::string& prefix = "lengines");

    const std::filesystem::path& root() const { return dir_.path(); }
    const TempDir& dir() const { return dir_; }
    const LauncherWorkspace& workspace() const { return *workspace_; }

    // A managed engine tree at `folder` (bin/wine, bin/wineserver, ntdll.so, both ntdll.dll and
    // advapi32.dll, share/).
    static void writeEngine(const std::filesystem::path& folder);
    // The managed engine at Runtime/HalvornRuntime-2.0.
    std::filesystem::path writeManagedEngine() const;

    static std::map<std::string, std::string> delivered(); // bundle-relative name -> bytes
    static const std::string& stockAdvapi64();
    static const std::string& stockAdvapi32();

    LauncherComponentBundles::Tables tables() const;
    LauncherFileSecurity::ComponentPins componentPins() const;
    LauncherThreadContextRuntime::Manifest threadContextManifest() const;
    ControllerRuntime::Manifest controllerManifest() const;
    // The engine files the controller build is pinned against (engine-relative path -> bytes).
    static std::map<std::string, std::string> controllerABIFiles();
    // Copies with the fixture's tables; `origin` empty: the delivery client's default.
    LauncherEngineCopies copies(const std::string& origin = {}, DownloadTransport transport = {}) const;

    // Places a bundle folder as the delivery client publishes it (so no download is needed).
    void publishBundle(const std::string& folder) const;

    LauncherWorkspace::Pins runtimePins;
    LauncherWorkspace::Pins notificationPins;
    LauncherWorkspace::Pins filesystemPins;

private:
    TempDir dir_;
    std::unique_ptr<LauncherWorkspace> workspace_;
};

std::string sha(const std::string& bytes);

} // namespace kw::test
