#include "Setup/PrereqInstaller.hpp"
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Foundation/ShellRunner.hpp"
#include "GraphicsRouting/GraphicsExecutableRouterError.hpp"
#include "Wine/WineProcess.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/WinePrefix.hpp"
#include "Support/MissingTool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <map>
#include <regex>
#include <sstream>

namespace kw {
namespace {

namespace fs = std::filesystem;

class PrereqInstallerWineTests : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::DebianWineRuntime::available()) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 is not installed");
        bottle_ = test::WinePrefix::makePrivate(dir_ / "prefix", "main");
    }
    void TearDown() override {
        if (!bottle_.prefix.empty()) test::WinePrefix::killServer(bottle_.prefix);
    }

    static WineRuntime runtime() { return test::DebianWineRuntime::shared().runtime(); }

    // The REG_SZ values of one key as `wine reg query` lists them, by name.
    std::map<std::string, std::string> query(const std::string& key) const {
        const WineProcess process(runtime(), bottle_);
        const auto result = process.run({"reg", "query", key}, {.drainGraceSeconds = 1.0, .timeoutSeconds = 120.0});
        std::map<std::string, std::string> values;
        std::istringstream in(result.output);
        const std::regex row("^\\s+(\\S+)\\s+REG_SZ\\s+([^\\r]*)");
        std::smatch match;
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, match, row)) values[match[1].str()] = match[2].str();
        return values;
    }

    bool settle() const { return WineProcess(runtime(), bottle_).waitForWineserver(60); }

    test::TempSupportRoot support_{"prereq-wine"};
    test::TempDir dir_{"prereq-wine"};
    Bottle bottle_;
};

TEST_F(PrereqInstallerWineTests, OverridesAndMouseCaptureLandInTheRegistry) {
    // Stands for Microsoft's runtime already installed (Wine's own stand-in would send it to the download).
    std::ofstream(bottle_.driveC() / "windows/system32/vcruntime140.dll", std::ios::trunc) << "MZ native runtime";
    std::vector<std::string> lines;
    const auto log = [&lines](const std::string& line) { lines.push_back(line); };

    PrereqInstaller::installVCRedist(runtime(), bottle_, log);
    // The registry commands' session ends on its own; until then the bottle counts as in use.
    ASSERT_TRUE(settle());
    const auto overrides = query("HKCU\\Software\\Wine\\DllOverrides");
    for (const auto& name : PrereqInstaller::vcRuntimeDLLs())
        EXPECT_EQ(overrides.count(name) ? overrides.at(name) : "", "native,builtin") << name;
    ASSERT_TRUE(settle());

    // The real in-use and Steam checks see an idle bottle: values, settled session, marker.
    EXPECT_TRUE(PrereqInstaller::applyMouseCaptureMigrationIfNeeded(runtime(), bottle_, log));
    EXPECT_EQ(query("HKCU\\Software\\Wine\\DirectInput")["MouseWarpOverride"], "force");
    EXPECT_EQ(query("HKCU\\Software\\Wine\\X11 Driver")["GrabFullscreen"], "Y");
    EXPECT_EQ(test::slurp(bottle_.prefix / ".halvorn-mouse-capture-v2"), "v2\n");
    EXPECT_FALSE(PrereqInstaller::applyMouseCaptureMigrationIfNeeded(runtime(), bottle_, log));
}

// The session the setup's own Wine work leaves (here a server kept for a few seconds after its
// last program, as Wine keeps one) is waited out and the values land; a program the setup did not
// start refuses the change and nothing is written.
TEST_F(PrereqInstallerWineTests, MouseCaptureWaitsOutItsOwnSessionAndRefusesAnotherProgram) {
    const WineProcess process(runtime(), bottle_);
    const auto inUseWithin = [&](double seconds) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!LauncherUninstallActivity::isActive(bottle_)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    };
    const fs::path marker = bottle_.prefix / ".halvorn-mouse-capture-v2";

    {
        SCOPED_TRACE("a program the setup did not start");
        const fs::path game = bottle_.driveC() / "Games/Game.exe";
        fs::create_directories(game.parent_path());
        fs::copy_file(fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures/game.exe", game);
        const RunningProcess program = process.spawn({game.string(), "--run-ms", "60000"}, 0, {});
        const test::ProgramEnd end(bottle_.prefix, program);
        ASSERT_TRUE(inUseWithin(60));
        try {
            PrereqInstaller::applyMouseCaptureMigrationIfNeeded(runtime(), bottle_, {});
            ADD_FAILURE() << "a bottle running another program was changed";
        } catch (const GraphicsExecutableRouterError& error) {
            EXPECT_EQ(error.description(),
                      "Bottle main is running. Quit its Windows apps before changing per-executable graphics routes.");
        }
        EXPECT_FALSE(fs::exists(marker));
    }
    ASSERT_TRUE(settle());

    // A registry command's session, its server kept for seconds after the command (and Wine's own
    // processes beside it winding down).
    const auto server = runtime().wineserverBinary();
    ASSERT_TRUE(server);
    ShellRunner::run(*server, {"-p8"}, {.environment = process.environment(), .timeoutSeconds = 60});
    ASSERT_EQ(process.run({"reg", "query", "HKCU\\Software\\Wine"}, {.timeoutSeconds = 120}).exitCode, 0);
    ASSERT_TRUE(LauncherUninstallActivity::isActive(bottle_));
    std::vector<std::string> lines;
    EXPECT_TRUE(PrereqInstaller::applyMouseCaptureMigrationIfNeeded(runtime(), bottle_,
                                                                    [&lines](const std::string& line) { lines.push_back(line); }));
    EXPECT_EQ(test::slurp(marker), "v2\n");
    EXPECT_EQ(query("HKCU\\Software\\Wine\\DirectInput")["MouseWarpOverride"], "force");
}

} // namespace
} // namespace kw
