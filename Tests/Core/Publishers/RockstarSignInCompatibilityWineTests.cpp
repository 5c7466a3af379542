// The helper replacement under Debian's Wine: in a Social Club folder prepared with the shipped
// quillshim, starting SocialClubHelper.exe starts the preserved vendor helper with quillshim's
// flags. The vendor helpers are the recording fixture in three builds (padded apart): two
// "verified", one not.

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

} // namespace
} // namespace kw::test::windows
