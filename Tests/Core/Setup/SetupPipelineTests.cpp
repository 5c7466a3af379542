// The setup run over a fresh support folder: the engine is really provisioned from a shipped
// archive of a fake engine, the catalog is really seeded and the marker really written, while the
// Wine work of the bottle, Steam, VC++ and mouse-capture steps is done by stand-ins that leave
// the same witnesses on disk (the real installers have their own tests, and one Wine test runs
// the whole setup against Debian's Wine).

#include "SetupSandbox.hpp"
#include "Foundation/DecodingError.hpp"
#include "Foundation/DownloadError.hpp"
#include "Launchers/LauncherInstallerDownload.hpp"
#include "Engine/EngineProvisioner.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/FakeEngine.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/ThirtyTwoBit.hpp"
#include "Bottles/BottleThirtyTwoBitHalf.hpp"

#include "Wine/WineProcess.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <mutex>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::FakeEngine;
using test::TempDir;
using test::TempSupportRoot;

// Asks SetupPipeline anew at each call instead of keeping a static, because the tests in this
// program each build their own SetupSandbox.
const Bottle mainBottle() { return SetupPipeline::mainBottle(); }

// Pins the names, order and user-visible texts of the steps, with no sandbox and no run. Rewording
// a message or reordering a step has to be matched here.
TEST(SetupPipelineTests, StepsAndErrorTexts) {
    std::vector<std::string> ids;
    // Checks two round trips for each step: its text parses back to the same step, and its index
    // is its position in allSetupSteps(). A step added to one table but not the other fails here.
    for (const auto step : allSetupSteps()) {
        ids.push_back(toString(step));
        EXPECT_EQ(parseSetupStep(toString(step)), step);
        EXPECT_EQ(allSetupSteps()[static_cast<std::size_t>(stepIndex(step))], step);
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"rosetta", "engine", "bottle", "steam", "prereqs", "graphics", "done"}));
    EXPECT_EQ(title(SetupStep::prereqs), "Installing game prerequisites");
    // Parsing is case-sensitive: "prereqs" is accepted above, while "Prereqs" throws instead of
    // falling back to some step.
    EXPECT_THROW(parseSetupStep("Prereqs"), DecodingError);

    // The first argument is the free space and the second the space needed, so (5, 6) reads "5 GB
    // free, about 6 GB needed".
    EXPECT_EQ(SetupError::lowDiskSpace(5, 6).description(),
              "Not enough free disk space: 5 GB free, about 6 GB needed for the engine, Steam and its first "
              "self-update. Free up space and retry \u2014 setup will pick up where it left off.");
    EXPECT_EQ(SetupError::rosettaMissing().description(),
              "Rosetta 2 is not installed. Halvorn Duro's game engine is x86_64 and needs it. Install it with: "
              "softwareupdate --install-rosetta --agree-to-license");
    // The path passed in is printed as it stands, as the second place where the archive was looked
    // for.
    EXPECT_EQ(SetupError::engineMissingResource("/s/Runtime").description(),
              "The HalvornRuntime-2.0 engine archive (HalvornRuntime-2.0.tar.xz) was not found in the app bundle or "
              "/s/Runtime. Reinstall Halvorn Duro.");
    EXPECT_EQ(SetupError::stepFailed(SetupStep::bottle, "T").description(),
              "Setup step 'Creating the Windows environment' failed: T");
}

// Checks how the n-th output line of a step becomes a position on the overall bar. The engine step
// spans 0.02 to 0.30 and moves by n/6000 of that span, held at 95 percent: 5700 lines give 0.02 +
// 0.28 * 0.95 = 0.286, and 90000 lines give the same. Steam divides its 0.32 span by 200 and the
// prerequisites their 0.2 span by 60, so 180 and 54 lines both stand at nine tenths of their step.
TEST(SetupPipelineTests, LineFractions) {
    struct Case {
        SetupStep step;
        int64_t n;
        double fraction;
    } cases[] = {
        {SetupStep::engine, 50, 0.02 + 0.28 * 50 / 6000},
        {SetupStep::engine, 5699, 0.02 + 0.28 * 5699 / 6000},
        {SetupStep::engine, 5700, 0.286},
        {SetupStep::engine, 90000, 0.286},
        {SetupStep::bottle, 0, 0.34},
        {SetupStep::steam, 1, 0.38 + 0.32 / 200},
        {SetupStep::steam, 180, 0.668},
        {SetupStep::prereqs, 53, 0.7 + 0.2 * 53 / 60},
        {SetupStep::prereqs, 54, 0.88},
        {SetupStep::graphics, 0, 0.98},
    };
    // The expected values are worked out in floating point along a different route than the code
    // may take, so they are compared within 1e-12 and not bit for bit.
    for (const auto& c : cases)
        EXPECT_NEAR(SetupPipeline::lineFraction(c.step, c.n), c.fraction, 1e-12) << toString(c.step) << " " << c.n;
}

// The first run must do the work and report it in order; the second, over the same support folder,
// must find the results and call no installer.
TEST(SetupPipelineTests, FirstRunThenASecondRunThatOnlyLooks) {
    SetupSandbox sandbox;
    EXPECT_FALSE(SetupPipeline::isComplete());
    sandbox.run();
    EXPECT_TRUE(SetupPipeline::isComplete());
    EXPECT_TRUE(EngineProvisioner::engineInstalled());
    EXPECT_EQ(test::slurp(SetupPipeline::markerURL(mainBottle())), "v1\n");

    // This is a reference, not a copy, so it follows sandbox.reports into the next run. Checks on
    // the first run have to stay above the second call of run().
    const auto& first = sandbox.reports;
    ASSERT_FALSE(first.empty());
    // Each report carries both a step and its index, and the two must agree. No fraction may pass
    // 1.0, whatever the number of lines an installer prints.
    for (const auto& r : first) {
        EXPECT_EQ(r.index, stepIndex(r.step)) << r.message;
        EXPECT_LE(r.fraction, 1.0);
    }
    const auto headlines = sandbox.headlines();
    // Stops the test before the code below takes seven elements from the front and reads element
    // 7, which would be out of range in a shorter list.
    ASSERT_GE(headlines.size(), 9u);
    using H = std::tuple<SetupStep, double, std::string>;
    // The fractions are compared exactly as part of the tuple. From the engine on, each is the
    // start of that step's span, so 0.3 for the bottle is also where the engine's span ends.
    const std::vector<H> expectedStart = {
        {SetupStep::rosetta, 0.0, "Checking Rosetta 2"},
        {SetupStep::rosetta, 0.02, "Rosetta 2 is available"},
        {SetupStep::engine, 0.02, "Installing HalvornRuntime-2.0"},
        {SetupStep::bottle, 0.3, "Creating the Windows environment (wineboot)"},
        {SetupStep::steam, 0.38, "Downloading and installing Steam"},
        {SetupStep::prereqs, 0.7, "Installing the VC++ runtime"},
        {SetupStep::graphics, 0.9, "Preparing per-game graphics routing"},
    };
    EXPECT_EQ(std::vector<H>(headlines.begin(), headlines.begin() + 7), expectedStart);
    // The shipped catalog is seeded once, then the done report closes the run.
    EXPECT_EQ(std::get<0>(headlines[7]), SetupStep::graphics);
    EXPECT_EQ(std::get<1>(headlines[7]), 0.995);
    // rfind with position 0 looks only at the start of the string, so this is a prefix test. The
    // rest of the message is left open.
    EXPECT_EQ(std::get<2>(headlines[7]).rfind("Loaded ", 0), 0u);
    EXPECT_EQ(headlines.back(), H(SetupStep::done, 1.0, "Setup complete \u2014 Halvorn Duro is ready"));
    // Seven starting headlines, the catalog line and the done report make nine. An extra headline
    // anywhere in the run fails here even if the first and last ones are right.
    EXPECT_EQ(headlines.size(), 9u);

    // Installer lines arrive as reports of their step with the counted fractions.
    std::vector<std::pair<double, std::string>> steamLines, engineLines;
    for (const auto& r : first) {
        if (r.step == SetupStep::steam && r.message.rfind("steam line", 0) == 0) steamLines.emplace_back(r.fraction, r.message);
        if (SetupSandbox::isEngineLine(r)) engineLines.emplace_back(r.fraction, r.message);
        if (r.message == "wineboot: creating the prefix") {
            EXPECT_DOUBLE_EQ(r.fraction, 0.34);
        }
        if (r.message == "vc line 2") {
            EXPECT_DOUBLE_EQ(r.fraction, 0.7 + 0.2 * 2 / 60);
        }
        if (r.message == "reg add done") {
            EXPECT_DOUBLE_EQ(r.fraction, 0.98);
        }
    }
    // Lines are counted from one, so the three Steam lines stand at 0.3816, 0.3832 and 0.3848, and
    // the first is already past the step's start of 0.38.
    ASSERT_EQ(steamLines.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_DOUBLE_EQ(steamLines[i].first, 0.38 + 0.32 * double(i + 1) / 200);
    ASSERT_FALSE(engineLines.empty());
    // Engine lines have only a lower bound here: each must lie past 0.02, where the step's opening
    // headline stands.
    for (std::size_t i = 0; i < engineLines.size(); ++i) EXPECT_GT(engineLines[i].first, 0.02);

    // A second run finds every result in place and does no installation work.
    const auto callsBefore = sandbox.calls;
    sandbox.run();
    EXPECT_EQ(sandbox.calls, callsBefore);
    const auto again = settledRunHeadlines();
    EXPECT_EQ(sandbox.headlines(), again);
    // The total equals the number of headlines, which leaves no room for installer lines between
    // them.
    EXPECT_EQ(sandbox.reports.size(), again.size());

    // A complete setup is not refused for want of disk space.
    sandbox.services.freeDiskGB = [] { return int64_t{0}; };
    // With 0 GB free, a fresh setup would be refused, as even 5 GB is in the Failures test. Here
    // the results are in place, so the run must go through.
    EXPECT_NO_THROW(sandbox.run());
}

// Follows a bottle made before the engine had a 32-bit half: setup completes, the engine gains the
// half, two updates fail, and a last run succeeds once the bottle's files are there. Each stage
// works on what the one before left on disk, so their order matters.
TEST(SetupPipelineTests, AnExistingBottleGetsTheEnginesNew32BitHalfAndAFailedUpdateIsTriedAgain) {
    SetupSandbox sandbox;
    sandbox.run();
    const Bottle bottle = mainBottle();
    ASSERT_TRUE(BottleThirtyTwoBitHalf::needsFill(bottle)); // the stand-in made no syswow64
    // The engine now has its 32-bit half, on a computer that runs it.
    const fs::path engineRoot = EngineProvisioner::provisionedRuntime()->binDirectory.parent_path();
    for (const char* half : {"lib/wine/i386-unix", "lib/wine/i386-windows"}) fs::create_directories(engineRoot / half);
    // The literal is split because a hex escape takes in as many hex digits as follow it. Written
    // in one piece, the E of ELF would be read as part of \x7f.
    writeFileAtomically(engineRoot / "lib/wine/i386-unix/ntdll.so", "\x7f" "ELF");
    writeFileAtomically(engineRoot / "lib/wine/i386-windows/ntdll.dll", "MZ");
    // A named object and not a temporary, so that it lives to the end of the test and is still
    // there for each later run.
    const test::ThirtyTwoBitCodeAnswer kernel(true);

    // The fake engine's Wine answers every command and fills nothing: the bottle step fails, and
    // says so, instead of a bottle that cannot start Steam counting as ready.
    const std::string failure =
        "Setup step 'Creating the Windows environment' failed: The Windows environment 'main' has no 32-bit half: "
        "Wine's update did not add it. Details are in the local log. The update runs again once the Wine engine "
        "or that environment's drive_c/windows/syswow64 changes.";
    // Reads sandbox.reports when called, not when defined, so it has to be called after the run it
    // is meant to judge.
    const auto updated = [&] {
        return std::any_of(sandbox.reports.begin(), sandbox.reports.end(), [](const auto& report) {
            return report.message == "==> Adding 32-bit Windows support to main (Wine's prefix update)";
        });
    };
    EXPECT_EQ(sandbox.failure(), failure);
    EXPECT_TRUE(updated());
    // The failed update leaves its marker in the bottle. The next call shows that the marker does
    // not keep a setup run from trying again.
    EXPECT_TRUE(fs::exists(BottleThirtyTwoBitHalf::marker(bottle)));
    // A run of the setup is the person's retry: the update runs again though nothing changed.
    EXPECT_EQ(sandbox.failure(), failure);
    EXPECT_TRUE(updated());

    // Once Wine's update fills it, the next run finishes the step and the setup.
    for (const char* module : BottleThirtyTwoBitHalf::coreModules)
        test::PEBuilder::x86().build().writeTo(BottleThirtyTwoBitHalf::sysWow64(bottle) / module);
    // The core modules now exist in syswow64 as x86 images, so the bottle step passes. The checks
    // after it show that the marker of the failed tries is gone and the bottle no longer counts as
    // needing the fill.
    EXPECT_NO_THROW(sandbox.run());
    EXPECT_FALSE(fs::exists(BottleThirtyTwoBitHalf::marker(bottle)));
    EXPECT_FALSE(BottleThirtyTwoBitHalf::needsFill(bottle));
    EXPECT_TRUE(SetupPipeline::isComplete());
}

// Removes one witness at a time and counts the step calls. The first run leaves both counts at 1,
// and each later expectation builds on the one before, so the stages cannot be reordered without
// changing the numbers.
TEST(SetupPipelineTests, WhatTheMarkerAndTheRuntimeWitnessDecide) {
    SetupSandbox sandbox;
    sandbox.run();
    const Bottle bottle = mainBottle();

    // Marker gone, runtime in place: both the prerequisites and graphics steps run again.
    fs::remove(SetupPipeline::markerURL(bottle));
    // The marker alone decides here: the engine, the bottle and the runtime DLL are untouched, yet
    // setup no longer counts as complete.
    EXPECT_FALSE(SetupPipeline::isComplete());
    sandbox.run();
    EXPECT_EQ(sandbox.calls["prereqs"], 2);
    EXPECT_EQ(sandbox.calls["graphics"], 2);

    // Marker in place, runtime gone: only the prerequisites step runs.
    fs::remove(bottle.driveC() / "windows/system32/vcruntime140.dll");
    // The marker was written again by the run before, so only the missing DLL calls for work: the
    // prerequisites go from 2 to 3 while graphics stays at 2.
    sandbox.run();
    EXPECT_EQ(sandbox.calls["prereqs"], 3);
    EXPECT_EQ(sandbox.calls["graphics"], 2);
    const auto headlines = sandbox.headlines();
    // A graphics step with nothing to do still reports once, at 1.0, the end of its span.
    EXPECT_NE(std::find(headlines.begin(), headlines.end(),
                        std::tuple<SetupStep, double, std::string>(SetupStep::graphics, 1.0, "Graphics already configured")),
              headlines.end());

    // A shipped archive with the engine not installed: setup is not complete, whatever else exists.
    fs::remove_all(KWPaths::runtime() / "HalvornRuntime-2.0");
    // The marker and the bottle are still there, but this sandbox ships an archive, so the engine
    // unpacked from it is required. Without a shipped archive a development runtime is enough, as
    // a later test shows.
    EXPECT_FALSE(SetupPipeline::isComplete());
}

// The sandbox is made with false so that this test can put its own larger archive, and the
// checksum that goes with it, into the resources folder.
TEST(SetupPipelineTests, AManyMemberEngineArchiveGivesAboutOneReportPerFiftyMembers) {
    SetupSandbox sandbox(false);
    constexpr int extraFiles = 600;
    {
        // The work folder is needed only while packing. The archive is written to
        // sandbox.resources, so it outlives this block and is there for the run below.
        TempDir work("many-members");
        FakeEngine{.revision = ""}.write(work / "HalvornRuntime-2.0");
        fs::create_directories(work / "HalvornRuntime-2.0/share/many");
        for (int i = 0; i < extraFiles; ++i)
            std::ofstream(work / "HalvornRuntime-2.0/share/many" / ("file-" + std::to_string(i))) << i;
        const fs::path archive = sandbox.resources / "HalvornRuntime-2.0.tar.xz";
        test::packFolder(work.path(), archive);
        // The checksum file holds the hex digest, two spaces and the file name, the layout
        // sha256sum writes. It is computed from the finished archive, so packing has to come
        // first.
        writeFileAtomically(sandbox.resources / "HalvornRuntime-2.0.tar.xz.sha256",
                            sha256::hexOfFile(archive) + "  HalvornRuntime-2.0.tar.xz\n");
    }
    sandbox.run();
    ASSERT_TRUE(EngineProvisioner::engineInstalled());

    // Splits the engine's lines by their "==> " prefix: the provisioner's own headlines on one
    // side, the sampled archive members on the other.
    std::vector<std::string> headlines, others;
    for (const auto& r : sandbox.reports) {
        if (!SetupSandbox::isEngineLine(r)) continue;
        (r.message.rfind("==> ", 0) == 0 ? headlines : others).push_back(r.message);
    }
    // Every headline of the provisioner is passed on; of the member lines, one in fifty.
    ASSERT_EQ(headlines.size(), 3u);
    EXPECT_EQ(headlines[0], "==> Extracting HalvornRuntime-2.0.tar.xz (this takes a minute)");
    EXPECT_EQ(headlines[1], "==> Removing quarantine attributes");
    // 600 extra files at one report per fifty give at least 12. The fake engine's own files and
    // the folders are members too and may bring one more, hence the upper bound of 13.
    EXPECT_GE(others.size(), std::size_t{extraFiles / 50});
    EXPECT_LE(others.size(), std::size_t{extraFiles / 50 + 1});
    // The split above looked only at the start of a line. This also rules out a headline buried
    // inside a member line, as would happen if two lines were joined.
    for (const auto& line : others) EXPECT_EQ(line.find("==>"), std::string::npos) << line;
}

// With no archive in the resources, a runtime folder already in the support folder is used. The
// engine then does not count as installed, yet setup completes.
TEST(SetupPipelineTests, DevelopmentRuntimeStandsInWhenNoArchiveShips) {
    SetupSandbox sandbox(false);
    FakeEngine{.revision = ""}.write(KWPaths::runtime() / "halvorn-wine11-msync-11.0-cp28");
    sandbox.run();
    EXPECT_FALSE(EngineProvisioner::engineInstalled());
    EXPECT_TRUE(SetupPipeline::isComplete());
    bool found = false;
    // Each report of the engine step must be this one message, at 0.3, the end of the step's span,
    // because there is nothing to unpack. The found flag keeps the loop from passing when the step
    // reported nothing at all.
    for (const auto& r : sandbox.reports)
        if (r.step == SetupStep::engine) {
            EXPECT_EQ(r.message, "Using development runtime halvorn-wine11-msync-11.0-cp28");
            EXPECT_EQ(r.fraction, 0.3);
            found = true;
        }
    EXPECT_TRUE(found);
}

// Each block has its own sandbox and breaks one thing, then checks the text the user sees and what
// is left on disk. The blocks do not depend on one another.
TEST(SetupPipelineTests, Failures) {
    const std::string bottleFailed = "Setup step 'Creating the Windows environment' failed: ";
    {
        SCOPED_TRACE("too little disk space: nothing is reported");
        SetupSandbox sandbox;
        sandbox.services.freeDiskGB = [] { return int64_t{5}; };
        EXPECT_EQ(sandbox.failure(), SetupError::lowDiskSpace(5, 6).description());
        // The disk check comes before the first report, so a refused run leaves the progress
        // display untouched.
        EXPECT_TRUE(sandbox.reports.empty());
    }
    {
        SCOPED_TRACE("no Rosetta 2: one report");
        SetupSandbox sandbox;
        sandbox.services.rosettaAvailable = [] { return false; };
        EXPECT_EQ(sandbox.failure(), SetupError::rosettaMissing().description());
        // Exactly one report, so the run stopped at the Rosetta check and never announced the
        // engine step. The ASSERT also guards the element access below.
        ASSERT_EQ(sandbox.reports.size(), 1u);
        EXPECT_EQ(sandbox.reports[0].message, "Checking Rosetta 2");
    }
    {
        SCOPED_TRACE("the shipped engine archive is refused by its checksum");
        SetupSandbox sandbox;
        // Has the length of a SHA-256 digest in hex and uses a valid digit, so the refusal comes
        // from comparing digests and not from a malformed checksum file.
        const std::string wrong(64, 'a');
        sandbox.ship(FakeEngine{.revision = ""}, wrong + "  HalvornRuntime-2.0.tar.xz\n");
        // The real digest is taken from the archive just shipped, since the message must quote
        // both the expected and the actual value.
        const std::string actual = sha256::hexOfFile(sandbox.resources / "HalvornRuntime-2.0.tar.xz");
        EXPECT_EQ(sandbox.failure(),
                  "Setup step 'Installing HalvornRuntime-2.0' failed: The bundled runtime failed SHA-256 verification. "
                  "Halvorn did not extract or replace any runtime. SHA-256 verification failed for "
                  "HalvornRuntime-2.0.tar.xz (expected " + wrong + ", got " + actual + ").");
        EXPECT_FALSE(EngineProvisioner::engineInstalled());
        // The engine step comes before the bottle step, so a refused archive must leave no prefix
        // behind.
        EXPECT_FALSE(fs::exists(mainBottle().prefix));
    }
    {
        SCOPED_TRACE("bottle creation fails: the creator's error, wrapped once as the bottle step's");
        SetupSandbox sandbox;
        sandbox.services.createBottle = {}; // the real creator, on a fake engine whose wine fails
        // Ships an engine whose wine exits with status 1. The engine step still succeeds, and the
        // failure first shows when the creator runs wineboot.
        sandbox.ship(FakeEngine{.revision = "", .wineExit = 1});
        // The fake wine answers every command with its version line and exit status 1.
        EXPECT_EQ(sandbox.failure(), bottleFailed +
                                         "Failed to initialize bottle 'main': wineboot exit code 1, registry missing. "
                                         "Log tail:\nwine-11.0 (fake)\n");
        EXPECT_FALSE(SetupPipeline::isComplete());
    }
    {
        SCOPED_TRACE("a SetupError from a step's work passes unchanged");
        SetupSandbox sandbox;
        sandbox.services.applyMouseCapture = [](const WineRuntime&, const Bottle&, const SetupPipeline::LineHandler&) {
            throw SetupError::stepFailed(SetupStep::graphics, "reg failed");
        };
        EXPECT_EQ(sandbox.failure(), "Setup step 'Configuring graphics' failed: reg failed");
        // The completion marker is written only after the mouse-capture work succeeds, so a
        // failure there makes the next run do the graphics step again.
        EXPECT_FALSE(fs::exists(SetupPipeline::markerURL(mainBottle())));
        EXPECT_TRUE(fs::exists(SteamInstaller::steamExe(mainBottle()))); // earlier work stays
    }
    {
        SCOPED_TRACE("a download that does not come through: one ending sentence, the transport's words in the log");
        struct Case {
            DownloadError error;
            std::string failure;
        };
        const std::string steamFailed = "Setup step 'Installing Steam' failed: ";
        const std::string url = "https://cdn.example/client/installer/SteamSetup.exe";
        const std::string signature = "it does not carry a valid signature from the expected publisher";
        for (const Case& c : {
                 Case{DownloadError::network(url, "Could not resolve host: cdn.example"),
                      steamFailed + "SteamSetup.exe could not be downloaded, so check your network connection and "
                      "choose Retry install; the steps already done are kept."},
                 Case{DownloadError::truncated(url, 100, 40),
                      steamFailed + "SteamSetup.exe could not be downloaded, so check your network connection and "
                      "choose Retry install; the steps already done are kept."},
                 Case{DownloadError::badResponse(url, 503),
                      steamFailed + "The server did not hand out SteamSetup.exe (HTTP 503), so check your network "
                      "connection and choose Retry install in a while; the steps already done are kept."},
                 // Named as the person knows it where the installer says what it downloads.
                 Case{DownloadError::network(url, "Could not resolve host: cdn.example").about("the Steam installer"),
                      steamFailed + "The Steam installer could not be downloaded, so check your network connection and "
                      "choose Retry install; the steps already done are kept."},
                 Case{DownloadError::invalidContent("SteamSetup.exe", signature).about("the Steam installer"),
                      steamFailed + "The Steam installer was not run: " + signature +
                          ". Choose Retry install in a while; the steps already done are kept."},
                 Case{DownloadError::invalidContent("SteamSetup.exe", "missing MZ header").about("the Steam installer"),
                      steamFailed + "The Steam installer was not run: it is not a valid Windows installer (missing MZ header). "
                      "Choose Retry install in a while; the steps already done are kept."},
                 // Refusals that already speak our words keep them.
                 Case{DownloadError::network(url, LauncherInstallerDownload::insecureRedirectMessage),
                      "Setup step 'Installing Steam' failed: Download of SteamSetup.exe failed: The publisher "
                      "redirected to an insecure download. The installer was not opened."},
             }) {
            SCOPED_TRACE(c.failure);
            SetupSandbox sandbox;
            const DownloadError thrown = c.error;
            sandbox.services.installSteam = [thrown](const WineRuntime&, const Bottle&, const SetupPipeline::LineHandler&) {
                throw thrown;
            };
            EXPECT_EQ(sandbox.failure(), c.failure);
            EXPECT_TRUE(SetupPipeline::mainBottle().exists()) << "the bottle made before stays";
            // Skips only the redirect case, which is a network error with that exact underlying
            // message. For the others the short sentence drops the technical detail, so the last
            // report must carry the full description, such as the host that could not be resolved.
            if (c.error.kind() != DownloadError::Kind::network || c.error.underlying() != LauncherInstallerDownload::insecureRedirectMessage) {
                ASSERT_FALSE(sandbox.reports.empty());
                EXPECT_EQ(sandbox.reports.back().message, c.error.description());
            }
        }
    }
}

// A 32-bit installer on a computer that runs no 32-bit code is refused whatever the run: the failure
// says what to do instead and tells the application that a retry cannot help. The engine's missing
// half is told as any other step's failure.
TEST(SetupPipelineTests, ARefusalARetryCannotChangeSaysWhatToDoInstead) {
    // Both cases share the opening of the sentence; only the reason after "and" and the advice
    // differ.
    const std::string steamFailed = "Setup step 'Installing Steam' failed: SteamSetup.exe is a 32-bit Windows program, and ";
    const struct {
        WineThirtyTwoBit::Gap gap;
        std::string failure;
        bool retryCanHelp;
    } cases[] = {
        {WineThirtyTwoBit::Gap::kernel,
         steamFailed + "this computer cannot run 32-bit programs: its system runs no 32-bit code. Trying again changes "
                       "nothing on this computer: start it with a system that runs 32-bit programs (on Linux, a kernel "
                       "with its IA-32 emulation on, for example started with ia32_emulation=1), then open Halvorn Duro "
                       "again; the steps already done are kept.",
         false},
        {WineThirtyTwoBit::Gap::engine,
         steamFailed + "the Wine engine in use cannot run it: the engine has no 32-bit half (Wine's 32-bit files were "
                       "not installed where it was built).",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        SetupSandbox sandbox;
        const auto gap = c.gap;
        // Throws a Wine error, not a SetupError. The pipeline has to turn it into a failure of the
        // Steam step and carry over whether a retry can help.
        sandbox.services.installSteam = [gap](const WineRuntime&, const Bottle&, const SetupPipeline::LineHandler&) {
            throw WineProcessError::thirtyTwoBitProgramUnavailable("SteamSetup.exe", gap);
        };
        // Catches the error itself instead of using failure(), because step() and retryCanHelp()
        // are checked besides the text. If run() returns normally, the ADD_FAILURE line reports
        // it.
        try {
            sandbox.run();
            ADD_FAILURE() << "no failure";
        } catch (const SetupError& error) {
            EXPECT_EQ(std::string(error.what()), c.failure);
            EXPECT_EQ(error.step(), SetupStep::steam);
            EXPECT_EQ(error.retryCanHelp(), c.retryCanHelp);
        }
        EXPECT_TRUE(SetupPipeline::mainBottle().exists()) << "the bottle made before stays";
    }
}

// Kills a run (SIGKILL, in a child process) at each of its progress reports in turn, then runs
// setup again here: it must finish with the same end state as an uninterrupted run. Gives the
// number of kill points covered.
TEST(SetupPipelineTests, KilledAtEveryReportAndStartedAgain) {
    // The number of reports in an undisturbed run sets how many kill points there are. It is
    // measured, so steps or lines added later are covered without changing this test.
    std::size_t reportsOfACleanRun = 0;
    {
        SetupSandbox sandbox;
        sandbox.run();
        reportsOfACleanRun = sandbox.reports.size();
    }
    // Guards against an empty proof: with few or no reports the loop below would pass while
    // testing almost nothing.
    ASSERT_GT(reportsOfACleanRun, 10u);
    std::size_t killed = 0;
    for (std::size_t killAt = 0; killAt < reportsOfACleanRun; ++killAt) {
        SCOPED_TRACE("killed at report " + std::to_string(killAt));
        SetupSandbox sandbox;
        // The child gets a copy of the sandbox object but works on the same folders on disk, so
        // what it leaves there is what the parent finds.
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // The child must never return into the test. It leaves through SIGKILL or _exit, neither
        // of which runs destructors, so its copy of the sandbox cleans nothing up under the
        // parent.
        if (pid == 0) {
            std::size_t seen = 0;
            std::mutex lock;
            try {
                SetupPipeline::run(
                    [&](const SetupProgress&) {
                        std::lock_guard guard(lock);
                        // The old value of seen is compared, so killAt 0 dies inside the first
                        // report. SIGKILL cannot be caught, so no cleanup code of the run gets a
                        // chance to tidy up.
                        if (seen++ == killAt) ::kill(::getpid(), SIGKILL);
                    },
                    sandbox.services);
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A normal exit means the kill point was not reached: status 0 if the run finished with
        // fewer reports than the clean one, 3 if it threw.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        ++killed;
        // Setup may already count as complete only when the kill came at the very last report,
        // since the marker is on disk by then. With 12 reports that is killAt 11; complete at 10
        // or earlier would mean the marker was written too soon.
        EXPECT_FALSE(SetupPipeline::isComplete() && killAt + 1 < reportsOfACleanRun);

        // Runs in the parent over the half-finished folder. The checks after it look at one
        // witness for each stage: engine, marker, VC++ runtime, mouse capture and seeded catalog.
        sandbox.run();
        EXPECT_TRUE(SetupPipeline::isComplete());
        EXPECT_TRUE(EngineProvisioner::engineInstalled());
        const Bottle bottle = mainBottle();
        EXPECT_EQ(test::slurp(SetupPipeline::markerURL(bottle)), "v1\n");
        EXPECT_TRUE(fs::exists(bottle.driveC() / "windows/system32/vcruntime140.dll"));
        EXPECT_TRUE(fs::exists(bottle.prefix / ".halvorn-mouse-capture-v2"));
        EXPECT_TRUE(fs::exists(KWPaths::profiles() / ".seeded-catalog.manifest"));
        // Nothing half-made is left in the runtime folder.
        for (const auto& entry : fs::directory_iterator(KWPaths::runtime()))
            EXPECT_EQ(entry.path().filename().string().rfind(".extract-", 0), std::string::npos) << entry.path();
    }
    std::cout << "setup run killed at " << killed << " points\n";
}

} // namespace
} // namespace kw
