// The Steam step of a setup run with the real installer against the local HTTPS server: a
// download that fails and an installer refused by its signature both stop the run as the Steam
// step's failure, before anything runs in the bottle, and leave the run to be started again.

#include "SetupSandbox.hpp"

#include "Foundation/KWPaths.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/PEBuilder.hpp"

#include <gtest/gtest.h>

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
        EXPECT_EQ(text, steamFailed +
                            "the server did not hand out SteamSetup.exe (HTTP 404), so check your network connection "
                            "and choose Retry install in a while; the steps already done are kept.");
        EXPECT_FALSE(SetupPipeline::isComplete());
        EXPECT_EQ(fixture.sandbox.calls["prereqs"], 0);
        EXPECT_TRUE(SetupPipeline::mainBottle().exists()); // earlier steps stay done
    }
    {
        SCOPED_TRACE("the installer is not signed");
        SteamStepFixture fixture;
        fixture.server.serve(installerPath, fixture.unsignedInstaller());
        const std::string text = fixture.sandbox.failure();
        // The refusal names the installer, not the file it was staged in.
        EXPECT_EQ(text, steamFailed + "SteamSetup.exe is not a valid Windows installer: it does not carry a valid "
                                      "signature from the expected publisher");
        EXPECT_FALSE(fs::exists(SteamInstaller::steamExe(SetupPipeline::mainBottle())));
        EXPECT_FALSE(fs::exists(KWPaths::downloads() / "SteamSetup.exe")) << "a refused installer is not kept";
        EXPECT_EQ(fixture.sandbox.calls["prereqs"], 0);
    }
}

} // namespace
} // namespace kw
