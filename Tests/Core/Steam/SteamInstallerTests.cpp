/*
 * Checks the parts of SteamInstaller that work on a bottle's files and on a local port, without
 * downloading anything. Client lays out a Steam folder in a temporary bottle; tests write files
 * into it, call one function and compare the files, the return value and the reported lines. The
 * largest group follows the web helper through its cycle: restore puts Valve's program back,
 * install keeps a copy as steamwebhelper_real.exe and puts the wrapper in its place. Further tests
 * cover the wait for the host's port with a real listening socket, the error texts and the reading
 * of a signer's organisation from tool output.
 */
#include "Foundation/AuthenticodeSignature.hpp"
#include "Foundation/KWResources.hpp"
#include "Steam/SteamError.hpp"
#include "Steam/SteamInstaller.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// A temporary bottle with helpers to write and read below its Steam folder. Creating one makes no
// Steam files, so a test starts from "not installed" and adds just what its case needs.
struct Client {
    TempDir dir{"steam-client"};
    Bottle bottle{"main", dir / "main"};
    // Depends on bottle, which depends on dir; the declaration order of these three members is
    // also their initialisation order and must stay.
    fs::path steam = SteamInstaller::steamDirectory(bottle);
    std::vector<std::string> lines;
    // Captures this, so the handler belongs to the object it was created in; a copied Client would
    // go on reporting into the first one's lines.
    SteamInstaller::LineHandler onLine = [this](const std::string& line) { lines.push_back(line); };

    fs::path write(const fs::path& relative, const std::string& bytes) const {
        // The directory's write() gets a path relative to the temporary root, so steam is first
        // made relative: "steam.exe" becomes "main/drive_c/Program Files (x86)/Steam/steam.exe".
        // fs::relative resolves symbolic links on both sides, so a temporary root reached through
        // a link works too.
        return dir.write(fs::relative(steam, dir.path()) / relative, bytes);
    }
    std::string read(const fs::path& relative) const { return test::slurp(steam / relative); }
};

// A stand-in for Valve's helper: large enough to count as the real one.
std::string valveHelper(char fill = 'V') { return std::string(1200000, fill); }
// Requires the wrapper to be present among the resources: the optional is dereferenced without a
// check.
std::string wrapperBytes() { return test::slurp(*SteamInstaller::wrapperURL()); }

TEST(SteamInstallerTests, PathsAndStateQuestions) {
    Client client;
    EXPECT_EQ(SteamInstaller::steamExe(client.bottle), client.dir / "main/drive_c/Program Files (x86)/Steam/steam.exe");
    // Compares the characters; the constant is a C string, for which EXPECT_EQ would compare
    // addresses.
    EXPECT_STREQ(SteamInstaller::steamWindowsPath, "C:\\Program Files (x86)\\Steam\\steam.exe");
    EXPECT_FALSE(SteamInstaller::isInstalled(client.bottle));
    EXPECT_FALSE(SteamInstaller::isLoggedIn(client.bottle));
    client.write("config/loginusers.vdf", "\"users\" { \"1\" { \"PersonaName\" \"x\" } }");
    // The file and a user entry exist, yet without an AccountName this does not count as logged
    // in.
    EXPECT_FALSE(SteamInstaller::isLoggedIn(client.bottle));
    client.write("config/loginusers.vdf", "\"users\" { \"1\" { \"AccountName\" \"x\" } }");
    EXPECT_TRUE(SteamInstaller::isLoggedIn(client.bottle));
    client.write("steam.exe", "MZ");
    // Two bytes are enough: the question is about the file's presence, not about its size or
    // contents.
    EXPECT_TRUE(SteamInstaller::isInstalled(client.bottle));
}

// installDir reads appmanifest_<id>.acf and returns a folder below steamapps/common that exists on
// disk. The first installdir line decides: if it leads to no existing folder, the result is empty
// even when a later line names a real one.
TEST(SteamInstallerTests, InstallFolderComesFromTheFirstInstalldirLine) {
    Client client;
    // The one game folder on disk. "Gone" is deliberately not created, so cases naming it test the
    // existence check.
    fs::create_directories(client.steam / "steamapps/common/Real Game");
    struct Case {
        const char* name;
        std::string manifest;
        // Folder name below steamapps/common, or nullopt when no folder may be returned.
        std::optional<std::string> folder;
    } cases[] = {
        {"tab-separated", "\"AppState\"\n{\n\t\"installdir\"\t\t\"Real Game\"\n}\n", "Real Game"},
        {"folder missing on disk", "\t\"installdir\"\t\"Gone\"\n", std::nullopt},
        {"first line wins even when missing", "\"installdir\" \"Gone\"\n\"installdir\" \"Real Game\"\n", std::nullopt},
        {"an empty line is skipped", "\"installdir\"\n\"installdir\" \"Real Game\"\n", std::nullopt},
        {"no installdir", "\"name\" \"Real Game\"\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewrites the same manifest for each case, so no trace of the previous text remains.
        client.write("steamapps/appmanifest_570.acf", c.manifest);
        const auto folder = SteamInstaller::installDir(570, client.bottle);
        if (c.folder) {
            // ASSERT leaves the test here, before an empty optional would be dereferenced on the
            // next line.
            ASSERT_TRUE(folder);
            EXPECT_EQ(*folder, client.steam / "steamapps/common" / *c.folder);
        } else {
            EXPECT_FALSE(folder);
        }
    }
    // No manifest was written for this id, which gives an empty result and not an error.
    EXPECT_FALSE(SteamInstaller::installDir(440, client.bottle));
}

// The return value says that the right file is in place; the reported line says that it was
// written. Three calls tell the two apart: missing file, equal file, differing file.
TEST(SteamInstallerTests, DownloadConfigurationIsWrittenOnlyWhenItDiffers) {
    Client client;
    fs::create_directories(client.steam);
    // Pins the length of the text. A deliberate change to the configuration has to change this
    // number too.
    EXPECT_EQ(SteamInstaller::downloadConfiguration().size(), 92u);
    EXPECT_TRUE(SteamInstaller::writeDownloadFix(client.bottle, client.onLine));
    EXPECT_EQ(client.read("steam_dev.cfg"), SteamInstaller::downloadConfiguration());
    ASSERT_EQ(client.lines.size(), 1u);

    client.lines.clear();
    EXPECT_TRUE(SteamInstaller::writeDownloadFix(client.bottle, client.onLine));
    // True without a line: the file already matched, so nothing was written.
    EXPECT_TRUE(client.lines.empty());

    // A single extra newline, 93 bytes instead of 92, is already a difference. The comparison is
    // exact and does not trim.
    client.write("steam_dev.cfg", SteamInstaller::downloadConfiguration() + "\n");
    EXPECT_TRUE(SteamInstaller::writeDownloadFix(client.bottle, client.onLine));
    EXPECT_EQ(client.read("steam_dev.cfg"), SteamInstaller::downloadConfiguration());
    EXPECT_EQ(client.lines.size(), 1u);
}

// A folder counts when its name fits and it holds steamwebhelper.exe. The first three folders each
// miss one of these: a disabled name, no helper, and a name outside the cef pattern. The fourth
// meets both and is the only one listed.
TEST(SteamInstallerTests, WebHelperFoldersAreNamedAndHoldTheHelper) {
    Client client;
    EXPECT_FALSE(SteamInstaller::isBootstrapped(client.bottle));
    client.write("bin/cef/cef.win64.disabled/steamwebhelper.exe", valveHelper());
    client.write("bin/cef/cef.win7/readme.txt", "no helper");
    client.write("bin/cef/other/steamwebhelper.exe", valveHelper());
    EXPECT_TRUE(SteamInstaller::cefDirs(client.bottle).empty());
    EXPECT_FALSE(SteamInstaller::isBootstrapped(client.bottle));
    client.write("bin/cef/cef.win7x64/steamwebhelper.exe", valveHelper());
    EXPECT_EQ(SteamInstaller::cefDirs(client.bottle), std::vector<fs::path>{client.steam / "bin/cef/cef.win7x64"});
}

TEST(SteamInstallerTests, WrapperReplacesValvesHelperAndIsUndoneAtTheNextStart) {
    Client client;
    // Different fill letters per folder, so a helper restored or kept in the wrong folder would
    // show up in the comparison.
    client.write("bin/cef/cef.win64/steamwebhelper.exe", valveHelper('A'));
    client.write("bin/cef/cef.win7x64/steamwebhelper.exe", valveHelper('B'));

    // First start: nothing to restore, both helpers kept and wrapped.
    EXPECT_TRUE(SteamInstaller::restoreValveWebhelpers(client.bottle, client.onLine));
    // With no wrapper installed yet there is nothing to undo, and the message says "verified"
    // instead of "Restored".
    EXPECT_EQ(client.lines.back(), "==> Valve CEF binaries verified");
    EXPECT_TRUE(SteamInstaller::installWebhelperFix(client.bottle, client.onLine));
    EXPECT_EQ(client.lines.back(),
              "==> Installed cefshim in 2 CEF dir(s) \u2014 forces --disable-gpu (fixes black window)");
    // The kept copy is what the next restore relies on; losing it would leave the wrapper as the
    // folder's only helper.
    EXPECT_EQ(client.read("bin/cef/cef.win64/steamwebhelper_real.exe"), valveHelper('A'));
    EXPECT_EQ(client.read("bin/cef/cef.win64/steamwebhelper.exe"), wrapperBytes());
    EXPECT_EQ(client.read("bin/cef/cef.win7x64/steamwebhelper_real.exe"), valveHelper('B'));

    // Next start: Valve's helpers go back first, then the wrapper again.
    EXPECT_TRUE(SteamInstaller::restoreValveWebhelpers(client.bottle, client.onLine));
    // Both folders held the wrapper, hence the count of 2.
    EXPECT_EQ(client.lines.back(), "==> Restored Valve CEF binaries (2 repaired)");
    EXPECT_EQ(client.read("bin/cef/cef.win64/steamwebhelper.exe"), valveHelper('A'));

    // A client update left a new helper in cef.win64: restore leaves it, install keeps it.
    client.write("bin/cef/cef.win64/steamwebhelper.exe", valveHelper('N'));
    EXPECT_TRUE(SteamInstaller::restoreValveWebhelpers(client.bottle, client.onLine));
    EXPECT_TRUE(SteamInstaller::installWebhelperFix(client.bottle, client.onLine));
    // The kept copy must now be the new 'N' and not the earlier 'A', or the next restore would
    // undo the client's update.
    EXPECT_EQ(client.read("bin/cef/cef.win64/steamwebhelper_real.exe"), valveHelper('N'));
    EXPECT_EQ(client.read("bin/cef/cef.win64/steamwebhelper.exe"), wrapperBytes());
}

TEST(SteamInstallerTests, WrapperEdgeCases) {
    {
        SCOPED_TRACE("the wrapper already in place without a kept copy counts, unchanged");
        Client client;
        client.write("bin/cef/cef.win64/steamwebhelper.exe", wrapperBytes());
        EXPECT_TRUE(SteamInstaller::installWebhelperFix(client.bottle, client.onLine));
        // The file in place is the wrapper itself. Keeping it as the "real" helper would make a
        // later restore bring back the wrapper.
        EXPECT_FALSE(fs::exists(client.steam / "bin/cef/cef.win64/steamwebhelper_real.exe"));
    }
    {
        SCOPED_TRACE("a small foreign helper beside a small kept copy is left alone");
        Client client;
        // Both texts are far below the size at which a helper counts as Valve's, so neither may be
        // taken for the original.
        client.write("bin/cef/cef.win64/steamwebhelper.exe", "small foreign helper");
        client.write("bin/cef/cef.win64/steamwebhelper_real.exe", "small kept copy");
        // False, because this folder ends up without the wrapper; the next two checks show that
        // neither file was overwritten.
        EXPECT_FALSE(SteamInstaller::installWebhelperFix(client.bottle, client.onLine));
        EXPECT_EQ(client.read("bin/cef/cef.win64/steamwebhelper.exe"), "small foreign helper");
        EXPECT_EQ(client.read("bin/cef/cef.win64/steamwebhelper_real.exe"), "small kept copy");
    }
    {
        SCOPED_TRACE("no wrapper: a line and false");
        Client client;
        client.write("bin/cef/cef.win64/steamwebhelper.exe", valveHelper());
        // The third argument replaces the default wrapper lookup, which lets the test act out a
        // missing resource.
        EXPECT_FALSE(SteamInstaller::installWebhelperFix(client.bottle, client.onLine, std::nullopt));
        EXPECT_EQ(client.lines.back(),
                  "==> cefshim not found (expected among the application's resources as cefshim.exe)");
        // The lookup has to fail before the helper is moved; otherwise the folder would be left
        // without a usable one.
        EXPECT_EQ(client.read("bin/cef/cef.win64/steamwebhelper.exe"), valveHelper());
    }
    {
        SCOPED_TRACE("cef.win64.disabled comes back before anything else; with both it stays");
        Client client;
        client.write("bin/cef/cef.win64.disabled/steamwebhelper.exe", valveHelper());
        EXPECT_TRUE(SteamInstaller::restoreValveWebhelpers(client.bottle, client.onLine));
        EXPECT_TRUE(fs::exists(client.steam / "bin/cef/cef.win64/steamwebhelper.exe"));
        // Puts the folder back under its disabled name, so that the write below creates a second
        // cef.win64 beside it.
        EXPECT_TRUE(SteamInstaller::disableWin64Cef(client.bottle, client.onLine));
        client.write("bin/cef/cef.win64/steamwebhelper.exe", valveHelper('2'));
        EXPECT_TRUE(SteamInstaller::restoreValveWebhelpers(client.bottle, client.onLine));
        // With both folders present a rename would collide with the live one, so the disabled
        // folder stays where it is.
        EXPECT_TRUE(fs::exists(client.steam / "bin/cef/cef.win64.disabled"));
    }
    {
        SCOPED_TRACE("no cef.win64 helper at all");
        Client client;
        // A helper in cef.win7x64 does not make up for a missing one in cef.win64; restore answers
        // false.
        client.write("bin/cef/cef.win7x64/steamwebhelper.exe", valveHelper());
        EXPECT_FALSE(SteamInstaller::restoreValveWebhelpers(client.bottle, client.onLine));
        EXPECT_EQ(client.lines.back(), "==> Valve's cef.win64 steamwebhelper is missing");
    }
}

TEST(SteamInstallerTests, WrapperComesOnlyFromTheResources) {
    test::TempSupportRoot support("steam-wrapper");
    // A file of the right name in the support folder, a place that must not be searched for the
    // wrapper.
    support.dir().write("cefshim.exe", "anyone's program");
    const auto wrapper = SteamInstaller::wrapperURL();
    EXPECT_EQ(wrapper, KWResources::url("cefshim.exe"));
    EXPECT_NE(wrapper, support / "cefshim.exe");
}

// Four lock-like files directly in the cache folder go. Cookies stays because of its name, and
// sub/SingletonLock stays although its name matches, so the clean-up does not descend into
// subfolders.
TEST(SteamInstallerTests, ChromiumLocksAreRemovedAndNothingElse) {
    Client client;
    const fs::path cache = client.dir / "main/drive_c/users/steamuser/AppData/Local/Steam/htmlcache";
    for (const char* name : {"SingletonLock", "SingletonCookie", "lockfile.lock", "CrashpadMetrics-active.pma",
                             "Cookies", "sub/SingletonLock"})
        client.dir.write(fs::relative(cache / name, client.dir.path()), "x");
    SteamInstaller::purgeChromiumLocks(client.bottle);
    for (const char* gone : {"SingletonLock", "SingletonCookie", "lockfile.lock", "CrashpadMetrics-active.pma"})
        EXPECT_FALSE(fs::exists(cache / gone)) << gone;
    EXPECT_TRUE(fs::exists(cache / "Cookies"));
    EXPECT_TRUE(fs::exists(cache / "sub/SingletonLock"));
}

TEST(SteamInstallerTests, InstallOnAnInstalledBottleDoesNothing) {
    test::TempSupportRoot support("steam-installed");
    Client client;
    client.write("steam.exe", "MZ");
    test::FakeWineRuntime fake;
    // No services are passed, so nothing points this call at a test server. The early return for
    // an installed bottle is what ends it before any download.
    SteamInstaller::install(fake.runtime(), client.bottle, client.onLine);
    EXPECT_EQ(client.lines, std::vector<std::string>{"Steam is already installed in bottle 'main'."});
    EXPECT_FALSE(fs::exists(support / "Downloads"));
    EXPECT_TRUE(fake.calls().empty());
}

// A listener on an ephemeral port of this machine, for the port probe.
struct Listener {
    // -1 marks "no socket", which lets a test close the descriptor itself and tell the destructor
    // so.
    int fd = -1;
    uint16_t port = 0;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zero-initialised, so the port is 0 and the system picks a free one at bind.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0)
            throw std::runtime_error("cannot listen");
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        // The port chosen by the system is known only after bind; getsockname delivers it in
        // network byte order.
        port = ntohs(address.sin_port);
    }
    ~Listener() { ::close(fd); }
};

TEST(SteamInstallerTests, HostSteamIsAskedNothingAndKilledNever) {
    std::vector<std::string> lines;
    const auto onLine = [&](const std::string& line) { lines.push_back(line); };
    {
        Listener listener;
        EXPECT_TRUE(SteamInstaller::portIsInUse(listener.port));
        const auto started = std::chrono::steady_clock::now();
        // The listener is not Steam, so the port stays taken and the half-second wait has to run
        // out with false.
        EXPECT_FALSE(SteamInstaller::quitNativeSteam(onLine, listener.port, 0.5));
        // The bound is 400 ms against a wait of 500 ms, which leaves room for timing slack but
        // still proves that it waited.
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
        // This process holds the port and is still here to close it.
        EXPECT_TRUE(SteamInstaller::portIsInUse(listener.port));
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines.back().find("still in use"), std::string::npos);
        lines.clear();
        // Copied first because the port is needed after the listener has closed.
        const uint16_t port = listener.port;
        ::close(listener.fd);
        // Keeps the destructor from closing the number again, which by then could belong to
        // another open file.
        listener.fd = -1;
        // A free port gives true at once, and since there is nothing to tell the user, no line is
        // reported.
        EXPECT_TRUE(SteamInstaller::quitNativeSteam(onLine, port));
        EXPECT_TRUE(lines.empty());
    }
}

// A quit during a Steam start does not wait out a port another program holds.
TEST(SteamInstallerTests, TheWaitForTheHostsPortEndsOnCancel) {
    Listener listener;
    int looks = 0;
    // The check answers false, then true, so the wait has to end at its second look. The 60
    // seconds are far longer than the test should take, which makes cancellation the only quick
    // way out.
    EXPECT_THROW(SteamInstaller::quitNativeSteam({}, listener.port, 60, [&] { return ++looks >= 2; }),
                 CancellationError);
    EXPECT_EQ(looks, 2);
    // Already cancelled on entry: throws although the wait has its full time left.
    EXPECT_THROW(SteamInstaller::waitForPortFree(listener.port, 60, [] { return true; }), CancellationError);
}

TEST(SteamInstallerTests, ErrorTexts) {
    EXPECT_EQ(SteamError::installerFailed("x").description(), "Steam installer failed: x");
    EXPECT_EQ(SteamError::notInstalled("main").description(),
              "Steam is not installed in bottle 'main'. Install Steam from Add launcher first.");
    // Unlike the other two, launchFailed passes its text through without a prefix.
    EXPECT_EQ(SteamError::launchFailed("as it is").description(), "as it is");
}

// The organisation is taken from the subject below "Signer's certificate:". Subjects in the chain
// or in the list of certificates do not count, and /OU= is not mistaken for /O=. For "/O=Valve
// Corp./CN=Valve Corp." the value ends at the next slash and is "Valve Corp.".
TEST(SteamInstallerTests, SignerOrganisationIsReadFromThePrimarySignature) {
    struct Case {
        const char* name;
        std::string output;
        // nullopt when the organisation is missing or not unique: with two /O= entries neither is
        // picked, even if the first is the expected one.
        std::optional<std::string> organisation;
    } cases[] = {
        {"one organisation",
         "Signature Index: 0  (Primary Signature)\nSigner's certificate:\n\t------------------\n\tSigner #0:\n"
         "\t\tSubject: /C=US/ST=Washington/L=Bellevue/O=Valve Corp./CN=Valve Corp.\n\t\tIssuer : /CN=Root\n"
         "Signing certificate chain verified using:\n\t\tSubject: /O=Other/CN=Root\n",
         "Valve Corp."},
        // Debian 12's osslsigncode 2.5: no rule under the section's title, and the certificates
        // listed again, another publisher's first, before the chain.
        {"osslsigncode 2.5's layout",
         "Current PE checksum   : 000849A3\nCalculated PE checksum: 000849A3\n\nSignature Index: 0  (Primary "
         "Signature)\nMessage digest algorithm  : SHA256\n\nSigner's certificate:\n\tSigner #0:\n"
         "\t\tSubject: /C=US/ST=Washington/O=Valve Corp./CN=Valve Corp.\n\t\tIssuer : /CN=Throw-away root\n"
         "\t\tSerial : 405338CDD04B3E1D609D7A95D3505BBDA94285AE\n\nNumber of certificates: 2\n\tSigner #0:\n"
         "\t\tSubject: /O=Other/CN=Other\n\tSigner #1:\n\t\tSubject: /C=US/ST=Washington/O=Valve Corp./CN=Valve "
         "Corp.\n\nAuthenticated attributes:\n\tMessage digest algorithm: SHA256\n\nSignature verification: ok\n",
         "Valve Corp."},
        {"no organisation", "Signer's certificate:\n\t\tSubject: /CN=Valve Corp.\n", std::nullopt},
        {"two organisations", "Signer's certificate:\n\t\tSubject: /O=Valve Corp./O=Other\n", std::nullopt},
        {"no signer section", "Subject: /O=Valve Corp.\n", std::nullopt},
        {"organisational unit is not the organisation", "Signer's certificate:\n Subject: /OU=Valve Corp.\n",
         std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AuthenticodeSignature::primarySignerOrganization(c.output), c.organisation) << c.name;
}

} // namespace
} // namespace kw
