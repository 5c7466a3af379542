#pragma once

#include "Wine/WineRuntimeCapabilities.hpp"
#include "Values/LaunchVocabulary.hpp"

#include <map>
#include <optional>
#include <string>

namespace kw {

struct WineRuntime;

// The one policy that decides which synchronization mode a Wine session gets, from the mode
// asked for and what the runtime really carries. Stateless; any thread. The overloads that take
// a runtime probe its files on every call.
class WineSynchronization {
public:
    // Requested eSync on a legacy build runs as disabled; any other explicit request is kept as
    // asked (even one the runtime cannot serve); automatic picks mSync, then eSync, then disabled.
    static SyncMode effectiveMode(SyncMode requested, const WineRuntimeCapabilities& capabilities);
    static SyncMode effectiveMode(SyncMode requested, const WineRuntime& runtime);

    // Whether a request can be honoured at all. Wine processes refuse to start when it is false.
    static bool canResolve(SyncMode requested, const WineRuntimeCapabilities& capabilities);

    // Whether the mode is offered as a choice for this runtime (eSync is not offered on a
    // legacy build even though a saved eSync choice is still honoured there).
    static bool isSupported(SyncMode mode, const WineRuntime& runtime);
    static bool isSupported(SyncMode mode, const WineRuntimeCapabilities& capabilities);

    // The notice shown when a saved eSync choice is kept as the standard mode; none otherwise.
    // The runtime is probed only for an eSync request.
    static std::optional<std::string> migrationNotice(SyncMode requested, const WineRuntime& runtime);
    static std::optional<std::string> migrationNotice(SyncMode requested, const WineRuntimeCapabilities& capabilities);

    // Sets WINEFSYNC and WINEESYNC to "0"/"1" and sets WINEMSYNC to "1" or removes it, for the
    // mode used with these capabilities. `kind` matters only in mSync mode (a crossover runtime
    // without the kind-wine mSync fact also gets WINEESYNC "1").
    static void applySynchronizationVariables(SyncMode requested, const WineRuntimeCapabilities& capabilities,
                                              bool runtimeIsCrossover,
                                              std::map<std::string, std::string>& environment);

    static constexpr const char* legacyESyncNotice =
        "The previous ESync setting used Standard on this engine. Its behavior is preserved; your saved profile has "
        "not changed.";
};

} // namespace kw
