/*
 * Checks how PrereqInstaller changes a bottle, without a real Wine: the runtime's DLL overrides,
 * the copying of graphics modules, the mouse-capture values and, at the end, SteamLauncher's
 * client check. ScriptedWine records the calls and answers them from small control files that a
 * test writes beforehand. Fixture adds the bottle, the collected log lines and the Services whose
 * callbacks decide whether the bottle looks busy or Steam looks open. A test sets these up, calls
 * an installer function, then compares the recorded calls, in order, and the files left in the
 * bottle.
 */
#include "Setup/PrereqInstaller.hpp"
#include "Foundation/KWResources.hpp"
#include "Foundation/DownloadError.hpp"
#include "Wine/WineProcess.hpp"
#include "GraphicsRouting/GraphicsExecutableRouterError.hpp"
#include "Platform/ProcessFacts.hpp"
#include "Steam/EngineSwitcher.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/ScriptedProcessFacts.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <cstdio>

#include <algorithm>
#include <fstream>
#include <memory>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::FakeWineRuntime;
using test::TempSupportRoot;

// A fake runtime whose wine records every call and acts like the parts of Wine used here:
// `reg add` fails for the value name written to fail-on (printing a line), and the installer
// creates vcruntime140.dll when told to and exits with the chosen code.
class ScriptedWine {
public:
    // The fake runtime's own wine is moved aside and a script takes its place. The script first
    // passes its arguments to the moved one, which keeps the record that wineCalls() reads, and
    // then decides on its own output and exit code.
    ScriptedWine() {
        const fs::path bin = fake.binDirectory();
        fs::rename(bin / "wine", bin / "wine-record");
        const fs::path control = fake.root() / "control";
        fs::create_directories(control);
        std::string s = "#!/bin/sh\n";
        s += "C='" + control.string() + "'\n";
        s += "'" + (bin / "wine-record").string() + "' \"$@\" >/dev/null\n";
        s += "case \"$1\" in\n";
        s += "reg)\n";
        // In reg add KEY /v NAME the value name is the fifth argument. Without a fail-on file the
        // test is false and the call succeeds; the name is compared whole, so vcruntime140 does
        // not match vcruntime140_1.
        s += "  if [ -f \"$C/fail-on\" ] && [ \"$5\" = \"$(/usr/bin/cat \"$C/fail-on\")\" ]; then\n";
        s += "    echo \"reg: access denied for $5\"; exit 5; fi\n";
        s += "  echo 'The operation completed successfully.'; exit 0 ;;\n";
        s += "*vc_redist.x64.exe)\n";
        s += "  echo 'installer ran'\n";
        // The control files are looked up on each run, so a test can set them after construction.
        // The folder is made first because the redirection cannot create it.
        s += "  if [ -f \"$C/installer-creates-dll\" ]; then\n";
        s += "    /usr/bin/mkdir -p \"$WINEPREFIX/drive_c/windows/system32\"\n";
        s += "    : > \"$WINEPREFIX/drive_c/windows/system32/vcruntime140.dll\"; fi\n";
        s += "  exit \"$(/usr/bin/cat \"$C/installer-code\" 2>/dev/null || echo 0)\" ;;\n";
        s += "esac\n";
        s += "exit 0\n";
        const fs::path wine = bin / "wine";
        std::ofstream(wine) << s;
        // The rename took the executable file away, so this one is new and needs its execute
        // permission set.
        fs::permissions(wine, fs::perms::owner_all);
    }

    void failRegistryValue(const std::string& name) const { write("fail-on", name); }
    void installerCreatesDLL() const { write("installer-creates-dll", ""); }
    void installerExitCode(int code) const { write("installer-code", std::to_string(code)); }

    WineRuntime runtime() const { return fake.runtime(); }

    // Arguments of every wine call, oldest first.
    std::vector<std::vector<std::string>> wineCalls() const {
        std::vector<std::vector<std::string>> out;
        for (const auto& call : fake.calls("wine")) out.push_back(call.arguments);
        return out;
    }
    size_t wineserverWaits() const { return fake.calls("wineserver").size(); }

    FakeWineRuntime fake;

private:
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(fake.root() / "control" / name) << text;
    }
};

// bottle is built from support, and log keeps a pointer to this object, so the order of members
// matters and a Fixture must not be copied or moved while log is in use.
struct Fixture {
    TempSupportRoot support{"prereq"};
    ScriptedWine wine;
    Bottle bottle{"main", support / "Bottles/main"};
    std::vector<std::string> lines;
    PrereqInstaller::LineHandler log = [this](const std::string& line) { lines.push_back(line); };

    // system32 is there but empty, so the runtime counts as not installed until a test writes
    // vcruntime140.dll.
    Fixture() { fs::create_directories(bottle.driveC() / "windows/system32"); }

    // Checks that answer from counters, so a test can change its answer between calls.
    static PrereqInstaller::Services services(std::function<bool()> active, std::function<bool()> steam) {
        PrereqInstaller::Services services;
        // Nothing is expected to listen on port 1 of the local machine: a test that goes for the
        // download gets a DownloadError instead of a file.
        services.vcRedistURL = "https://127.0.0.1:1/unreachable/vc_redist.x64.exe";
        services.vcRedistTrustedRoot.reset(); // the shipped anchor
        // The callbacks are taken by value and copied again, so a counter inside one has to be
        // shared, as with make_shared in the tests below, to keep a single count.
        services.isBottleActive = [active](const Bottle&) { return active(); };
        services.isSteamClientRunning = [steam](const Bottle&) { return steam(); };
        // The fake server's wait ends at once; only a session the checks keep busy runs out the bound.
        services.wineSessionSettleSeconds = 3;
        return services;
    }
    static PrereqInstaller::Services idle() {
        return services([] { return false; }, [] { return false; });
    }

    bool logged(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
    // The marker sits in the prefix, so it speaks for this one bottle and disappears with it.
    fs::path marker() const { return bottle.prefix / ".halvorn-mouse-capture-v2"; }
};

std::vector<std::string> overrideCall(const std::string& name, const std::string& value) {
    return {"reg", "add", "HKCU\\Software\\Wine\\DllOverrides", "/v", name, "/d", value, "/f"};
}

TEST(PrereqInstallerTests, InstalledRuntimeOnlyRewritesTheSevenOverrides) {
    Fixture f;
    std::ofstream(f.bottle.driveC() / "windows/system32/vcruntime140.dll") << "dll";

    PrereqInstaller::installVCRedist(f.wine.runtime(), f.bottle, f.log, Fixture::idle());

    std::vector<std::vector<std::string>> expected;
    // The names are spelled out instead of read from vcRuntimeDLLs(), so that dropping or
    // reordering one there is noticed. The order counts, since the recorded calls are compared as
    // a list.
    for (const auto* name : {"msvcp140", "msvcp140_1", "msvcp140_2", "vcruntime140", "vcruntime140_1", "concrt140",
                             "vccorlib140"})
        expected.push_back(overrideCall(name, "native,builtin"));
    EXPECT_EQ(f.wine.wineCalls(), expected);
    EXPECT_TRUE(f.logged("==> VC++ runtime already installed \u2014 ensuring DLL overrides"));
    EXPECT_TRUE(f.logged("==> VC++ DLL overrides set (native,builtin)"));
    EXPECT_FALSE(fs::exists(f.support / "Downloads/vc_redist.x64.exe"));
}

// Wine puts its own stand-in vcruntime140.dll into every prefix; it is not Microsoft's runtime.
TEST(PrereqInstallerTests, WineStandInDoesNotCountAsInstalled) {
    for (const char* mark : {"Wine builtin DLL", "Wine placeholder DLL"}) {
        SCOPED_TRACE(mark);
        Fixture f;
        // A stub of 128 bytes with MZ at the start and the mark at offset 0x40. Each replace swaps
        // equal lengths, so the size stays: the 16 characters of the first mark fill 0x40 to 0x4F,
        // the 20 of the second 0x40 to 0x53.
        std::string stub(0x80, '\0');
        stub.replace(0, 2, "MZ");
        stub.replace(0x40, std::string(mark).size(), mark);
        std::ofstream(f.bottle.driveC() / "windows/system32/vcruntime140.dll") << stub;

        EXPECT_THROW(PrereqInstaller::installVCRedist(f.wine.runtime(), f.bottle, f.log, Fixture::idle()),
                     DownloadError); // it went for the installer (the test address is unreachable)
        EXPECT_TRUE(f.wine.wineCalls().empty());
    }
}

// Without its trust anchor the installer is neither fetched nor run.
TEST(PrereqInstallerTests, MissingTrustAnchorRefusesTheInstaller) {
    Fixture f;
    auto services = Fixture::idle();
    services.vcRedistTrustedRoot = f.bottle.prefix / "no-such-anchor.pem";
    // The error type tells when the refusal came: had the download been tried first, the
    // unreachable address would have raised a DownloadError.
    EXPECT_THROW(PrereqInstaller::installVCRedist(f.wine.runtime(), f.bottle, f.log, services), SetupError);
    EXPECT_TRUE(f.wine.wineCalls().empty());
}

// The shipped anchor is exactly Microsoft's two roots, recognised by their SHA-256 fingerprints.
TEST(PrereqInstallerTests, ShippedTrustAnchorHoldsMicrosoftsRoots) {
    auto shipped = KWResources::url(PrereqInstaller::vcRedistRootCertificateResource);
    ASSERT_TRUE(shipped);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(shipped->c_str(), "r"), &BIO_free);
    ASSERT_TRUE(bio);
    std::vector<std::string> fingerprints;
    // Each call reads the next certificate from the file and returns null when none is left, which
    // ends the loop. The caller owns what it returns, so it is freed once the digest is taken.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int len = 0;
        X509_digest(cert, EVP_sha256(), md, &len);
        X509_free(cert);
        std::string hexText;
        for (unsigned i = 0; i < len; ++i) {
            // Two hex digits and the terminating zero; %02x keeps a leading zero, so the byte 10
            // gives 0a.
            char byte[3];
            std::snprintf(byte, sizeof byte, "%02x", md[i]);
            hexText += byte;
        }
        fingerprints.push_back(hexText);
    }
    // The whole list is compared, so a third certificate, a missing one or a changed order fails.
    EXPECT_EQ(fingerprints, (std::vector<std::string>{
                                "847df6a78497943f27fc72eb93f9a637320a02b561d0a91b09e87a7807ed7c61", // 2011
                                "df545bf919a2439c36983b54cdfc903dfa4f37d3996d8d84b4c31eec6f3c163e", // 2010
                            }));
}

TEST(PrereqInstallerTests, FailedOverrideStopsAndQuotesTheOutput) {
    Fixture f;
    std::ofstream(f.bottle.driveC() / "windows/system32/vcruntime140.dll") << "dll";
    // The fourth of the seven names, so there are calls before it to count and three after it that
    // must not be made.
    f.wine.failRegistryValue("vcruntime140");

    try {
        PrereqInstaller::installVCRedist(f.wine.runtime(), f.bottle, f.log, Fixture::idle());
        FAIL() << "expected SetupError";
    } catch (const SetupError& error) {
        EXPECT_EQ(error.step(), SetupStep::prereqs);
        EXPECT_EQ(error.description(), "Setup step 'Installing game prerequisites' failed: DllOverrides "
                                       "vcruntime140=native,builtin reg add exited 5. Output tail:\n"
                                       "reg: access denied for vcruntime140\n");
    }
    EXPECT_EQ(f.wine.wineCalls().size(), 4u); // the three before it, then the failing one
}

// The quoted output ends with its last 400 characters, not bytes: a tail cut inside a
// character would make the message invalid text.
TEST(PrereqInstallerTests, QuotedOutputKeepsWholeCharacters) {
    Fixture f;
    std::string name;
    // Each é takes two bytes, so the name has 900 bytes but 450 characters, enough to exceed the
    // limit in either unit. The failing script prints it back, which puts it into the quoted
    // output.
    for (int i = 0; i < 450; ++i) name += "\xC3\xA9"; // é
    f.wine.failRegistryValue(name);
    try {
        PrereqInstaller::setDllOverride(WineProcess(f.wine.runtime(), f.bottle), name, "builtin", SetupStep::graphics,
                                        f.log);
        FAIL() << "expected SetupError";
    } catch (const SetupError& error) {
        // 13 is the length of the search text with its newline, so tail starts right behind it.
        const std::string tail = error.detail().substr(error.detail().find("Output tail:\n") + 13);
        // The output's own newline is one of the 400 characters, which leaves 399 from the name: 2
        // * 399 = 798 bytes, so the tail starts at byte 102 of the 900, on a character boundary.
        EXPECT_EQ(tail, name.substr(name.size() - 2 * 399) + "\n");
    }
}

// A bottle that runs programs is never changed: neither the registry nor system32.
TEST(PrereqInstallerTests, BusyBottleIsRefusedBeforeAnyChange) {
    Fixture f;
    // The runtime is in place, so the overrides are what is left to do; they have to be refused as
    // well.
    std::ofstream(f.bottle.driveC() / "windows/system32/vcruntime140.dll") << "dll";
    const auto busy = Fixture::services([] { return true; }, [] { return false; });

    try {
        PrereqInstaller::installVCRedist(f.wine.runtime(), f.bottle, f.log, busy);
        FAIL() << "expected SetupError";
    } catch (const SetupError& error) {
        EXPECT_EQ(error.step(), SetupStep::prereqs);
        EXPECT_NE(error.detail().find("Bottle 'main' is running Windows programs"), std::string::npos);
    }

    const fs::path engine = f.wine.fake.root() / "lib/wine/x86_64-windows";
    // The engine has its modules, so a refusal cannot come from a missing file.
    for (const auto& name : PrereqInstaller::dxmtDLLs()) f.support.dir().write(engine / name, name);
    try {
        PrereqInstaller::applyGraphicsSetup(f.wine.runtime(), f.bottle, f.log, busy);
        FAIL() << "expected SetupError";
    } catch (const SetupError& error) {
        EXPECT_EQ(error.step(), SetupStep::graphics);
    }
    EXPECT_TRUE(f.wine.wineCalls().empty());
    EXPECT_FALSE(fs::exists(f.bottle.driveC() / "windows/system32/d3d11.dll"));
}

// A bottle found running only Wine's own processes is a session on its way out (an interrupted
// setup leaves one): the change waits for it to end. A user's program refuses at once.
TEST(PrereqInstallerTests, OnlyAnEndingWineSessionIsWaitedFor) {
    Fixture f;
    std::ofstream(f.bottle.driveC() / "windows/system32/vcruntime140.dll") << "dll";
    const std::string scope = " WINEPREFIX=" + f.bottle.prefix.string() + "\n";
    // One process a line: its number, its command line, then its environment. The four belong to
    // Wine itself, the last one being a reg call such as a setup makes.
    const std::string session = "11 /usr/lib/wine/wineserver64 -p0" + scope +
                                "12 C:\\windows\\system32\\services.exe" + scope +
                                "13 /usr/lib/wine/wine64 C:\\windows\\system32\\explorer.exe /desktop" + scope +
                                "14 C:\\windows\\system32\\reg.exe add HKCU\\Software\\Wine /f" + scope;
    test::ScriptedProcessFacts facts;

    {
        SCOPED_TRACE("a user's program beside the session, even one still starting");
        // The program appears as an argument of the wine64 loader, the form it has while starting.
        // It has to be told apart from explorer.exe, which is started the same way but from
        // system32.
        facts.environments = session + "30 /usr/lib/wine/wine64 " + (f.bottle.driveC() / "Tool.exe").string() + scope;
        auto services = Fixture::services([] { return true; }, [] { return false; });
        services.processFacts = &facts;
        try {
            PrereqInstaller::installVCRedist(f.wine.runtime(), f.bottle, f.log, services);
            FAIL() << "expected SetupError";
        } catch (const SetupError& error) {
            EXPECT_NE(error.detail().find("Bottle 'main' is running Windows programs"), std::string::npos);
        }
        EXPECT_EQ(f.wine.wineserverWaits(), 0u) << "waited on a user's program";
        EXPECT_TRUE(f.wine.wineCalls().empty());
    }
    {
        SCOPED_TRACE("a session that does not end in time");
        facts.environments = session;
        // The check stays true however often it is asked, so the end of the server's wait is not
        // enough: the bottle has to look idle as well.
        auto services = Fixture::services([] { return true; }, [] { return false; });
        services.processFacts = &facts;
        // Room for the scan and the fake server's wait to be started on a loaded machine: with less,
        // the time could run out before the wait was asked for.
        services.wineSessionSettleSeconds = 3;
        EXPECT_THROW(PrereqInstaller::installVCRedist(f.wine.runtime(), f.bottle, f.log, services), SetupError);
        EXPECT_EQ(f.wine.wineserverWaits(), 1u);
        EXPECT_TRUE(f.wine.wineCalls().empty());
    }
    {
        SCOPED_TRACE("a session that ends while waited for");
        facts.environments = session;
        auto checks = std::make_shared<int>(0);
        // True for the first question and false from the second on: busy at first sight, idle once
        // waited for.
        auto services = Fixture::services([checks] { return ++*checks == 1; }, [] { return false; });
        services.processFacts = &facts;
        PrereqInstaller::installVCRedist(f.wine.runtime(), f.bottle, f.log, services);
        // One wait more than in the refused run above, which stopped before any override.
        EXPECT_EQ(f.wine.wineserverWaits(), 2u);
        EXPECT_EQ(f.wine.wineCalls().size(), PrereqInstaller::vcRuntimeDLLs().size());
    }
}

TEST(PrereqInstallerTests, GraphicsSetupCopiesTheModulesAndSetsBuiltin) {
    Fixture f;
    const fs::path engine = f.wine.fake.root() / "lib/wine/x86_64-windows";
    for (const auto& name : PrereqInstaller::dxmtDLLs()) f.support.dir().write(engine / name, "new " + name);
    std::ofstream(f.bottle.driveC() / "windows/system32/dxgi.dll") << "old";

    PrereqInstaller::applyGraphicsSetup(f.wine.runtime(), f.bottle, f.log, Fixture::idle());

    for (const auto& name : PrereqInstaller::dxmtDLLs())
        EXPECT_EQ(test::slurp(f.bottle.driveC() / "windows/system32" / name), "new " + name);
    // Four modules are copied but three get an override: winemetal.dll has none. The value is
    // builtin alone, not the native,builtin of the VC++ runtime.
    EXPECT_EQ(f.wine.wineCalls(), (std::vector<std::vector<std::string>>{overrideCall("d3d11", "builtin"),
                                                                          overrideCall("dxgi", "builtin"),
                                                                          overrideCall("d3d10core", "builtin")}));
    EXPECT_TRUE(f.logged("==> Copied DXMT dlls into system32: d3d11.dll, dxgi.dll, d3d10core.dll, winemetal.dll"));
}

// Each module is staged beside the old one and renamed over it: a hard link to the old file keeps
// the old bytes, nothing is left behind, and a copy that fails leaves the old module in place.
TEST(PrereqInstallerTests, GraphicsSetupReplacesEachModuleAtomically) {
    const fs::path engineFolder = "lib/wine/x86_64-windows";
    std::vector<std::string> names;
    for (const auto& name : PrereqInstaller::dxmtDLLs()) names.push_back(name);
    std::sort(names.begin(), names.end());
    // Lists whatever is in system32, so a staging file left behind shows up as an extra name. The
    // result is sorted because a directory is read in no fixed order.
    const auto system32Entries = [](const Fixture& f) {
        std::vector<std::string> entries;
        for (const auto& entry : fs::directory_iterator(f.bottle.driveC() / "windows/system32"))
            entries.push_back(entry.path().filename().string());
        std::sort(entries.begin(), entries.end());
        return entries;
    };
    {
        Fixture f;
        for (const auto& name : names) f.support.dir().write(f.wine.fake.root() / engineFolder / name, "new " + name);
        const fs::path old = f.bottle.driveC() / "windows/system32/dxgi.dll";
        std::ofstream(old) << "old";
        // Writing into the old file would change the bytes seen through this link as well. A
        // rename puts a new file under the name and leaves the linked one as it was.
        fs::create_hard_link(old, f.support / "held-dxgi.dll");

        PrereqInstaller::applyGraphicsSetup(f.wine.runtime(), f.bottle, f.log, Fixture::idle());

        EXPECT_EQ(test::slurp(old), "new dxgi.dll");
        EXPECT_EQ(test::slurp(f.support / "held-dxgi.dll"), "old");
        EXPECT_EQ(system32Entries(f), names);
    }
    {
        Fixture f;
        for (const auto& name : names) f.support.dir().write(f.wine.fake.root() / engineFolder / name, "new " + name);
        // An engine module that cannot be read: a folder where the file should be.
        fs::remove(f.wine.fake.root() / engineFolder / "dxgi.dll");
        // The name exists, so the run gets past the missing-module error that the next test
        // expects and fails in the copy itself.
        fs::create_directory(f.wine.fake.root() / engineFolder / "dxgi.dll");
        std::ofstream(f.bottle.driveC() / "windows/system32/dxgi.dll") << "old";

        try {
            PrereqInstaller::applyGraphicsSetup(f.wine.runtime(), f.bottle, f.log, Fixture::idle());
            FAIL() << "expected SetupError";
        } catch (const SetupError& error) {
            EXPECT_NE(error.description().find("Could not copy dxgi.dll into system32: "), std::string::npos)
                << error.description();
        }
        EXPECT_EQ(test::slurp(f.bottle.driveC() / "windows/system32/dxgi.dll"), "old");
        EXPECT_EQ(system32Entries(f), (std::vector<std::string>{"d3d11.dll", "dxgi.dll"})); // d3d11 came first
        // No override is written before the copying is complete, so Wine is not pointed at a set
        // of modules that was replaced in part.
        EXPECT_TRUE(f.wine.wineCalls().empty());
    }
}

TEST(PrereqInstallerTests, GraphicsSetupNamesTheMissingModule) {
    Fixture f;
    const fs::path engine = f.wine.fake.root() / "lib/wine/x86_64-windows";
    // Just the first module is there, so the copying gets one step before it meets the missing
    // dxgi.dll.
    f.support.dir().write(engine / "d3d11.dll", "d3d11");

    try {
        PrereqInstaller::applyGraphicsSetup(f.wine.runtime(), f.bottle, f.log, Fixture::idle());
        FAIL() << "expected SetupError";
    } catch (const SetupError& error) {
        EXPECT_EQ(error.description(), "Setup step 'Configuring graphics' failed: DXMT dll missing in engine: " +
                                           (engine / "dxgi.dll").string() + " \u2014 engine build lacks DXMT?");
    }
    EXPECT_TRUE(fs::exists(f.bottle.driveC() / "windows/system32/d3d11.dll")); // what was copied stays
    EXPECT_TRUE(f.wine.wineCalls().empty());
}

// The order is part of the check: a failure at GrabFullscreen comes after MouseWarpOverride was
// written. /f overwrites without asking, so writing both again does no harm.
std::vector<std::vector<std::string>> mouseCalls() {
    return {{"reg", "add", "HKCU\\Software\\Wine\\DirectInput", "/v", "MouseWarpOverride", "/t", "REG_SZ", "/d",
             "force", "/f"},
            {"reg", "add", "HKCU\\Software\\Wine\\X11 Driver", "/v", "GrabFullscreen", "/t", "REG_SZ", "/d", "Y",
             "/f"}};
}

TEST(PrereqInstallerTests, MouseCaptureOnIdleBottleWaitsThenMarks) {
    Fixture f;
    EXPECT_TRUE(PrereqInstaller::applyMouseCaptureMigrationIfNeeded(f.wine.runtime(), f.bottle, f.log,
                                                                    Fixture::idle()));
    EXPECT_EQ(f.wine.wineCalls(), mouseCalls());
    EXPECT_EQ(f.wine.wineserverWaits(), 1u);
    EXPECT_EQ(test::slurp(f.marker()), "v2\n");
    EXPECT_TRUE(f.logged("==> Mouse capture configuration is up to date"));

    // Once marked, nothing runs and nothing is said, whatever the registry holds now.
    f.lines.clear();
    // The checks now report a busy bottle, which is refused when it has no marker. Getting false
    // instead of an error shows that the marker is looked at first.
    EXPECT_FALSE(PrereqInstaller::applyMouseCaptureMigrationIfNeeded(
        f.wine.runtime(), f.bottle, f.log, Fixture::services([] { return true; }, [] { return false; })));
    EXPECT_EQ(f.wine.wineCalls().size(), 2u);
    EXPECT_TRUE(f.lines.empty());
}

TEST(PrereqInstallerTests, MouseCaptureGoesIntoARunningSteamSessionWithoutWaiting) {
    Fixture f;
    // An open Steam client makes a busy bottle acceptable. Waiting would be pointless here,
    // because the wineserver keeps running as long as the client does.
    const auto steam = Fixture::services([] { return true; }, [] { return true; });
    EXPECT_TRUE(PrereqInstaller::applyMouseCaptureMigrationIfNeeded(f.wine.runtime(), f.bottle, f.log, steam));
    EXPECT_EQ(f.wine.wineCalls(), mouseCalls());
    EXPECT_EQ(f.wine.wineserverWaits(), 0u);
    EXPECT_TRUE(fs::exists(f.marker()));
}

TEST(PrereqInstallerTests, MouseCaptureRefusesABottleBusyWithAnotherProgram) {
    Fixture f;
    try {
        // Busy without Steam. The refusal is the router's error, not the SetupError that a failed
        // registry write raises from the same function, so a caller has to expect both types.
        PrereqInstaller::applyMouseCaptureMigrationIfNeeded(
            f.wine.runtime(), f.bottle, f.log, Fixture::services([] { return true; }, [] { return false; }));
        FAIL() << "expected bottleBusy";
    } catch (const GraphicsExecutableRouterError& error) {
        EXPECT_EQ(error.description(),
                  "Bottle main is running. Quit its Windows apps before changing per-executable graphics routes.");
    }
    EXPECT_TRUE(f.wine.wineCalls().empty());
    EXPECT_FALSE(fs::exists(f.marker()));
}

// Wine's own processes of the session the setup just used are still on their way out after its
// server ended, before the values are written or after: the setup does not refuse itself. A
// user's program among them is refused before anything runs.
TEST(PrereqInstallerTests, MouseCaptureWaitsOutAWineSessionButNotAUsersProgram) {
    // Each row scripts the answers in the order they are asked for. In {false, true, false} the
    // bottle is idle at the start, busy once the values are written and idle after that; in {true,
    // true, true, false} it is busy from the start and idle from the fourth question on.
    struct Case {
        const char* name;
        std::vector<bool> active; // answers of the in-use check, in call order; the last one repeats
        bool withUsersProgram;
        bool environmentsGone = false; // the processes on their way out no longer show their environment
    } cases[] = {
        {"the last session's processes outlive its server", {true, true, true, false}, false},
        {"the values' own session's processes outlive its server", {false, true, false}, false},
        {"a user's program beside Wine's own", {true}, true},
        {"the ending processes have let go of their environment", {true, true, true, false}, false, true},
        {"the values' session ends the same way", {false, true, true, false}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const std::string scope = " WINEPREFIX=" + f.bottle.prefix.string() + "\n";
        test::ScriptedProcessFacts facts;
        std::string table = "11 /usr/lib/wine/wineserver64 -p0" + scope + "12 C:\\windows\\system32\\services.exe" +
                             scope + "13 C:\\windows\\system32\\winedevice.exe" + scope +
                             "14 /usr/lib/wine/wine64 C:\\windows\\system32\\plugplay.exe" + scope;
        if (c.withUsersProgram) table += "30 " + (f.bottle.driveC() / "Tool.exe").string() + scope;
        // What the table shows of a process whose main thread has ended: its name, nothing more.
        if (c.environmentsGone) table = "12 [services.exe]\n13 [winedevice.exe]\n";
        facts.environments = table;
        auto calls = std::make_shared<size_t>(0);
        // The index grows with each question and is held at the last entry: with four answers the
        // fifth question reads index 3 again.
        auto services = Fixture::services(
            [&c, calls] { return c.active.at(std::min((*calls)++, c.active.size() - 1)); }, [] { return false; });
        services.processFacts = &facts;
        if (c.withUsersProgram) {
            try {
                PrereqInstaller::applyMouseCaptureMigrationIfNeeded(f.wine.runtime(), f.bottle, f.log, services);
                FAIL() << "expected bottleBusy";
            } catch (const GraphicsExecutableRouterError& error) {
                EXPECT_EQ(error.description(),
                          "Bottle main is running. Quit its Windows apps before changing per-executable graphics routes.");
            }
            EXPECT_TRUE(f.wine.wineCalls().empty());
            EXPECT_FALSE(fs::exists(f.marker()));
        } else {
            EXPECT_TRUE(PrereqInstaller::applyMouseCaptureMigrationIfNeeded(f.wine.runtime(), f.bottle, f.log, services));
            EXPECT_EQ(f.wine.wineCalls(), mouseCalls());
            EXPECT_EQ(test::slurp(f.marker()), "v2\n");
        }
    }
}

// The values were written but the session changed underneath: no marker, so the next call writes again.
TEST(PrereqInstallerTests, MouseCaptureWithoutASettledSessionLeavesNoMarker) {
    // Both rows start idle with Steam closed, so the values get written. The second answer is what
    // changes: Steam's in the first row, the bottle's in the second. A list with one answer
    // repeats it.
    struct Case {
        const char* name;
        std::vector<bool> active; // answers of the in-use check, in call order
        std::vector<bool> steam;  // answers of the Steam client check, in call order
        const char* detail;
    } cases[] = {
        {"Steam started meanwhile", {false}, {false, true},
         "Steam started while Halvorn was checking the Wine registry. Nothing was killed; quit the new session and "
         "try again."},
        {"still busy after the wait", {false, true}, {false, false},
         "The temporary Wine registry session did not settle naturally. Halvorn left every process untouched and "
         "refused to mutate graphics state or launch Steam while the bottle was still busy."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        auto activeCalls = std::make_shared<size_t>(0);
        auto steamCalls = std::make_shared<size_t>(0);
        const auto services = Fixture::services(
            [&c, activeCalls] { return c.active.at(std::min((*activeCalls)++, c.active.size() - 1)); },
            [&c, steamCalls] { return c.steam.at(std::min((*steamCalls)++, c.steam.size() - 1)); });
        try {
            PrereqInstaller::applyMouseCaptureMigrationIfNeeded(f.wine.runtime(), f.bottle, f.log, services);
            FAIL() << "expected SwitchError";
        } catch (const EngineSwitcher::SwitchError& error) {
            EXPECT_EQ(error.description(), std::string("Input configuration requested mouse capture, but Halvorn "
                                                       "could not activate that exact graphics stack. ") +
                                               c.detail);
        }
        EXPECT_EQ(f.wine.wineCalls(), mouseCalls());
        EXPECT_FALSE(fs::exists(f.marker()));
    }
}

// The session the values started is given the services' settle time to end, and no more.
TEST(PrereqInstallerTests, MouseCaptureGivesItsSessionTheSettleTime) {
    // The bound and the session's length lie seconds apart, 10 against 2 and 1 against 4, which
    // leaves room for a slow machine without tipping a case over.
    struct Case {
        const char* name;
        double settleSeconds;
        double sessionSeconds; // how long the server's wait lasts
        bool settles;
    } cases[] = {
        {"a session that ends within the bound", 10, 2, true},
        {"one that outlasts it", 1, 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        FakeWineRuntime::Answer session;
        session.delaySeconds = c.sessionSeconds;
        // The delay sits in the wineserver's answer, since waiting for the server is how the
        // session's end is awaited. The bottle itself looks idle throughout, so the outcome hangs
        // on the time limit.
        f.wine.fake.setWineserverAnswer(session);
        auto services = Fixture::idle();
        services.wineSessionSettleSeconds = c.settleSeconds;
        if (c.settles) {
            EXPECT_TRUE(PrereqInstaller::applyMouseCaptureMigrationIfNeeded(f.wine.runtime(), f.bottle, f.log, services));
            EXPECT_TRUE(fs::exists(f.marker()));
            continue;
        }
        try {
            PrereqInstaller::applyMouseCaptureMigrationIfNeeded(f.wine.runtime(), f.bottle, f.log, services);
            ADD_FAILURE() << "the values were recorded while their session still ran";
        } catch (const EngineSwitcher::SwitchError& error) {
            EXPECT_NE(error.description().find("The temporary Wine registry session did not settle naturally."),
                      std::string::npos)
                << error.description();
        }
        EXPECT_FALSE(fs::exists(f.marker()));
    }
}

TEST(PrereqInstallerTests, FailedSecondMouseValueKeepsTheFirstAndNoMarker) {
    Fixture f;
    // GrabFullscreen is the second value, so the first one is already written when this one fails.
    f.wine.failRegistryValue("GrabFullscreen");
    try {
        PrereqInstaller::applyMouseCaptureMigrationIfNeeded(f.wine.runtime(), f.bottle, f.log, Fixture::idle());
        FAIL() << "expected SetupError";
    } catch (const SetupError& error) {
        EXPECT_EQ(error.description(), "Setup step 'Configuring graphics' failed: GrabFullscreen reg add exited 5. "
                                       "Output tail:\nreg: access denied for GrabFullscreen\n");
    }
    // Both calls are recorded because the script logs a call before it decides to fail it.
    EXPECT_EQ(f.wine.wineCalls(), mouseCalls());
    EXPECT_EQ(f.wine.wineserverWaits(), 1u); // the idle bottle's session was left to settle
    EXPECT_FALSE(fs::exists(f.marker()));
}

// --- The Steam client check the mouse-capture update relies on -------------------------------------

struct FixtureFacts : ProcessFacts {
    // A constructor is needed because a class with virtual functions is no aggregate, and the
    // cases below fill it from a braced list. Inside the initialisers the names mean the
    // parameters, so those are moved from.
    FixtureFacts(std::optional<std::string> environments, std::optional<std::string> names,
                 std::optional<std::string> openFiles)
        : environments(std::move(environments)), names(std::move(names)), openFiles(std::move(openFiles)) {}
    std::optional<std::string> environments;
    std::optional<std::string> names;
    std::optional<std::string> openFiles;
    // Returns a copy, so a scan can be repeated. nullopt stands for a table that could not be
    // read, an empty text for one with nothing in it.
    std::optional<std::string> environmentScan() override { return environments; }
    std::optional<std::string> nameScan() override { return names; }
    std::optional<std::string> sessionScan() override { return ""; }
    std::optional<std::string> openFileScan(const std::vector<int32_t>&) override { return openFiles; }
    bool hasExited(int32_t) override { return false; }
};

TEST(PrereqInstallerTests, SteamClientIsFoundOnlyInItsOwnBottle) {
    const Bottle bottle{"main", "/support/Bottles/main"};
    // The facts are the environment table, the name table and the open-file list, in that order.
    // main2 begins with the same letters as main, so the prefix has to be compared whole. The
    // third row shows no environment at all; there the open files decide, in lsof's field form,
    // where p starts a process number and n a path. Its Steam.exe also shows that letter case does
    // not matter. steamwebhelper.exe and steamservice.exe carry the right prefix but are not the
    // client.
    struct Case {
        const char* name;
        FixtureFacts facts;
        bool running;
    } cases[] = {
        {"client with this prefix",
         {"7 C:\\steam.exe WINEPREFIX=/support/Bottles/main\n", "7 C:\\Program Files (x86)\\Steam\\steam.exe\n", ""},
         true},
        {"client of another bottle",
         {"7 C:\\steam.exe WINEPREFIX=/support/Bottles/main2\n", "7 C:\\Steam\\steam.exe\n", "p7\nn/elsewhere\n"},
         false},
        {"client whose folder is inside the prefix",
         {"7 C:\\steam.exe\n", "7 C:\\Steam\\Steam.exe\n", "p7\nn/support/Bottles/main/drive_c/Steam\n"},
         true},
        {"only the web helper",
         {"8 x WINEPREFIX=/support/Bottles/main\n", "8 C:\\Steam\\bin\\steamwebhelper.exe\n", ""},
         false},
        {"only the service",
         {"9 x WINEPREFIX=/support/Bottles/main\n", "9 C:\\Steam\\steamservice.exe\n", ""},
         false},
        {"unreadable table", {std::nullopt, std::nullopt, std::nullopt}, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The last row must come out false: tables that cannot be read count as no client, not as
        // an error.
        EXPECT_EQ(SteamLauncher::isClientRunning(bottle, c.facts), c.running);
    }
}

} // namespace
} // namespace kw
