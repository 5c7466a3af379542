#pragma once

// The digests and sizes of the files this build's launcher engines are made of and overlaid with.
// The build computes them from the files it ships and serves; a build that could not leaves a
// digest empty, and an empty digest matches no file (nothing verifies, nothing is published).

#include <cstdint>
#include <string>
#include <vector>

namespace kw::LauncherEngines::buildpins {

struct FilePin {
    std::int64_t bytes = 0;
    std::string sha256;
};

extern const FilePin engineWine;        // bin/wine of the managed engine
extern const FilePin engineWineserver;  // bin/wineserver of the managed engine
extern const FilePin engineNtdll;       // lib/wine/x86_64-unix/ntdll.so of the managed engine
extern const FilePin notificationServer;     // the delivered wineserver of the notification engines
extern const FilePin firstNotificationAdvapi; // the superseded notification engine's advapi32.dll
extern const FilePin notificationAdvapi;     // the notification engine's 64-bit advapi32.dll
extern const FilePin filesystemAdvapi32;     // the filesystem engines' i386 advapi32.dll
extern const FilePin filesystemAdvapi64;     // the filesystem engines' x86_64 advapi32.dll
extern const FilePin stockAdvapi32;          // Wine's own i386 advapi32.dll, replaceable
extern const FilePin stockAdvapi64;          // Wine's own x86_64 advapi32.dll, replaceable
extern const FilePin threadContextNtdll;
extern const FilePin engineNtdllDll64;        // the engine's own x86_64 ntdll.dll
extern const FilePin engineNtdllDll32;        // the engine's own i386 ntdll.dll
extern const FilePin engineWinebus;           // the engine's own x86_64 winebus.so
extern const FilePin controllerWinebus;       // the delivered controller winebus.so
extern const FilePin controllerSDL;           // the delivered SDL2 library

// The Windows-side module folders ("x86_64-windows", "i386-windows") of the engine this build
// provisions. The engine manifests pin no row of a folder the engine does not have.
extern const std::vector<std::string> engineWindowsArchitectures;

} // namespace kw::LauncherEngines::buildpins
