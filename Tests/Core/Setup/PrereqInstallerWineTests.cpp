#include "Setup/PrereqInstaller.hpp"
#include "Wine/WineProcess.hpp"
#include "Support/DebianWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"
#include "Support/WinePrefix.hpp"
#include "Support/MissingTool.hpp"

#include <gtest/gtest.h>

#include <fstream>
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

} // namespace
} // namespace kw
