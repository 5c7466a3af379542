// The Steam step of a setup run with the real installer against the local HTTPS server: a
// download that fails and an installer refused by its signature both stop the run as the Steam
// step's failure, before anything runs in the bottle, and leave the run to be started again.

#include "SetupSandbox.hpp"

#include "Foundation/KWPaths.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/PEBuilder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace kw {
namespace {

constexpr const char* installerPath = "/client/installer/SteamSetup.exe";

struct SteamStepFixture {
    SetupSandbox sandbox;
    test::HttpsServer server;
    TempDir work{"setup-installers"};

    SteamStepFixture() {
        sandbox.services.installSteam = {}; // the real installer
        auto& steam = sandbox.services.steam;
        steam.installerURL = server.url(installerPath);
        steam.transport = server.transport();
        steam.trustedRoot = test::CodeSigningRoot::shared().root();
        steam.settleTimeoutSeconds = 5;
    }

    std::string unsignedInstaller() const {
        auto image = test::PEBuilder::x64().build();
        image.bytes.resize(300000, 0);
        image.writeTo(work / "unsigned.exe");
        return test::slurp(work / "unsigned.exe");
    }
};

TEST(SetupPipelineNetTests, SteamInstallerThatCannotBeFetchedOrTrusted) {
    const std::string steamFailed = "Setup step 'Installing Steam' failed: ";
    {
        SCOPED_TRACE("the download fails");
        SteamStepFixture fixture; // nothing served: the server answers 404
        const std::string text = fixture.sandbox.failure();
        EXPECT_EQ(text, steamFailed + "The server did not hand out the Steam installer (HTTP 404), so check your network "
                        "connection and choose Retry install in a while; the steps already done are kept.");
        EXPECT_FALSE(SetupPipeline::isComplete());
        EXPECT_EQ(fixture.sandbox.calls["prereqs"], 0);
        EXPECT_TRUE(SetupPipeline::mainBottle().exists()); // earlier steps stay done
    }
    {
        SCOPED_TRACE("the installer is not signed");
        SteamStepFixture fixture;
        fixture.server.serve(installerPath, fixture.unsignedInstaller());
        const std::string text = fixture.sandbox.failure();
        // One sentence that ends and says what to do, naming the installer (not the file it was staged in).
        EXPECT_EQ(text, steamFailed + "The Steam installer was not run: it does not carry a valid signature from the expected "
                        "publisher. Choose Retry install in a while; the steps already done are kept.");
        EXPECT_FALSE(fs::exists(SteamInstaller::steamExe(SetupPipeline::mainBottle())));
        EXPECT_FALSE(fs::exists(KWPaths::downloads() / "SteamSetup.exe")) << "a refused installer is not kept";
        EXPECT_EQ(fixture.sandbox.calls["prereqs"], 0);
    }
}

// A quit while the installer still comes: the run ends with the cancellation at once instead of
// waiting for the download, keeps no part of the installer, and a later run starts from the Steam
// step with the earlier steps kept.
TEST(SetupPipelineNetTests, ACancelledSteamDownloadEndsTheRunAndKeepsNoPart) {
    SteamStepFixture fixture;
    test::HttpsServer::Response slow;
    slow.body = fixture.unsignedInstaller();
    slow.pauseBetweenPiecesMs = 2000;
    fixture.server.route(installerPath, slow);
    fixture.sandbox.services.steam.transport.lowSpeedTimeSeconds = 30;  // patient enough for the pauses
    fixture.sandbox.services.isCancelled = [&] { return fixture.server.hits(installerPath) > 0; };
    EXPECT_THROW(fixture.sandbox.run(), CancellationError);
    EXPECT_EQ(fixture.server.hits(installerPath), 1);
    EXPECT_TRUE(fs::is_empty(KWPaths::downloads())) << "no part of the installer is kept";
    EXPECT_EQ(fixture.sandbox.calls["prereqs"], 0);
    EXPECT_TRUE(SetupPipeline::mainBottle().exists());

    fixture.sandbox.services.isCancelled = {};
    fixture.server.serve(installerPath, fixture.unsignedInstaller());
    fixture.sandbox.failure();  // refused for its signature: only the Steam step ran again
    EXPECT_EQ(fixture.sandbox.calls["bottle"], 1);
    EXPECT_EQ(fixture.server.hits(installerPath), 2);
}

} // namespace
} // namespace kw
