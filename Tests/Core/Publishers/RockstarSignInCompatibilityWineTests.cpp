// The helper replacement under Debian's Wine: in a Social Club folder prepared with the shipped
// quillshim, starting SocialClubHelper.exe starts the preserved vendor helper with quillshim's
// flags. The vendor helpers are the recording fixture in three builds (padded apart): two
// "verified", one not. The helper is started by the runner fixture, then by the Rockstar launcher
// stand-in (Tests/Windows/Fixtures/rockstar_standin.cpp) as the vendor's launcher would.

#include "Publishers/RockstarSignInCompatibility.hpp"

#include "Foundation/SHA256.hpp"
#include "Windows/WineSession.hpp"

#include <gtest/gtest.h>

namespace kw::test::windows {
namespace {

namespace RSC = RockstarSignInCompatibility;

std::string build(const std::string& tag) { return slurp(fixturePath("recorder.exe")) + "\nKWVENDOR " + tag + "\n"; }

TEST(RockstarSignInCompatibilityWineTests, QuillshimStartsThePreservedVendorHelper) {
    if (const auto reason = unavailableReason(false)) GTEST_SKIP() << *reason;
    WineSession session(false);
    TempDir dir("rockstar-wine");
    const Bottle bottle{"rockstar", dir.path() / "prefix"};
    const fs::path folder = RSC::socialClubFolder(bottle);
    fs::create_directories(folder);
    const std::string verifiedA = build("1"), verifiedB = build("2"), unverified = build("3");
    const std::set<std::string> accepted{sha256::hex(verifiedA), sha256::hex(verifiedB)};
    const auto prepare = [&] {
        return RSC::prepare(bottle, programPath("quillshim.exe"), false, accepted, RSC::wrapperSHA256(), {}, {}, {}, {});
    };
    const fs::path record = dir / "record.txt";
    const auto start = [&] {
        fs::remove(record);
        const fs::path commandFile = dir / "command-line.txt";
        writeFileAtomically(commandFile, "\"" + windowsPath(folder / "SocialClubHelper.exe") + "\" --from-launcher");
        const auto run = session.wine({fixturePath("runner.exe").string(), windowsPath(folder / "SocialClubHelper.exe"),
                                       windowsPath(commandFile)},
                                      {{"KW_RECORD_FILE", windowsPath(record)}}, 90);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        return fs::exists(record) ? slurp(record) : std::string("(nothing started)");
    };
    const std::string flags = "--rgsc-disable-windowless --disable-gpu --in-process-gpu";

    writeFileAtomically(folder / "SocialClubHelper.exe", unverified);
    EXPECT_THROW(prepare(), RSC::CompatibilityError);
    EXPECT_EQ(start(), "\"" + windowsPath(folder / "SocialClubHelper.exe") + "\" --from-launcher")
        << "an unverified helper is left to run as it is";

    writeFileAtomically(folder / "SocialClubHelper.exe", verifiedA);
    EXPECT_EQ(prepare(), RSC::Outcome::installed);
    EXPECT_EQ(start(), "\"" + windowsPath(folder / "SocialClubHelper_real.exe") + "\" --from-launcher " + flags);

    // The vendor's updater writes a newer verified helper over quillshim.
    writeFileAtomically(folder / "SocialClubHelper.exe", verifiedB);
    EXPECT_EQ(prepare(), RSC::Outcome::migrated);
    EXPECT_EQ(sha256::hexOfFile(folder / "SocialClubHelper_real.exe"), sha256::hex(verifiedB));
    EXPECT_EQ(start(), "\"" + windowsPath(folder / "SocialClubHelper_real.exe") + "\" --from-launcher " + flags);
}

TEST(RockstarSignInCompatibilityWineTests, TheLauncherStartsTheHelperThroughQuillshim) {
    if (const auto reason = unavailableReason(false)) GTEST_SKIP() << *reason;
    if (!fs::exists(fixturePath("rockstar-standin.exe"))) GTEST_SKIP() << "the Rockstar launcher stand-in was not built";
    WineSession session(false);
    TempDir dir("rockstar-launcher-wine");
    const Bottle bottle{"rockstar", dir.path() / "prefix"};
    const fs::path folder = RSC::socialClubFolder(bottle);
    const fs::path launcherFolder = folder.parent_path() / "Launcher";
    fs::create_directories(folder);
    fs::create_directories(launcherFolder);
    fs::copy_file(fixturePath("rockstar-standin.exe"), launcherFolder / "Launcher.exe");
    const fs::path launcherLog = launcherFolder / "rockstar-launcher-log.txt";

    const std::string verifiedA = build("1"), verifiedB = build("2"), unverified = build("3");
    const std::set<std::string> accepted{sha256::hex(verifiedA), sha256::hex(verifiedB)};
    const auto prepare = [&] {
        return RSC::prepare(bottle, programPath("quillshim.exe"), false, accepted, RSC::wrapperSHA256(), {}, {}, {}, {});
    };
    const fs::path record = dir / "record.txt";
    struct Start {
        int exitCode;
        std::string helper;    // the command line of the program that recorded itself
        std::string folder;    // its current folder
        std::string lastLog;   // the launcher's last log line
    };
    // The launcher as the user starts it; the helpers end with code 7.
    const auto startLauncher = [&] {
        fs::remove(record);
        fs::remove(fs::path(record.string() + ".cwd"));
        fs::remove(launcherLog);
        const auto run = session.wine({(launcherFolder / "Launcher.exe").string()},
                                      {{"KW_RECORD_FILE", windowsPath(record)}, {"KW_EXIT_CODE", "7"}}, 90);
        EXPECT_FALSE(run.timedOut);
        std::string log = fs::exists(launcherLog) ? slurp(launcherLog) : "";
        while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) log.pop_back();
        const auto lastLine = log.find_last_of('\n');
        return Start{run.exitCode, fs::exists(record) ? slurp(record) : "(nothing started)",
                     fs::exists(record.string() + ".cwd") ? slurp(record.string() + ".cwd") : "",
                     lastLine == std::string::npos ? log : log.substr(lastLine + 1)};
    };
    const std::string arguments = " --from-launcher \"--launcher-title=Rockstar Games Launcher\"";
    const std::string flags = " --rgsc-disable-windowless --disable-gpu --in-process-gpu";
    const std::string vendorStart = "\"" + windowsPath(folder / "SocialClubHelper.exe") + "\"" + arguments;
    const std::string chainStart = "\"" + windowsPath(folder / "SocialClubHelper_real.exe") + "\"" + arguments + flags;

    // Social Club not installed yet: nothing to prepare, and the launcher finds no helper.
    EXPECT_EQ(prepare(), RSC::Outcome::helperNotInstalled);
    auto start = startLauncher();
    EXPECT_EQ(start.exitCode, 13);
    EXPECT_EQ(start.lastLog, "helper not started: error 2");

    // An unverified helper is refused and left to run as it is.
    writeFileAtomically(folder / "SocialClubHelper.exe", unverified);
    EXPECT_THROW(prepare(), RSC::CompatibilityError);
    start = startLauncher();
    EXPECT_EQ(start.helper, vendorStart);
    EXPECT_EQ(start.exitCode, 7);

    // A verified helper: the launcher's start goes through quillshim to the preserved vendor helper,
    // in the folder the launcher chose, and its exit code comes back through both.
    writeFileAtomically(folder / "SocialClubHelper.exe", verifiedA);
    EXPECT_EQ(prepare(), RSC::Outcome::installed);
    EXPECT_EQ(sha256::hexOfFile(folder / "SocialClubHelper.exe"), RSC::wrapperSHA256());
    start = startLauncher();
    EXPECT_EQ(start.helper, chainStart);
    EXPECT_EQ(start.folder, windowsPath(folder));
    EXPECT_EQ(start.exitCode, 7);
    EXPECT_EQ(start.lastLog, "helper exit 7");

    // The vendor's updater writes the other verified build over quillshim: prepared again, the
    // launcher's start reaches the new build, the old one kept as the rollback checkpoint.
    writeFileAtomically(folder / "SocialClubHelper.exe", verifiedB);
    EXPECT_EQ(prepare(), RSC::Outcome::migrated);
    EXPECT_EQ(sha256::hexOfFile(folder / "SocialClubHelper_real.exe"), sha256::hex(verifiedB));
    EXPECT_EQ(sha256::hexOfFile(folder / ("SocialClubHelper_real.halvorn-rollback-" + sha256::hex(verifiedA) + ".exe")),
              sha256::hex(verifiedA));
    start = startLauncher();
    EXPECT_EQ(start.helper, chainStart);
    EXPECT_EQ(start.exitCode, 7);

    // The launcher's failure path starts nothing.
    writeFileAtomically(launcherFolder / "rockstar-standin-fail.txt", "");
    start = startLauncher();
    EXPECT_EQ(start.exitCode, 12);
    EXPECT_EQ(start.helper, "(nothing started)");
    EXPECT_EQ(start.lastLog, "failing as told");
}

} // namespace
} // namespace kw::test::windows
