// The real program on a virtual display: its window appears, and SIGTERM ends it through the
// orderly quit with status 0. A temporary home and support folder keep the user's files out.

#include "App/AppTesting.hpp"
#include "Support/MissingTool.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace kw::app {
namespace {

TEST(ApplicationSmokeUiTests, ShowsItsWindowAndQuitsOnSigterm) {
    if (std::system("command -v xvfb-run >/dev/null 2>&1 && command -v xwininfo >/dev/null 2>&1") != 0)
        KW_SKIP_FOR_MISSING_TOOL("xvfb-run and xwininfo are needed");
    const kw::test::TempDir home("smoke-home");
    const std::string app = std::string(KW_TEST_BINARY_DIR) + "/Sources/KestrelwickApp/kestrelwick";
    const auto script = home.path() / "smoke.sh";
    std::ofstream(script) << "\"$APP\" >\"$OUT.app\" 2>&1 & pid=$!\n"
                             "found=0; end=$(( $(date +%s) + 90 ))\n"
                             "while [ $(date +%s) -lt $end ]; do\n"
                             "  if xwininfo -name 'Halvorn Duro' >/dev/null 2>&1; then found=1; break; fi\n"
                             "  sleep 0.2\n"
                             "done\n"
                             "kill -TERM $pid\n"
                             "end=$(( $(date +%s) + 60 ))\n"
                             "while [ $(date +%s) -lt $end ] && kill -0 $pid 2>/dev/null; do sleep 0.1; done\n"
                             "if kill -0 $pid 2>/dev/null; then kill -KILL $pid; fi\n"
                             "wait $pid; echo \"window=$found status=$?\" >\"$OUT\"\n";
    const std::string out = (home.path() / "result").string();
    const std::string command = "env -u XDG_CONFIG_HOME -u XDG_DATA_HOME -u DISPLAY -u QT_QPA_PLATFORM HOME='" + home.path().string() +
                                "' HALVORN_SUPPORT_ROOT='" + (home.path() / "support").string() + "' APP='" + app +
                                "' OUT='" + out + "' xvfb-run -a sh '" + script.string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::stringstream result;
    result << std::ifstream(out).rdbuf();
    // What the program printed goes with a failure: the temporary home is gone afterwards.
    std::stringstream printed;
    printed << std::ifstream(out + ".app").rdbuf();
    EXPECT_EQ(result.str(), "window=1 status=0\n") << "the program printed:\n" << printed.str();
}

}  // namespace
}  // namespace kw::app
