#include "Steam/SteamLocalConfig.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Support/SteamBottle.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <optional>
#include <string>

namespace kw {
namespace {

namespace fs = std::filesystem;

std::string localConfigFixture(const std::string& name) { return readFile(test::steamFixture("localconfig/" + name)); }

// `text` with the one occurrence of `from` after `anchor` replaced: the whole expected change.
std::string replacedAfter(std::string text, const std::string& anchor, const std::string& from, const std::string& to) {
    const auto at = text.find(from, text.find(anchor));
    return text.replace(at, from.size(), to);
}

std::string insertedBefore(std::string text, std::size_t at, const std::string& inserted) { return text.insert(at, inserted); }

TEST(SteamLocalConfigTests, EditsChangeOnlyTheOneValue) {
    const std::string a = localConfigFixture("account-1001.vdf");
    const std::string b = localConfigFixture("account-1002.vdf");
    const std::string crlf = localConfigFixture("account-crlf.vdf");
    struct Case {
        std::string name;
        std::string text;
        bool enabled;
        int64_t appID;
        std::optional<std::string> expected;
    };
    // The closing braces of app 440's block and of "apps", each alone on its line.
    const std::size_t aApp440Close = a.find("\n\t\t\t\t\t}\n", a.find("\"quota\"")) + 6;
    const std::size_t aAppsClose = a.find("\n\t\t\t\t}\n", aApp440Close) + 5;
    const std::size_t crlfAppsClose = crlf.find("}", crlf.find("\"apps\"") + 10);
    const Case cases[] = {
        {"off to on", a, true, 570, replacedAfter(a, "\"570\"", "\"0\"\n", "\"1\"\n")},
        {"already off", a, false, 570, a},
        // The app's block has no value: it goes right before the block's closing brace.
        {"value inserted", a, false, 440, insertedBefore(a, aApp440Close, "\n\t\t\t\t\t\t\"OverlayAppEnable\"\t\t\"0\"")},
        // No block for the app: four lines one tab deeper than the "apps" closing brace's line.
        {"block inserted", a, true, 10,
         insertedBefore(a, aAppsClose,
                        "\n\t\t\t\t\t\"10\"\n\t\t\t\t\t{\n\t\t\t\t\t\t\"OverlayAppEnable\"\t\t\"1\"\n\t\t\t\t\t}")},
        // The first value counts; a brace inside a quoted value disturbs nothing.
        {"value written as 2", b, true, 570, replacedAfter(b, "\"570\"", "\"2\"", "\"1\"")},
        {"value written as 2, set off", b, false, 570, replacedAfter(b, "\"570\"", "\"2\"", "\"0\"")},
        // A block of that name is no value: the value is inserted beside it.
        {"block named like the value", b, false, 730,
         insertedBefore(b, b.find("} }", b.find("\"730\"")) + 2, "\n          \t\"OverlayAppEnable\"\t\t\"0\"")},
        // CR LF files: no lone line feed, so the indentation is that of the text's start (none).
        {"crlf", crlf, true, 570,
         insertedBefore(crlf, crlfAppsClose, "\n\t\"570\"\n\t{\n\t\t\"OverlayAppEnable\"\t\t\"1\"\n\t}")},
        {"apps spelt Apps", localConfigFixture("malformed-apps-case.vdf"), true, 570, std::nullopt},
        {"no store", localConfigFixture("malformed-no-store.vdf"), true, 570, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(SteamLocalConfig::updatingOverlay(c.enabled, c.appID, c.text), c.expected) << c.name;

    EXPECT_EQ(SteamLocalConfig::overlayValue(570, a), false);
    EXPECT_EQ(SteamLocalConfig::overlayValue(570, b), true);
    EXPECT_EQ(SteamLocalConfig::overlayValue(440, a), std::nullopt);
    EXPECT_EQ(SteamLocalConfig::overlayValue(730, b), std::nullopt);
    EXPECT_EQ(SteamLocalConfig::overlayValue(570, localConfigFixture("malformed-apps-case.vdf")), std::nullopt);
    // An edited file reads back as set.
    EXPECT_EQ(SteamLocalConfig::overlayValue(10, *SteamLocalConfig::updatingOverlay(true, 10, a)), true);
    EXPECT_EQ(SteamLocalConfig::overlayValue(440, *SteamLocalConfig::updatingOverlay(false, 440, a)), false);
}

TEST(SteamLocalConfigTests, EveryAccountIsEditedInPathOrder) {
    test::TempDir dir("localconfig");
    const test::SteamBottle steam(dir / "prefix");
    const fs::path userdata = steam.client / "userdata";
    const fs::path first = steam.copyFixture("localconfig/account-1001.vdf", userdata / "1001/config/localconfig.vdf");
    const fs::path second = steam.copyFixture("localconfig/account-1002.vdf", userdata / "1002/config/localconfig.vdf");
    steam.copyFixture("localconfig/malformed-no-store.vdf", userdata / "anonymous/config/localconfig.vdf");
    steam.copyFixture("localconfig/malformed-no-store.vdf", userdata / ".hidden7/config/localconfig.vdf");
    fs::create_directories(userdata / "0");

    EXPECT_EQ(SteamLocalConfig::configURLs(steam.bottle), (std::vector<fs::path>{first, second}));
    // 570 is "0" in the first account and "2" in the second: the first decides.
    EXPECT_EQ(SteamLocalConfig::overlayEnabled(570, steam.bottle), false);
    EXPECT_EQ(SteamLocalConfig::overlayEnabled(999, steam.bottle), std::nullopt);

    const std::string before = readFile(second);
    EXPECT_EQ(SteamLocalConfig::setOverlayEnabled(false, 570, steam.bottle), 1); // only the second changes
    EXPECT_EQ(readFile(second), replacedAfter(before, "\"570\"", "\"2\"", "\"0\""));
    EXPECT_EQ(SteamLocalConfig::setOverlayEnabled(false, 570, steam.bottle), 0);
    EXPECT_EQ(SteamLocalConfig::setOverlayEnabled(true, 570, steam.bottle), 2);
    EXPECT_EQ(SteamLocalConfig::overlayEnabled(570, steam.bottle), true);

    // No temporary file is left beside the edited ones.
    for (const auto& entry : fs::directory_iterator(userdata / "1001/config"))
        EXPECT_EQ(entry.path().filename(), "localconfig.vdf");
}

TEST(SteamLocalConfigTests, RefusalsLeaveLaterFilesAlone) {
    test::TempDir dir("localconfig");
    const test::SteamBottle steam(dir / "prefix");
    const fs::path userdata = steam.client / "userdata";
    EXPECT_THROW(
        {
            try {
                SteamLocalConfig::setOverlayEnabled(true, 570, steam.bottle);
            } catch (const SteamLocalConfig::EditError& error) {
                EXPECT_EQ(error.description(), "No signed-in Steam account configuration was found.");
                throw;
            }
        },
        SteamLocalConfig::EditError);

    const fs::path first = steam.copyFixture("localconfig/account-1001.vdf", userdata / "1/config/localconfig.vdf");
    const fs::path bad = steam.copyFixture("localconfig/malformed-apps-case.vdf", userdata / "2/config/localconfig.vdf");
    const fs::path last = steam.copyFixture("localconfig/account-1002.vdf", userdata / "3/config/localconfig.vdf");
    const std::string lastBefore = readFile(last);
    try {
        SteamLocalConfig::setOverlayEnabled(true, 570, steam.bottle);
        ADD_FAILURE() << "a malformed file was accepted";
    } catch (const SteamLocalConfig::EditError& error) {
        EXPECT_EQ(error.kind(), SteamLocalConfig::EditError::Kind::malformed);
        EXPECT_EQ(error.description(), "Steam's local configuration is malformed: " + bad.string());
    }
    EXPECT_EQ(SteamLocalConfig::overlayValue(570, readFile(first)), true); // handled before the failure
    EXPECT_EQ(readFile(last), lastBefore);

    // A link is never read through nor written over: reading skips it, setting fails.
    fs::remove(bad);
    steam.copyFixture("localconfig/account-1001.vdf", dir / "outside.vdf");
    fs::create_symlink(dir / "outside.vdf", bad);
    const std::string outsideBefore = readFile(dir / "outside.vdf");
    EXPECT_ANY_THROW(SteamLocalConfig::setOverlayEnabled(true, 440, steam.bottle));
    EXPECT_EQ(readFile(dir / "outside.vdf"), outsideBefore);
    EXPECT_TRUE(fs::is_symlink(bad));
}

// The edit replaces the file in one step: a process killed at any moment of it leaves the account's
// configuration as it was or as edited, byte for byte, never cut short.
TEST(SteamLocalConfigTests, AKilledEditLeavesTheOldOrTheNewFile) {
    test::TempDir dir("localconfig");
    const test::SteamBottle steam(dir / "prefix");
    // A large configuration, as accounts with many games have, so that a write takes a while.
    std::string text = localConfigFixture("account-1001.vdf");
    std::string padding;
    for (int i = 0; i < 20'000; ++i) padding += "\t\t\t\t\t\"" + std::to_string(100000 + i) + "\"\n\t\t\t\t\t{\n\t\t\t\t\t}\n";
    text.insert(text.find("\t\t\t\t\t\"570\""), padding);
    const fs::path file = steam.client / "userdata/1001/config/localconfig.vdf";
    fs::create_directories(file.parent_path());
    writeFileAtomically(file, text);
    const std::string on = *SteamLocalConfig::updatingOverlay(true, 570, text);
    const std::string off = *SteamLocalConfig::updatingOverlay(false, 570, text);
    ASSERT_EQ(off, text);

    int kills = 0;
    for (int round = 0; round < 12; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            try {
                for (bool enabled = true;; enabled = !enabled) SteamLocalConfig::setOverlayEnabled(enabled, 570, steam.bottle);
            } catch (...) {
            }
            ::_exit(1);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 7 * round));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        kills += WIFSIGNALED(status) ? 1 : 0;
        const std::string now = readFile(file);
        EXPECT_TRUE(now == on || now == off) << "round " << round << ": " << now.size() << " bytes";
    }
    EXPECT_EQ(kills, 12);
    // The next edit works on what was left, and no staging file stays behind as an account.
    EXPECT_NO_THROW(SteamLocalConfig::setOverlayEnabled(true, 570, steam.bottle));
    EXPECT_EQ(readFile(file), on);
    EXPECT_EQ(SteamLocalConfig::configURLs(steam.bottle), std::vector<fs::path>{file});
}

} // namespace
} // namespace kw
