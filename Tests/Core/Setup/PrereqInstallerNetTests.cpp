/*
 * Drives PrereqInstaller against real signatures and a local HTTPS server, to show what has to
 * hold before vc_redist.x64.exe is run in a bottle. SigningFixture makes one padded executable,
 * signs it, and hands out intact, altered and unsigned bytes. InstallFixture joins a temporary
 * support root, a shell script in place of wine and the server; a test serves or caches bytes
 * first and then calls install(). Results are read from what is left behind: the script's call
 * log, the cached file, the server's hit count and the bottle's system32.
 */
#include "Setup/PrereqInstaller.hpp"
#include "Foundation/DownloadError.hpp"
#include "Foundation/ShellRunner.hpp"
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

// Installers signed in a throw-away code-signing hierarchy (shared by the whole program: key
// generation is the slow part).
class SigningFixture {
public:
    // Built on first use and kept until the program exits, so the temporary folder outlives the
    // tests that read from it.
    static const SigningFixture& shared() {
        static const SigningFixture fixture;
        return fixture;
    }

    fs::path root() const { return test::CodeSigningRoot::shared().root(); }
    fs::path otherRoot() const { return test::CodeSigningRoot::shared().otherRoot(); }

    // An unsigned Windows executable larger than the installer minimum.
    std::string unsignedInstaller() const { return test::slurp(dir_ / "unsigned.exe"); }
    // The same, signed by a leaf below root().
    std::string signedInstaller() const { return test::slurp(dir_ / "signed.exe"); }
    // The signed file with one byte changed after signing.
    std::string tamperedInstaller() const {
        std::string bytes = signedInstaller();
        // XOR with a non-zero value changes the byte whatever it held, 0x00 becoming 0x5A, and the
        // length stays the same, so the content no longer matches what was signed.
        bytes[4096] = static_cast<char>(bytes[4096] ^ 0x5A);
        return bytes;
    }

private:
    SigningFixture() : dir_("signing") {
        auto image = test::PEBuilder::x64().build();
        // Zero padding brings the image to 300000 bytes before signing. It has to stay above the
        // installer's minimum size, or the download cases could be refused for their length
        // instead, and above 4096 for the byte that tamperedInstaller() changes.
        image.bytes.resize(300000, 0);
        image.writeTo(dir_ / "unsigned.exe");
        test::CodeSigningRoot::shared().sign(dir_ / "unsigned.exe", dir_ / "signed.exe", "Microsoft Corporation");
    }

    TempDir dir_;
};

TEST(PrereqInstallerNetTests, SignatureMustChainToTheTrustedRoot) {
    const auto& signing = SigningFixture::shared();
    TempDir dir("signature");
    struct Case {
        const char* name;
        std::string bytes;
        fs::path root;
        bool accepted;
    } cases[] = {
        {"signed by the trusted root", signing.signedInstaller(), signing.root(), true},
        {"signed under another root", signing.signedInstaller(), signing.otherRoot(), false},
        {"changed after signing", signing.tamperedInstaller(), signing.root(), false},
        {"not signed", signing.unsignedInstaller(), signing.root(), false},
        {"trust anchor missing", signing.signedInstaller(), dir / "absent.pem", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.write("vc_redist.x64.exe", c.bytes);
        if (c.accepted) {
            EXPECT_NO_THROW(PrereqInstaller::verifyAuthenticodeSignature(file, c.root, "/usr/bin/osslsigncode"));
        } else {
            // Caught by hand because the kind matters as well as the type: a missing trust anchor
            // must be reported as invalidContent too. ADD_FAILURE does not return, so the
            // remaining cases still run.
            try {
                PrereqInstaller::verifyAuthenticodeSignature(file, c.root, "/usr/bin/osslsigncode");
                ADD_FAILURE() << "accepted";
            } catch (const DownloadError& error) {
                EXPECT_EQ(error.kind(), DownloadError::Kind::invalidContent);
            }
        }
    }
}

// The installer reaches the bottle through the same scripted Wine as the unit tests: it
// creates vcruntime140.dll when the test says so.
struct InstallFixture {
    // The bottle path is built from support, so support has to stay declared above it.
    test::TempSupportRoot support{"prereq-net"};
    test::FakeWineRuntime fake;
    test::HttpsServer server;
    Bottle bottle{"main", support / "Bottles/main"};
    PrereqInstaller::Services services;
    std::vector<std::string> lines;

    explicit InstallFixture(bool installerCreatesDLL, int installerExit = 0) {
        fs::create_directories(bottle.driveC() / "windows/system32");
        // The script logs its arguments as one line before it looks at them, so a run that fails
        // is logged too. Calls other than the installer, such as reg add, exit 0 without output.
        std::string s = "#!/bin/sh\n";
        s += "echo \"$*\" >> '" + (fake.root() / "wine-calls").string() + "'\n";
        s += "case \"$1\" in *vc_redist.x64.exe)\n  echo 'installer output'\n";
        if (installerCreatesDLL) s += "  : > \"$WINEPREFIX/drive_c/windows/system32/vcruntime140.dll\"\n";
        s += "  exit " + std::to_string(installerExit) + " ;;\nesac\nexit 0\n";
        // The fake runtime's wine is overwritten in place, which keeps its executable bit. The
        // temporary stream is closed at the end of the statement, so the script is complete before
        // anything starts it.
        std::ofstream(fake.binDirectory() / "wine") << s;
        services.vcRedistURL = server.url("/vs/17/release/vc_redist.x64.exe");
        services.transport = server.transport();
        services.vcRedistTrustedRoot = SigningFixture::shared().root();
        services.isBottleActive = [](const Bottle&) { return false; };
        services.isSteamClientRunning = [](const Bottle&) { return false; };
    }

    // services is read when install() is called, so a test can replace one of its checks after the
    // fixture is built.
    void install() {
        PrereqInstaller::installVCRedist(fake.runtime(), bottle, [this](const std::string& l) { lines.push_back(l); },
                                         services);
    }
    // The log appears with the first call. Tests that compare with an empty text rely on slurp
    // giving one for a file that is not there.
    std::string wineCalls() const { return test::slurp(fake.root() / "wine-calls"); }
    fs::path cached() const { return support / "Downloads/vc_redist.x64.exe"; }
    int hits() const { return server.hits("/vs/17/release/vc_redist.x64.exe"); }
};

TEST(PrereqInstallerNetTests, SignedInstallerRunsAndOverridesFollow) {
    // A process's exit status keeps the low eight bits, so 3010 arrives as 194 (3010 - 11 * 256),
    // which is still non-zero.
    InstallFixture f(true, 3010); // a non-zero exit with the runtime in place is success
    f.server.serve("/vs/17/release/vc_redist.x64.exe", SigningFixture::shared().signedInstaller());

    f.install();

    // rfind with position 0 tests the start of the log: the installer has to be the first call,
    // before any override.
    EXPECT_EQ(f.wineCalls().rfind(f.cached().string() + " /install /quiet /norestart\n", 0), 0u);
    EXPECT_NE(f.wineCalls().find("reg add HKCU\\Software\\Wine\\DllOverrides /v vccorlib140 /d native,builtin /f"),
              std::string::npos);
    EXPECT_TRUE(fs::exists(f.cached()));
    EXPECT_EQ(f.lines.back(), "==> VC++ DLL overrides set (native,builtin)");
    bool logged = false;
    for (const auto& entry : fs::directory_iterator(f.support / "Logs"))
        logged |= entry.path().filename().string().rfind("vcredist-main-", 0) == 0;
    EXPECT_TRUE(logged);
}

// Whatever is cached or served, nothing unsigned reaches Wine.
TEST(PrereqInstallerNetTests, UnsignedInstallerNeverRuns) {
    struct Case {
        const char* name;
        std::string cached; // empty: nothing cached
        std::string served;
        bool succeeds;
    } cases[] = {
        {"unsigned download", "", SigningFixture::shared().unsignedInstaller(), false},
        {"tampered download", "", SigningFixture::shared().tamperedInstaller(), false},
        {"cached unsigned file is replaced", SigningFixture::shared().unsignedInstaller(),
         SigningFixture::shared().signedInstaller(), true},
        {"cached short file is replaced", "MZ", SigningFixture::shared().signedInstaller(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallFixture f(true);
        if (!c.cached.empty()) f.support.dir().write("Downloads/vc_redist.x64.exe", c.cached);
        f.server.serve("/vs/17/release/vc_redist.x64.exe", c.served);
        if (c.succeeds) {
            f.install();
            EXPECT_EQ(test::slurp(f.cached()), c.served);
            // One hit shows that the cached bytes were rejected and fetched anew, not run.
            EXPECT_EQ(f.hits(), 1);
        } else {
            EXPECT_THROW(f.install(), DownloadError);
            EXPECT_EQ(f.wineCalls(), "");
            EXPECT_FALSE(fs::exists(f.cached()));
            // The script would create the DLL if it ran, so its absence is a second sign, beside
            // the empty log, that the installer was not started.
            EXPECT_FALSE(fs::exists(f.bottle.driveC() / "windows/system32/vcruntime140.dll"));
        }
    }
}

// A redirect away from https is told as every installer download tells it, not in the transport's words.
TEST(PrereqInstallerNetTests, InsecureRedirectIsToldInOwnWords) {
    InstallFixture f(true);
    f.server.redirect("/vs/17/release/vc_redist.x64.exe",
                      "http://127.0.0.1:" + std::to_string(f.server.port()) + "/vc_redist.x64.exe");
    try {
        f.install();
        FAIL() << "expected a refusal";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Download of vc_redist.x64.exe failed: The publisher redirected to an insecure download. The "
                  "installer was not opened.");
    }
    EXPECT_EQ(f.wineCalls(), "");
    EXPECT_FALSE(fs::exists(f.cached()));
}

TEST(PrereqInstallerNetTests, InstallerWithoutResultDiscardsTheCache) {
    // An exit code of 0 proves nothing by itself: without vcruntime140.dll in system32 the run
    // counts as failed.
    InstallFixture f(false, 0);
    f.support.dir().write("Downloads/vc_redist.x64.exe", SigningFixture::shared().signedInstaller());

    try {
        f.install();
        FAIL() << "expected SetupError";
    } catch (const SetupError& error) {
        EXPECT_EQ(error.description(),
                  "Setup step 'Installing game prerequisites' failed: vcruntime140.dll missing after "
                  "vc_redist.x64.exe (exit 0). The cached installer was discarded \u2014 just retry. Log tail:\n"
                  "installer output\n");
    }
    EXPECT_EQ(f.hits(), 0); // the valid cached file was used
    EXPECT_FALSE(fs::exists(f.cached()));
    // The overrides come after the check for the DLL, so a failed install leaves them unset.
    EXPECT_EQ(f.wineCalls().find("reg add"), std::string::npos);
}

TEST(PrereqInstallerNetTests, BusyBottleGetsNoInstaller) {
    InstallFixture f(true);
    // A validly signed installer is on offer, so the busy bottle is the one reason left to refuse.
    f.server.serve("/vs/17/release/vc_redist.x64.exe", SigningFixture::shared().signedInstaller());
    f.services.isBottleActive = [](const Bottle&) { return true; };

    EXPECT_THROW(f.install(), SetupError);
    EXPECT_EQ(f.wineCalls(), "");
}

} // namespace
} // namespace kw
