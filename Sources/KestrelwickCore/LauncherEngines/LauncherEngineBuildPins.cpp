#include "LauncherEngines/LauncherEngineBuildPins.hpp"

// The build passes KW_PIN_<NAME>_BYTES and KW_PIN_<NAME>_SHA256 for each file it could measure.
#define KW_FILE_PIN(name) FilePin{KW_PIN_BYTES(name), KW_PIN_SHA(name)}
#define KW_PIN_BYTES(name) KW_PIN_##name##_BYTES
#define KW_PIN_SHA(name) KW_PIN_##name##_SHA256

#ifndef KW_PIN_ENGINE_WINE_BYTES
#define KW_PIN_ENGINE_WINE_BYTES 0
#define KW_PIN_ENGINE_WINE_SHA256 ""
#endif
#ifndef KW_PIN_ENGINE_WINESERVER_BYTES
#define KW_PIN_ENGINE_WINESERVER_BYTES 0
#define KW_PIN_ENGINE_WINESERVER_SHA256 ""
#endif
#ifndef KW_PIN_ENGINE_NTDLL_BYTES
#define KW_PIN_ENGINE_NTDLL_BYTES 0
#define KW_PIN_ENGINE_NTDLL_SHA256 ""
#endif
#ifndef KW_PIN_WINESERVER_BYTES
#define KW_PIN_WINESERVER_BYTES 0
#define KW_PIN_WINESERVER_SHA256 ""
#endif
#ifndef KW_PIN_ADVAPI64_BYTES
#define KW_PIN_ADVAPI64_BYTES 0
#define KW_PIN_ADVAPI64_SHA256 ""
#endif
#ifndef KW_PIN_NTDLL_BYTES
#define KW_PIN_NTDLL_BYTES 0
#define KW_PIN_NTDLL_SHA256 ""
#endif

#ifndef KW_PIN_NTDLL_DLL64_BYTES
#define KW_PIN_NTDLL_DLL64_BYTES 0
#define KW_PIN_NTDLL_DLL64_SHA256 ""
#endif

#ifndef KW_PIN_ADVAPI32_BYTES
#define KW_PIN_ADVAPI32_BYTES 0
#define KW_PIN_ADVAPI32_SHA256 ""
#endif
#ifndef KW_PIN_NTDLL_DLL32_BYTES
#define KW_PIN_NTDLL_DLL32_BYTES 0
#define KW_PIN_NTDLL_DLL32_SHA256 ""
#endif

// Set where the engine this build provisions has its i386 half.
#ifndef KW_ENGINE_HAS_I386
#define KW_ENGINE_HAS_I386 0
#endif

#ifndef KW_PIN_WINEBUS_BYTES
#define KW_PIN_WINEBUS_BYTES 0
#define KW_PIN_WINEBUS_SHA256 ""
#endif
#ifndef KW_PIN_SDL_BYTES
#define KW_PIN_SDL_BYTES 0
#define KW_PIN_SDL_SHA256 ""
#endif

namespace kw::LauncherEngines::buildpins {

// Debian's Wine stands in for the delivered modules: its wineserver for the notification server,
// its advapi32.dll of each architecture for the replacements of that architecture and its Unix
// ntdll for the thread-context one. The i386 rows are those of libwine:i386 of the same version
// (cmake/LauncherEnginePins.cmake), recorded where the package is not installed.
const FilePin engineWine = KW_FILE_PIN(ENGINE_WINE);
const FilePin engineWineserver = KW_FILE_PIN(ENGINE_WINESERVER);
const FilePin engineNtdll = KW_FILE_PIN(ENGINE_NTDLL);
const FilePin notificationServer = KW_FILE_PIN(WINESERVER);
const FilePin firstNotificationAdvapi = KW_FILE_PIN(ADVAPI64);
const FilePin notificationAdvapi = KW_FILE_PIN(ADVAPI64);
const FilePin filesystemAdvapi32 = KW_FILE_PIN(ADVAPI32);
const FilePin filesystemAdvapi64 = KW_FILE_PIN(ADVAPI64);
const FilePin stockAdvapi32 = KW_FILE_PIN(ADVAPI32);
const FilePin stockAdvapi64 = KW_FILE_PIN(ADVAPI64);
const FilePin threadContextNtdll = KW_FILE_PIN(NTDLL);
const FilePin engineNtdllDll64 = KW_FILE_PIN(NTDLL_DLL64);
const FilePin engineNtdllDll32 = KW_FILE_PIN(NTDLL_DLL32);
const FilePin engineWinebus = KW_FILE_PIN(WINEBUS);
const FilePin controllerWinebus = KW_FILE_PIN(WINEBUS);
const FilePin controllerSDL = KW_FILE_PIN(SDL);
const std::vector<std::string> engineWindowsArchitectures =
    KW_ENGINE_HAS_I386 ? std::vector<std::string>{"x86_64-windows", "i386-windows"}
                       : std::vector<std::string>{"x86_64-windows"};

} // namespace kw::LauncherEngines::buildpins
