// App manifests (appmanifest_<id>.acf) come from the Steam client inside the bottle. Reading one
// must never crash, and a manifest it accepts always names a positive app id and an install
// folder that is one plain name inside steamapps/common.
#include "Steam/GameLibrarySnapshot.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace SteamACFFuzzer {

KW_FUZZ_TARGET(SteamACFFuzzer) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kwfuzz::note("manifest", text);
    const std::filesystem::path steamapps = "/nonexistent/steamapps";
    const auto observation = kw::GameLibrarySnapshot::steamManifest(text, steamapps);
    if (!observation) return 0;

    KW_FUZZ_CHECK(observation->sourceID.rfind("steam:", 0) == 0);
    const std::string id = observation->sourceID.substr(6);
    KW_FUZZ_CHECK(!id.empty() && id.front() != '0' && id.find_first_not_of("0123456789") == std::string::npos);
    KW_FUZZ_CHECK(observation->location.parent_path() == steamapps / "common");
    const std::string folder = observation->location.filename().string();
    KW_FUZZ_CHECK(folder != "." && folder != ".." && !folder.empty() && folder.find('\\') == std::string::npos);
    KW_FUZZ_CHECK(!observation->installed); // nothing exists beneath the made-up library
    KW_FUZZ_CHECK(!observation->totalBytes || *observation->totalBytes > 0);
    KW_FUZZ_CHECK(!observation->downloadedBytes || *observation->downloadedBytes >= 0);
    if (const auto fraction = observation->fraction()) KW_FUZZ_CHECK(*fraction >= 0 && *fraction <= 1);
    KW_FUZZ_CHECK(!observation->executable && !observation->launcherID);
    return 0;
}

} // namespace SteamACFFuzzer
