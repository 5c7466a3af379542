/*
 * Lays out the folders of a Steam bottle under a given prefix and fills them from fixture files on
 * request.
 */
#include "Support/SteamBottle.hpp"

namespace kw::test {

namespace fs = std::filesystem;

fs::path steamFixture(const fs::path& relative) { return fs::path(KW_TEST_SOURCE_DIR) / "Tests/Fixtures/Steam" / relative; }

SteamBottle::SteamBottle(const fs::path& prefix)
    : bottle{"steam", prefix}, client(prefix / "drive_c/Program Files (x86)/Steam"), steamapps(client / "steamapps") {
    fs::create_directories(prefix / "dosdevices");
    fs::create_directories(steamapps);
    // The link's target is resolved from dosdevices, so it reaches this prefix's own drive_c
    // wherever the prefix lies. An existing link makes this throw.
    fs::create_directory_symlink("../drive_c", prefix / "dosdevices/c:");
}

fs::path SteamBottle::copyFixture(const fs::path& relative, const fs::path& destination) const {
    fs::create_directories(destination.parent_path());
    fs::copy_file(steamFixture(relative), destination, fs::copy_options::overwrite_existing);
    return destination;
}

} // namespace kw::test
