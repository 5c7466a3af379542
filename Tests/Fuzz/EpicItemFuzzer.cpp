// Epic's install manifests (*.item) and catalogue records are JSON written by the Epic launcher
// and its connector; the store search answer comes from the network. Reading them must never
// crash, an accepted manifest's folder and executable stay inside drive_c, and artwork is only
// ever an https address.
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Steam/GameArtworkIdentity.hpp"
#include "Steam/GameLibrarySnapshot.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace EpicItemFuzzer {

namespace {

namespace fs = std::filesystem;

// <scratch>/bottle with an installed game and a link out of drive_c.
const kw::Bottle& bottle() {
    static const kw::Bottle value = [] {
        const fs::path prefix = kwfuzz::scratchFolder() / "bottle";
        fs::create_directories(prefix / "drive_c/ProgramData/Epic/EpicGamesLauncher/Data/Manifests");
        fs::create_directories(prefix / "drive_c/Games/Game/bin");
        fs::create_directories(kwfuzz::scratchFolder() / "outside");
        kwfuzz::writeBytes(prefix / "drive_c/Games/Game/bin/game.exe", "MZ");
        kwfuzz::writeBytes(kwfuzz::scratchFolder() / "outside/game.exe", "MZ");
        fs::create_directory_symlink(kwfuzz::scratchFolder() / "outside", prefix / "drive_c/Games/Linked");
        return kw::Bottle{"fuzz", prefix};
    }();
    return value;
}

bool isBelow(const fs::path& path, const fs::path& root) {
    const std::string text = fs::weakly_canonical(path).string();
    const std::string base = fs::canonical(root).string() + "/";
    return text.rfind(base, 0) == 0;
}

} // namespace

KW_FUZZ_TARGET(EpicItemFuzzer) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kwfuzz::note("json", text);
    const kw::Bottle& target = bottle();
    kwfuzz::writeBytes(target.driveC() / "ProgramData/Epic/EpicGamesLauncher/Data/Manifests/game.item", text);

    const auto scan = kw::GameLibrarySnapshot::epicScan(target, "fuzz");
    KW_FUZZ_CHECK(scan.observations.size() + scan.issues.size() == 1);
    for (const auto& observation : scan.observations) {
        KW_FUZZ_CHECK(observation.sourceID.rfind("epic:", 0) == 0 && observation.sourceID.size() > 5);
        KW_FUZZ_CHECK(isBelow(observation.location, target.driveC()));
        if (observation.executable) {
            KW_FUZZ_CHECK(isBelow(target.driveC() / *observation.executable, target.driveC()));
        }
        KW_FUZZ_CHECK(!observation.installed || !observation.downloading);
    }

    if (const auto record = kw::GameLibrarySnapshot::epicMetadata(std::string_view(text)))
        if (record->artwork) KW_FUZZ_CHECK(record->artwork->rfind("https://", 0) == 0);
    if (const auto id = kw::GameArtworkIdentity::steamAppID("Portal 2", std::string_view(text))) KW_FUZZ_CHECK(*id > 0);
    return 0;
}

} // namespace EpicItemFuzzer
