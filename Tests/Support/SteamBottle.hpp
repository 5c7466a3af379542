#pragma once

#include "Values/Bottle.hpp"

#include <filesystem>
#include <string>

namespace kw::test {

// The Steam fixture files written for these tests (Tests/Fixtures/Steam/...).
std::filesystem::path steamFixture(const std::filesystem::path& relative);

// A bottle folder laid out as Wine and the Steam client leave it: dosdevices/c: -> ../drive_c
// and the client folder drive_c/Program Files (x86)/Steam with its steamapps folder. No Wine runs.
struct SteamBottle {
    explicit SteamBottle(const std::filesystem::path& prefix);

    Bottle bottle;
    std::filesystem::path client;    // the folder of steam.exe
    std::filesystem::path steamapps; // the main library

    // Copies a fixture file to `destination` (folders made as needed) and returns the destination.
    std::filesystem::path copyFixture(const std::filesystem::path& relative,
                                      const std::filesystem::path& destination) const;
};

} // namespace kw::test
