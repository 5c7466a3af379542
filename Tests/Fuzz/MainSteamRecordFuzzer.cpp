// The Steam client's graphics record under Settings/ may be damaged or planted: reading it only
// ever answers a selectable choice or refuses, and what it answers is written and read back alike.
#include "Foundation/DecodingError.hpp"
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"

#include "FuzzSupport.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace MainSteamRecordFuzzer {

KW_FUZZ_TARGET(MainSteamRecordFuzzer) {
    namespace settings = kw::LauncherGraphicsSettings;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::optional<kw::GraphicsStack> choice;
    try {
        choice = settings::decodeMainSteamRecord(text);
    } catch (const kw::DecodingError&) {
        return 0;
    } catch (const kw::LauncherWorkspaceError&) {
        return 0;
    }
    if (choice) {
        const auto& selectable = settings::selectableStacks();
        KW_FUZZ_CHECK(std::find(selectable.begin(), selectable.end(), *choice) != selectable.end());
    }
    const std::string encoded = settings::encodeMainSteamRecord(choice);
    kwfuzz::note("encoded", encoded);
    KW_FUZZ_CHECK(settings::decodeMainSteamRecord(encoded) == choice);
    return 0;
}

} // namespace MainSteamRecordFuzzer
