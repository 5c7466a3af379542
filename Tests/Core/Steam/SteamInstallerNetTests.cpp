/*
 * Runs SteamInstaller::install end to end against a local HTTPS server and a shell script that
 * stands in for Wine. A shared set of signed, foreign-signed, altered and unsigned installers is
 * built once; a fixture then gives each scenario its own support root, bottle, server and script.
 * The tests choose what the server sends or what already lies in the download cache, run the
 * install, and read the outcome from three places: the script's call log, the server's hit count
 * and the files left on disk. What is served, cached or trusted has to be set before install() is
 * called.
 */
#include "Foundation/DownloadError.hpp"
#include "Steam/SteamError.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Support/CodeSigningRoot.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/HttpsServer.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// Installers signed under the test root: by Valve, by someone else, and one changed afterwards.
struct Installers {
    TempDir dir{"steam-installers"};
    std::string valve, otherSigner, tampered, unsignedBytes;

    Installers() {
        auto image = test::PEBuilder::x64().build();
        // The padding puts offset 4096, the byte changed further down, well inside the image.
        image.bytes.resize(300000, 0);
        image.writeTo(dir / "unsigned.exe");
        unsignedBytes = test::slurp(dir / "unsigned.exe");
        const auto& signing = test::CodeSigningRoot::shared();
        signing.sign(dir / "unsigned.exe", dir / "valve.exe", "Valve Corp.");
        // Shares its first ten characters with "Valve Corp." and differs at the eleventh, so a
        // signer check by prefix "Valve Corp" would let it through.
        signing.sign(dir / "unsigned.exe", dir / "other.exe", "Valve Corp Impostor");
        valve = test::slurp(dir / "valve.exe");
        otherSigner = test::slurp(dir / "other.exe");
        tampered = valve;
        // XOR with a non-zero value is certain to change the byte, while the length and the
        // embedded signature stay as they were.
        tampered[4096] = static_cast<char>(tampered[4096] ^ 0x5A);
    }
};

const Installers& installers() {
    // Signing happens on first use and the result is shared by the whole test process; it is const
    // so that no test can alter another's bytes.
    static const Installers shared;
    return shared;
}

// The installer reaches the bottle through a scripted Wine that makes steam.exe when told to.
struct InstallFixture {
    // Declared before bottle, whose prefix is built from it; members are initialised in
    // declaration order.
    test::TempSupportRoot support{"steam-net"};
    test::FakeWineRuntime fake;
    test::HttpsServer server;
    Bottle bottle{"main", support / "Bottles/main"};
    SteamInstaller::Services services;
    std::vector<std::string> lines;

    explicit InstallFixture(bool installerMakesSteam) {
        fs::create_directories(bottle.driveC());
        std::string s = "#!/bin/sh\n";
        // Each call appends its arguments as one line joined by spaces, which is why the tests can
        // search for "SteamSetup.exe /S" as plain text.
        s += "echo \"$*\" >> '" + (fake.root() / "wine-calls").string() + "'\n";
        // Matches on the first argument alone. Other Wine calls fall through to exit 0 and print
        // nothing.
        s += "case \"$1\" in *SteamSetup.exe)\n  echo 'installer output'\n";
        if (installerMakesSteam)
            s += "  mkdir -p \"$WINEPREFIX/drive_c/Program Files (x86)/Steam\" && : > \"$WINEPREFIX/drive_c/Program "
                 "Files (x86)/Steam/steam.exe\"\n";
        // The setup branch exits with 3 in both variants, even when steam.exe was made. Success
        // therefore has to be judged by the client's presence and not by the exit code.
        s += "  exit 3 ;;\nesac\nexit 0\n";
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the script before anything tries to run it.
        std::ofstream(fake.binDirectory() / "wine") << s;
        services.installerURL = server.url("/client/installer/SteamSetup.exe");
        services.transport = server.transport();
        services.trustedRoot = test::CodeSigningRoot::shared().root();
        services.settleTimeoutSeconds = 5;
    }

    void install() {
        SteamInstaller::install(fake.runtime(), bottle, [this](const std::string& l) { lines.push_back(l); },
                                services);
    }
    // The script creates this log on its first call, so an empty text stands for "Wine was not
    // called".
    std::string wineCalls() const { return test::slurp(fake.root() / "wine-calls"); }
    fs::path cached() const { return support / "Downloads/SteamSetup.exe"; }
    int hits() const { return server.hits("/client/installer/SteamSetup.exe"); }
};

TEST(SteamInstallerNetTests, OnlyAnInstallerSignedByValveUnderTheTrustedRootRuns) {
    struct Case {
        const char* name;
        std::string served;
        bool trustOtherRoot;
        bool runs;
    } cases[] = {
        {"signed by Valve", installers().valve, false, true},
        {"signed by another holder under the same root", installers().otherSigner, false, false},
        {"changed after signing", installers().tampered, false, false},
        {"not signed", installers().unsignedBytes, false, false},
        {"signed under a root that is not trusted", installers().valve, true, false},
    };
    // A fresh fixture per case keeps a cached installer or a call log from leaking into the next
    // one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture fixture(true);
        // Replaces the anchor set by the fixture's constructor. The served bytes are the same as
        // in the accepted case, so the root alone decides.
        if (c.trustOtherRoot) fixture.services.trustedRoot = test::CodeSigningRoot::shared().otherRoot();
        fixture.server.serve("/client/installer/SteamSetup.exe", c.served);
        if (c.runs) {
            fixture.install();
            EXPECT_TRUE(SteamInstaller::isInstalled(fixture.bottle));
            EXPECT_NE(fixture.wineCalls().find("SteamSetup.exe /S"), std::string::npos);
            EXPECT_EQ(fixture.lines.back(), "==> Steam installed: " + SteamInstaller::steamExe(fixture.bottle).string());
        } else {
            try {
                fixture.install();
                // Reaching this line means that no exception came; the failure is recorded and the
                // checks below still run.
                ADD_FAILURE() << "installed";
            } catch (const DownloadError& error) {
                EXPECT_EQ(error.kind(), DownloadError::Kind::invalidContent);
            }
            EXPECT_EQ(fixture.wineCalls(), "") << "the installer ran";
            // A refused download must not stay behind, or the next install would find it in the
            // cache.
            EXPECT_FALSE(fs::exists(fixture.cached()));
        }
    }
}

TEST(SteamInstallerNetTests, CachedInstallerIsVerifiedAgainBeforeItRuns) {
    {
        SCOPED_TRACE("a valid cached copy is reused without a download");
        InstallFixture fixture(true);
        fixture.server.serve("/client/installer/SteamSetup.exe", installers().valve);
        fixture.support.dir().write("Downloads/SteamSetup.exe", installers().valve);
        fixture.install();
        // The cached and the served bytes are identical here, so the hit count is the sole
        // evidence that the cache was used.
        EXPECT_EQ(fixture.hits(), 0);
        EXPECT_TRUE(SteamInstaller::isInstalled(fixture.bottle));
    }
    {
        SCOPED_TRACE("a cached copy changed on disk is replaced by a verified download");
        InstallFixture fixture(true);
        fixture.server.serve("/client/installer/SteamSetup.exe", installers().valve);
        fixture.support.dir().write("Downloads/SteamSetup.exe", installers().tampered);
        fixture.install();
        EXPECT_EQ(fixture.hits(), 1);
        // The good download takes the place of the altered file, so a later install can reuse it.
        EXPECT_EQ(test::slurp(fixture.cached()), installers().valve);
    }
    {
        SCOPED_TRACE("a cached copy by another signer is never run, even when the server sends the same");
        InstallFixture fixture(true);
        fixture.server.serve("/client/installer/SteamSetup.exe", installers().otherSigner);
        fixture.support.dir().write("Downloads/SteamSetup.exe", installers().otherSigner);
        EXPECT_THROW(fixture.install(), DownloadError);
        EXPECT_EQ(fixture.wineCalls(), "");
    }
}

// A redirect away from https is told as every installer download tells it, not in the transport's words.
TEST(SteamInstallerNetTests, InsecureRedirectIsToldInOwnWords) {
    InstallFixture fixture(true);
    // The target is plain http on the server's own port; the refusal has to come from the change
    // of scheme, before the target is fetched.
    fixture.server.redirect("/client/installer/SteamSetup.exe",
                            "http://127.0.0.1:" + std::to_string(fixture.server.port()) + "/SteamSetup.exe");
    try {
        fixture.install();
        FAIL() << "expected a refusal";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.description(), "Download of SteamSetup.exe failed: The publisher redirected to an insecure "
                                       "download. The installer was not opened.");
    }
    EXPECT_EQ(fixture.wineCalls(), "");
    EXPECT_FALSE(fs::exists(fixture.cached()));
}

// The signature is good, but the script makes no steam.exe. The error carries the script's exit
// code 3 and its printed output. The cached file has to go because a validly signed copy would
// otherwise be reused without a download and fail the same way on the next try.
TEST(SteamInstallerNetTests, InstallerThatLeavesNoClientFailsAndDropsTheCache) {
    InstallFixture fixture(false);
    fixture.server.serve("/client/installer/SteamSetup.exe", installers().valve);
    try {
        fixture.install();
        ADD_FAILURE() << "installed";
    } catch (const SteamError& error) {
        EXPECT_EQ(error.kind(), SteamError::Kind::installerFailed);
        EXPECT_EQ(error.description(), "Steam installer failed: steam.exe missing after setup (exit 3). The cached "
                                       "installer was discarded \u2014 just retry. Log tail:\ninstaller output\n");
    }
    EXPECT_FALSE(fs::exists(fixture.cached()));
}

TEST(SteamInstallerNetTests, MissingTrustAnchorRefusesBeforeAnyDownload) {
    InstallFixture fixture(true);
    // The path names a file that was not created. The server is ready to deliver a good installer,
    // so zero hits shows that the anchor is looked at first.
    fixture.services.trustedRoot = fixture.support / "absent.pem";
    fixture.server.serve("/client/installer/SteamSetup.exe", installers().valve);
    EXPECT_THROW(fixture.install(), SteamError);
    EXPECT_EQ(fixture.hits(), 0);
}

} // namespace
} // namespace kw
