// A new person's first run, as they walk it on a desktop: welcome, system check, the one-time
// setup (the stand-in Steam installer and the Visual C++ runtime from the local server, their
// signatures checked against the test program's roots), the stand-in Steam client's sign-in, the
// library, and a quit that asks Steam to exit and ends within the orderly quit's bound, leaving no
// Wine process behind.

#include "E2E/Support/Road.hpp"

namespace kw::e2e {
namespace {

class FirstRunE2ETests : public Road {};

TEST_F(FirstRunE2ETests, SetsUpSignsInToSteamAndQuitsCleanly) {
    start();
    ASSERT_TRUE(walkFirstRun());
    ASSERT_TRUE(shows(QStringLiteral("Steam library"), 120s));
    const auto took = quit();
    ASSERT_TRUE(took);
    EXPECT_LE(*took, quitBound + 2s) << "the quit took " << took->count() << " ms";
    EXPECT_TRUE(wineLeft().empty()) << wineLeft().size() << " Wine processes outlived the quit";
}

}  // namespace
}  // namespace kw::e2e
