#include "Steam/SteamLauncher.hpp"
#include "Steam/SteamLibrary.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kw {
namespace {

namespace fs = std::filesystem;

TEST(SteamLibraryTests, MapsDriveLetterPathsThroughTheBottlesDosDevices) {
    test::TempDir dir("steamlib");
    const Bottle bottle{"main", dir / "prefix"};
    fs::create_directories(bottle.prefix / "dosdevices");
    fs::create_directories(bottle.prefix / "drive_c");
    fs::create_symlink("../drive_c", bottle.prefix / "dosdevices" / "c:");
    fs::create_symlink("/srv/games", bottle.prefix / "dosdevices" / "d:");

    const fs::path local = bottle.prefix / "drive_c" / "users" / "steamuser" / "AppData" / "Local";
    struct Case {
        std::string windowsPath;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"C:\\users\\steamuser\\AppData\\Local", local},
        {"c:\\\\users\\\\steamuser\\\\AppData\\\\Local", local}, // doubled backslashes collapse
        {"C:/users/steamuser/AppData/Local/", local},
        {"D:\\Library\\game.exe", fs::path("/srv/games/Library/game.exe")},
        {"C:\\", bottle.prefix / "drive_c"},
        {"E:\\anything", std::nullopt}, // no link for that drive
        {"C:", std::nullopt},
        {"1:\\x", std::nullopt},
        {"C:users", std::nullopt},
        {"C:\\a\\..\\b", std::nullopt},
        {"C:\\a\\.\\b", std::nullopt},
        {"C:\\a:b", std::nullopt},
        {"C:\\a\nb", std::nullopt},
        {"C:\\a\tb", std::nullopt},
        {"C:\\a\u202Eexe.txt", std::nullopt}, // a right-to-left override makes the name read as another
        {"C:\\a\u200Bb", std::nullopt},       // an invisible zero-width space
        {std::string("C:\\a\xFF") + "b", std::nullopt}, // not UTF-8
        {"C:\\Users\\J\u00F6rg", bottle.prefix / "drive_c" / "Users" / "J\u00F6rg"},
        {"C:\\" + std::string(4094, 'x'), std::nullopt}, // 4,097 bytes
    };
    for (const auto& c : cases) EXPECT_EQ(SteamLibrary::unixURL(c.windowsPath, bottle), c.expected) << c.windowsPath;
}

TEST(SteamLibraryTests, DriveCFallsBackToDriveCWithoutALink) {
    test::TempDir dir("steamlib");
    const Bottle bottle{"main", dir / "missing-prefix"};
    EXPECT_EQ(SteamLibrary::unixURL("C:\\users\\a", bottle), bottle.prefix / "drive_c" / "users" / "a");
    EXPECT_EQ(SteamLibrary::unixURL("Z:\\tmp", bottle), std::nullopt);
}

TEST(SteamLibraryTests, DefaultClientArgumentsAreEmpty) { EXPECT_TRUE(SteamLauncher::defaultClientArgs().empty()); }

} // namespace
} // namespace kw
