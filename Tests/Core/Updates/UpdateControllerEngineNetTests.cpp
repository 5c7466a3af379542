// The update controller on the real engine updater, against the local HTTPS server.

#include "Core/Engine/EngineTestSupport.hpp"
#include "UpdateControllerFakes.hpp"
#include "UpdateTestSupport.hpp"

#include "Platform/Bundle.hpp"
#include "Support/HttpsServer.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace kw;
using namespace kw::test;
using Phase = UpdateController::EnginePhase;

namespace {

// Joins the real engine service, a sandboxed engine and a local server to a controller whose
// application updater is a fake. Member order matters: the transport is taken from the server and
// the defaults live in the folder, so both must be declared after what they use.
class ControllerOnTheEngine : public ::testing::Test {
protected:
    HttpsServer server;
    ScopedSharedTransport transport{server.transport()};
    EngineSandbox sandbox;
    TempDir folder{"controller-engine"};
    UserDefaults defaults{"org.halvorn.tests", folder / "defaults"};
    std::shared_ptr<ManualExecutor> executor = std::make_shared<ManualExecutor>();

    // Packs an engine and serves it with a signed manifest. The payload carries the revision, so
    // payloadOf() can later tell which engine is active: "rev-2" gives "payload of rev-2".
    void publish(int64_t build, const std::string& revision) {
        TempDir work("release");
        FakeEngine engine;
        engine.revision = "";
        engine.payload = "payload of " + revision;
        const fs::path archive = work / "engine.tar.xz";
        engine.pack(archive);
        const std::string path = "/engine/engine-" + std::to_string(build) + ".tar.xz";
        server.serve(path, slurp(archive));
        // The manifest is made after packing because it is built from the finished archive. The
        // encoded bytes are kept in one string, since the signature holds for exactly the bytes
        // that are served.
        const std::string bytes = sandbox.manifest(archive, build, revision, server.url(path)).encode();
        server.serve("/engine/manifest.json", bytes);
        server.serve("/engine/manifest.sig", TestSigningKey::base64(sandbox.key.sign(bytes)));
    }

    // The key is a parameter so that a test can hand the controller one that did not sign the
    // manifest. The application feed address is not fetched, because the fake updater just records
    // its calls.
    std::unique_ptr<UpdateController> make(const std::string& publicKey) {
        auto info = validUpdateInfo(publicKey, "https://updates.example/feed.json", "100");
        info["HalvornEngineManifestURL"] = server.url("/engine/manifest.json");
        info["HalvornEngineSignatureURL"] = server.url("/engine/manifest.sig");
        auto script = std::make_shared<FakeAppUpdater::Script>();
        UpdateController::Dependencies dependencies{
            executor, std::make_shared<SystemEngineUpdateService>([] { return true; }), defaults,
            [script](AppUpdaterDelegate& delegate) -> std::unique_ptr<AppUpdater> {
                return std::make_unique<FakeAppUpdater>(script, delegate);
            }};
        return std::make_unique<UpdateController>(platform::Bundle::open(folder.path())->withInfoDictionary(info),
                                                  std::move(dependencies));
    }

    // The first settle() answers the recovery before setup is reported complete. The second runs
    // the probe, the updater's start and the engine check that follows, including an automatic
    // install when that is allowed.
    void start(UpdateController& controller) {
        controller.updateApplicationActivity(true);
        controller.recoverLocalEngineState({});
        executor->settle();
        controller.updateSetupState(true, false);
        executor->settle();
    }
};

} // namespace

TEST_F(ControllerOnTheEngine, ChecksInstallsAndRollsBack) {
    FakeEngine bundled;
    bundled.payload = "bundled";
    sandbox.installActive(bundled);
    publish(2, "rev-2");
    // Stops the start-up check at `available`; with the switch on it would go straight to
    // installing and leave nothing for the user action below.
    defaults.setBoolean(UpdateController::automaticEngineUpdatesKey, false);
    auto controller = make(sandbox.key.publicKeyBase64());
    EXPECT_FALSE(controller->canRollbackEngine());
    start(*controller);
    ASSERT_EQ(controller->enginePhase().kind, Phase::Kind::available) << controller->enginePhase().message();
    // The sentence puts "Engine" before the version, and the version here is itself "Engine 2",
    // hence the doubled word.
    EXPECT_EQ(controller->enginePhase().message(),
              "Engine Engine 2 is ready. Installation waits until games and launchers are closed.");
    EXPECT_EQ(controller->installedEngineDescription(), "Bundled compatibility engine");

    controller->installAvailableEngine();
    executor->settle();
    EXPECT_EQ(controller->enginePhase(), Phase::current());
    EXPECT_EQ(EngineSandbox::payloadOf(sandbox.active()), "payload of rev-2");
    EXPECT_TRUE(controller->canRollbackEngine());
    EXPECT_EQ(controller->installedEngineDescription(), "Engine 2 \u00B7 build 2");

    // The server still offers build 2, which is now the installed one, so the check ends as
    // current and not as available.
    controller->checkForEngineUpdates();
    executor->settle();
    EXPECT_EQ(controller->enginePhase(), Phase::current());

    controller->rollbackEngine();
    executor->settle();
    EXPECT_EQ(controller->enginePhase(), Phase::current());
    EXPECT_EQ(EngineSandbox::payloadOf(sandbox.active()), "bundled");
}

// The switch is not stored here, and an absent value counts as on, so start() alone carries build
// 3 from check to install.
TEST_F(ControllerOnTheEngine, TheStartUpCheckInstallsWhenAllowed) {
    sandbox.installActive();
    publish(3, "rev-3");
    auto controller = make(sandbox.key.publicKeyBase64());
    start(*controller);
    EXPECT_EQ(controller->enginePhase(), Phase::current()) << controller->enginePhase().message();
    EXPECT_EQ(EngineSandbox::payloadOf(sandbox.active()), "payload of rev-3");
}

// Automatic installs are on, so the signature check is what stops this one: sandbox.key signed the
// manifest, but the controller verifies with otherKey.
TEST_F(ControllerOnTheEngine, AnotherKeyInstallsNothing) {
    sandbox.installActive();
    publish(2, "rev-2");
    const TestSigningKey otherKey;
    auto controller = make(otherKey.publicKeyBase64());
    // Taken after the controller is made and before it starts, so the comparison covers what the
    // start-up check does.
    const auto before = EngineSnapshot::take();
    start(*controller);
    EXPECT_EQ(controller->enginePhase(), Phase::failed("The engine update signature is invalid. Nothing was installed."));
    EXPECT_EQ(EngineSnapshot::take(), before);
}
