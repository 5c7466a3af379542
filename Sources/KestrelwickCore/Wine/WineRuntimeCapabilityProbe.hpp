#pragma once

#include "Wine/WineRuntimeCapabilities.hpp"

#include <map>
#include <set>
#include <string>

namespace kw {

struct WineRuntime;

// Tells which synchronization primitives and per-executable graphics loaders a runtime
// supports by searching the bytes of <root>/lib/wine/x86_64-unix/ntdll.so and of its
// wineserver for marker strings. Never starts the runtime, never throws, caches nothing:
// every call reads both files again. Any thread.
class WineRuntimeCapabilityProbe {
public:
    // Client digest (SHA-256 of a whole ntdll.so) to the wineserver digests pinned with it;
    // lower-case hexadecimal.
    using LegacyESyncPins = std::map<std::string, std::set<std::string>>;

    static WineRuntimeCapabilities inspect(const WineRuntime& runtime);

    // Same probe against another pin table (the legacy-build table is otherwise fixed).
    static WineRuntimeCapabilities inspect(const WineRuntime& runtime, const LegacyESyncPins& pins);

    // True when the ntdll digest is a pinned legacy build and the wineserver digest is one of
    // those pinned with it. Exact text comparison: upper case or a "sha256:" prefix never match.
    static bool preservesLegacyESyncAsStandard(const std::string& clientSHA256, const std::string& serverSHA256);

    // The pinned legacy builds on which a saved eSync choice ran as the standard mode.
    static LegacyESyncPins legacyESyncPins();
};

} // namespace kw
