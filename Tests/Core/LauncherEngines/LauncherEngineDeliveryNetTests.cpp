// The engine choice against the local component service: delivered bundles on 200, the installed
// engine kept on an outage, other answers reported.
#include "LauncherEngineChoiceScene.hpp"
#include "Support/HttpsServer.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

using test::ChoiceScene;
using test::LauncherEngineFixture;

// Registers one answer for each component path of the scene, so a test sets the whole service's
// behaviour with a single status. With 200 the body is the delivered payload; with any other
// status it is empty.
void serveAll(test::HttpsServer& server, const ChoiceScene& scene, int status = 200) {
    const auto tables = scene.fixture.tables();
    auto delivered = LauncherEngineFixture::delivered();
    // The URL comes from the payload's path, but the bytes are looked up by its name.
    for (const auto* table : {&tables.notifications, &tables.filesystem, &tables.threadContext})
        for (const auto& payload : *table)
            server.serve("/engine/components/" + payload.path, status == 200 ? delivered[payload.name] : "", status);
    for (const auto& payload : ControllerRuntime::bundle(scene.fixture.controllerManifest()))
        server.serve("/engine/components/" + payload.path, status == 200 ? delivered[payload.name] : "", status);
}

TEST(LauncherEngineDeliveryNet, AnEpicBottleGetsEveryLayerFromTheServiceOnce) {
    test::HttpsServer server;
    ChoiceScene scene(false, true, server.url("/engine/components/"), server.transport());
    serveAll(server, scene);
    // Set before the run, because the expected engine name below carries a -tc1 part.
    scene.demand = test::Demand::threadContext;
    const auto entry = scene.record(LauncherKind::epic, GraphicsStack::dxvk, "LauncherRuntime-11-cp28");
    EXPECT_EQ(scene.run(entry), "LauncherRuntime-11-cp28-notify2-fs1-tc1-controller1");
    EXPECT_EQ(scene.boundFolder(entry), "LauncherRuntime-11-cp28-notify2-fs1-tc1-controller1");
    // One notification file and one controller file stand for their bundles; the count must still
    // be 1 after the second run.
    EXPECT_EQ(server.hits("/engine/components/launcher-notifications-2/wineserver"), 1);
    EXPECT_EQ(server.hits("/engine/components/controller-1/lib/wine/x86_64-unix/winebus.so"), 1);
    // Again: everything is in place; nothing is fetched.
    EXPECT_EQ(scene.run(entry), "LauncherRuntime-11-cp28-notify2-fs1-tc1-controller1");
    EXPECT_EQ(server.hits("/engine/components/launcher-notifications-2/wineserver"), 1);
}

TEST(LauncherEngineDeliveryNet, AnOutageKeepsTheInstalledEngineAndOtherAnswersAreReported) {
    // The expected text is either an engine folder name or a message starting with "error: ",
    // since run returns both as a string.
    struct Case {
        int status;
        std::string expected;
    };
    for (const auto& c : std::vector<Case>{
             {503, "LauncherRuntime-11-cp28"},
             {404, "LauncherRuntime-11-cp28"},
             {403, "error: The component server returned HTTP 403. Please try again later."},
         }) {
        // A fresh server and scene for each status keep one case's folders and bindings out of the
        // next.
        test::HttpsServer server;
        ChoiceScene scene(false, false, server.url("/engine/components/"), server.transport());
        serveAll(server, scene, c.status);
        const auto entry = scene.record(LauncherKind::battlenet, GraphicsStack::dxvk, "LauncherRuntime-11-cp28");
        EXPECT_EQ(scene.run(entry), c.expected) << c.status;
        // Checked for 403 too: the run reports an error, yet the bottle stays bound to its old
        // engine.
        EXPECT_EQ(scene.boundFolder(entry), "LauncherRuntime-11-cp28") << c.status;
        // A failed delivery must not leave a filesystem engine folder behind.
        EXPECT_FALSE(std::filesystem::exists(scene.fixture.root() / "Runtime/LauncherRuntime-11-cp28-fs1")) << c.status;
    }
}

} // namespace
} // namespace kw
