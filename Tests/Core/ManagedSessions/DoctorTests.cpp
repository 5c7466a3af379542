/*
 * Checks the doctor's report against invented machine facts and Wine runtimes, which reach the run
 * through two injected callables, so the outcome does not hang on the Mac running the tests. The
 * bottles are laid out under a temporary support root that must exist before the run. One test
 * expects the whole READY summary, character for character; the other collects issues and checks
 * their wording, their order and the disk limit.
 */
#include "ManagedSessions/Doctor.hpp"

#include "Support/FakeWineRuntime.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kw {
namespace {

namespace fs = std::filesystem;

SystemInfo mac(bool appleSilicon, bool rosetta, int64_t freeGB) {
    return {appleSilicon ? "arm64" : "x86_64", appleSilicon, "15.1.0", rosetta, std::string("/opt/homebrew/bin/brew"), freeGB};
}

TEST(DoctorTests, AReadyMacWithSteamInOneBottle) {
    test::TempSupportRoot support("doctor");
    test::FakeWineRuntime fake;
    // The answer ends in a newline but the expected version line has just one, so the version must
    // be trimmed before it is printed.
    fake.setWineAnswer({0, "wine-8.0 (Debian 8.0~repack-4)\n", 0});
    const fs::path prefix = support / "Bottles/main";
    // Stub files are enough here: the summary shows "main [Steam installed]" although steam.exe
    // holds two bytes.
    fs::create_directories(prefix / "drive_c/Program Files (x86)/Steam");
    std::ofstream(prefix / "system.reg") << "WINE REGISTRY Version 2\n";
    std::ofstream(prefix / "drive_c/Program Files (x86)/Steam/steam.exe") << "MZ";

    const auto report = Doctor::run({.system = [] { return mac(true, true, 120); }, .runtimes = [&] {
                                         return std::vector<WineRuntime>{fake.runtime()};
                                     }});
    EXPECT_EQ(report.summary(), "Kestrelwick doctor\n"
                                "========================================\n"
                                "Architecture:   arm64 (Apple Silicon)\n"
                                "macOS:          15.1.0\n"
                                "Rosetta 2:      installed\n"
                                "Homebrew:       /opt/homebrew/bin/brew\n"
                                "Free disk:      120 GB\n"
                                "Wine runtime:   Wine\n"
                                "  binary:       " + fake.runtime().wineBinary.string() + "\n"
                                "  version:      wine-8.0 (Debian 8.0~repack-4)\n"
                                "Bottle:         main [Steam installed]\n"
                                "Status:         READY");
}

TEST(DoctorTests, AnIntelMacWithoutRosettaOrRuntimeIsSentToTheSetup) {
    test::TempSupportRoot support("doctor");
    bool listed = false;
    // The flag proves that runtimes are still listed after the architecture and Rosetta have
    // already failed, so the user sees every problem in one run.
    const auto report = Doctor::run({.system = [] { return mac(false, false, 20); }, .runtimes = [&] {
                                         listed = true;
                                         return std::vector<WineRuntime>{};
                                     }});
    EXPECT_TRUE(listed);
    // Vector equality pins the order as well as the texts. With 20 GB free there is no disk issue
    // after the runtime one.
    EXPECT_EQ(report.issues, (std::vector<std::string>{"Intel Mac detected \u2014 this MVP targets Apple Silicon only.",
                                                       "Rosetta 2 missing. Install: softwareupdate --install-rosetta",
                                                       Doctor::noRuntimeIssue}))
        << "exactly 20 GB is enough";
    const std::string summary = report.summary();
    EXPECT_NE(summary.find("Wine runtime:   NOT FOUND \u2014 complete Halvorn's setup\nBottles:        none\nIssues:\n"),
              std::string::npos);
    EXPECT_EQ(summary.find("kestrelwick setup"), std::string::npos) << "no command that does not exist";

    // One gigabyte less, 19, adds the disk issue, and it comes last, behind the missing runtime.
    const auto low = Doctor::run({.system = [] { return mac(true, true, 19); }, .runtimes = [] {
                                      return std::vector<WineRuntime>{};
                                  }});
    EXPECT_EQ(low.issues.back(), "Less than 20 GB free disk \u2014 Steam + a game can exceed this.");
}

} // namespace
} // namespace kw
