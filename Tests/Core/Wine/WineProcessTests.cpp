/*
 * Checks how Windows programs are started through Wine: the environment they get, their command
 * line, the checks that refuse a start, and how output, exit codes, time-outs and cancellation
 * come back. Tests that only build an environment compare the returned map. Tests that start
 * something use a fake runtime: they set its answer, call run, spawn or a wineserver method, then
 * read the recorded calls. Host variables and the open file limit belong to the whole test
 * process, so a test that changes them must undo that before it ends. Time-bound checks use
 * answers that would take far longer than the limit under test.
 */
#include "Foundation/KWPaths.hpp"
#include "Foundation/KWResources.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Wine/WineProcess.hpp"

#include "Support/FakeWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <langinfo.h>
#include <locale.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <sstream>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using kw::SyncMode;
using kw::WineProcess;
using kw::WineProcessError;
using Env = std::map<std::string, std::string>;

namespace {

// What a Wine process inherits from the application on this platform: the user and locale, and
// the desktop session's ways to its windows, sound and bus.
const char* hostNames[] = {"HOME", "USER", "LOGNAME", "SHELL", "TMPDIR", "LANG", "LC_ALL", "SSL_CERT_FILE", "TERM",
                           "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                           "PULSE_SERVER", "XMODIFIERS"};

// Sets or removes host variables for one scope and puts the old values back.
class HostVariables {
public:
    // The old value is copied before setenv runs, because the pointer from getenv may not outlast
    // a change to the environment. An empty optional records "was not set", which differs from set
    // to an empty string. List a name once: a second entry would save the value the first one had
    // just set.
    HostVariables(std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value) ::setenv(name, value->c_str(), 1);
            else ::unsetenv(name);
        }
    }
    // Names that were unset before are removed again instead of being left empty, so a later test
    // that looks at getenv sees the host as it was.
    ~HostVariables() {
        for (const auto& [name, value] : saved_) {
            if (value) ::setenv(name.c_str(), value->c_str(), 1);
            else ::unsetenv(name.c_str());
        }
    }
    // A copy would put the old values back a second time, possibly over a newer scope's changes.
    HostVariables(const HostVariables&) = delete;
    HostVariables& operator=(const HostVariables&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The default prefix need not exist for tests that only look at the built environment. Tests that
// care about files or about which bottle is served pass their own.
WineProcess processFor(const kw::test::FakeWineRuntime& fake, const fs::path& prefix = "/bottles/main") {
    return WineProcess{fake.runtime(), kw::Bottle{"main", prefix}};
}

// Collects callback lines from any thread.
struct Lines {
    // Guards the vector while handlers run. The tests read it without the lock, but only after the
    // call that was given the handler has ended.
    std::mutex mutex;
    std::vector<std::string> lines;
    // The handler keeps a pointer to this object, so the object must outlive the call it is given
    // to.
    WineProcess::LineHandler handler() {
        return [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex);
            lines.push_back(line);
        };
    }
};

} // namespace

// The whole map is compared, so a new fixed variable has to be added here as well. The three host
// variables set below must not show up in it.
TEST(WineProcessEnvironment, PlainContextHasExactlyTheFixedLayers) {
    kw::test::FakeWineRuntime fake;
    // Loader search folders are taken from the runtime's lib folder when it is there. Without it
    // the expected map needs no DYLD_FALLBACK names.
    fs::remove_all(fake.root() / "lib");
    ::setenv("KW_HOST_ONLY_VARIABLE", "1", 1);
    ::setenv("LD_LIBRARY_PATH", "/host/lib", 1);
    ::setenv("DYLD_LIBRARY_PATH", "/host/dyld", 1);

    // Built while the three host variables are still set. They are removed right after, ahead of
    // the comparison, so they are gone even if it fails.
    const Env env = processFor(fake).environment();
    ::unsetenv("KW_HOST_ONLY_VARIABLE");
    ::unsetenv("LD_LIBRARY_PATH");
    ::unsetenv("DYLD_LIBRARY_PATH");

    Env expected{
        {"WINEPREFIX", "/bottles/main"},
        {"WINEDEBUG", "-all"},
        {"CEF_DISABLE_SANDBOX", "1"},
        {"STEAM_DISABLE_CEF_SANDBOX", "1"},
        {"STEAM_RUNTIME", "0"},
        {"LC_ALL", WineProcess::utf8Locale()},
        {"LANG", WineProcess::utf8Locale()},
        {"LC_TIME", "C"},
        {"LC_NUMERIC", "C"},
        {"WINE_FORCE_HTTP11", "1"},
        {"WINE_MAX_CONNECTIONS_PER_SERVER", "10"},
        {"WINE_ENABLE_SSL", "1"},
        {"MTL_DEBUG_LAYER", "0"},
        {"D3DM_VALIDATION", "0"},
        {"STEAM_CEF_COMMAND_LINE", "--no-sandbox --in-process-gpu --disable-gpu"},
        {"DOTNET_EnableWriteXorExecute", "0"},
        {"WINEDLLOVERRIDES", "mscoree=;mshtml=;bcrypt=b;ncrypt=b"},
        {"PATH", fake.binDirectory().string() + ":/usr/bin:/bin:/usr/sbin:/sbin"},
        {"WINEFSYNC", "0"},
        {"WINEESYNC", "0"},
    };
    // LC_ALL and LANG are host names too, but they are already in the map, and the count check
    // keeps their fixed UTF-8 value over the host's. Other names are expected just when the host
    // running the test has them set.
    for (const char* name : hostNames)
        if (const char* value = std::getenv(name); value && !expected.count(name)) expected[name] = value;
    EXPECT_EQ(env, expected);
}

// The desktop session reaches Wine through the host environment: a name that is set in the
// application reaches the started Wine program with its value, one that is unset stays unset
// (never an empty value), and the session's descriptions, the loader's and the search path's
// names stay behind whatever they hold.
TEST(WineProcessEnvironment, TheDesktopSessionReachesTheWineProgram) {
    struct Case {
        const char* name;
        bool passed;
    };
    const Case cases[] = {
        {"DISPLAY", true},           {"XAUTHORITY", true},      {"WAYLAND_DISPLAY", true},
        {"XDG_RUNTIME_DIR", true},   {"DBUS_SESSION_BUS_ADDRESS", true}, {"PULSE_SERVER", true},
        {"XMODIFIERS", true},        {"XDG_SESSION_TYPE", false}, {"XDG_CURRENT_DESKTOP", false},
        {"GTK_IM_MODULE", false},    {"LD_PRELOAD", false},     {"LD_LIBRARY_PATH", false},
        {"SESSION_MANAGER", false},
    };
    kw::test::TempSupportRoot support;
    kw::test::FakeWineRuntime fake;
    kw::test::TempDir work;
    // Built once, before any variable changes. The rounds below can only pass if the host
    // environment is read when a program starts, not when the process object is made.
    const WineProcess process = processFor(fake, work / "prefix");
    // Each of the 13 names is run twice, set and unset. The second round also removes a name the
    // machine itself may have set, so the result does not depend on the desktop the test runs on.
    for (const bool set : {true, false}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (set ? " set" : " unset"));
            // The space, equals sign and semicolon show that a value arrives whole, without being
            // split or quoted on the way. The name is part of it, so a mix-up between two
            // variables would be seen.
            const std::string value = std::string("/run/user/1000/") + c.name + " x=1;y";
            HostVariables host{{c.name, set ? std::optional<std::string>(value) : std::nullopt}};
            // Calls pile up in the fake, so they are cleared to make the count of one below hold
            // for this round alone.
            fake.clearCalls();
            ASSERT_EQ(process.run({"winver"}).exitCode, 0);
            const auto calls = fake.calls("wine");
            ASSERT_EQ(calls.size(), 1u);
            const auto found = calls[0].environment.find(c.name);
            if (set && c.passed) {
                ASSERT_NE(found, calls[0].environment.end());
                EXPECT_EQ(found->second, value);
            } else {
                // The value is streamed only when the check fails, and then the iterator points at
                // a real entry. On success the end iterator is not read.
                EXPECT_EQ(found, calls[0].environment.end()) << found->second;
            }
        }
    }
}

TEST(WineProcessEnvironment, WineRunsInAUTF8LocaleThisMachineHas) {
    // Without it glibc falls back to ASCII, and Wine can neither open "Üni Tools" nor pass "héllo" on.
    const std::string& locale = WineProcess::utf8Locale();
    // newlocale returns null for a locale that is not installed, and unlike setlocale it leaves
    // the locale of the test process alone.
    const locale_t installed = ::newlocale(LC_ALL_MASK, locale.c_str(), static_cast<locale_t>(nullptr));
    ASSERT_NE(installed, static_cast<locale_t>(nullptr)) << locale << " is not installed here";
    EXPECT_STREQ(::nl_langinfo_l(CODESET, installed), "UTF-8") << locale;
    ::freelocale(installed);

    // The choice falls in three steps. An installed en_US.UTF-8 wins even over the host's own
    // locale. Otherwise the first host name that is plain, installed and UTF-8 is taken, and
    // C.UTF-8 is the answer when none is left, even with nothing installed. In the third row the
    // empty name and the missing fr_FR.UTF-8 are passed over, and sv_SE.utf8 is taken ahead of
    // de_DE.UTF-8 because it comes first.
    struct Case {
        std::set<std::string> installed;
        std::vector<std::string> host;
        std::string chosen;
    };
    const std::vector<Case> cases = {
        {{"en_US.UTF-8", "C.UTF-8", "de_DE.UTF-8"}, {"de_DE.UTF-8"}, "en_US.UTF-8"},
        {{"C.UTF-8", "de_DE.UTF-8"}, {"de_DE.UTF-8"}, "de_DE.UTF-8"},
        {{"C.UTF-8", "sv_SE.utf8", "de_DE.UTF-8"}, {"", "fr_FR.UTF-8", "sv_SE.utf8", "de_DE.UTF-8"}, "sv_SE.utf8"},
        {{"C.UTF-8", "sr_RS.UTF-8@latin"}, {"sr_RS.UTF-8@latin"}, "sr_RS.UTF-8@latin"},
        // Installed, but not UTF-8: the codeset is what the fault is about.
        {{"C.UTF-8", "de_DE.ISO-8859-1", "POSIX"}, {"de_DE.ISO-8859-1", "POSIX", "de_DE"}, "C.UTF-8"},
        // Not a plain locale name, whatever the test of it would say.
        {{"C.UTF-8", "../../tmp/x.UTF-8", "a b.UTF-8"}, {"../../tmp/x.UTF-8", "a b.UTF-8"}, "C.UTF-8"},
        {{}, {}, "C.UTF-8"},
    };
    for (const auto& c : cases) {
        // The installed set is handed in as a function, so these rows give the same result
        // whatever locales the machine has.
        const auto isInstalled = [&](const std::string& name) { return c.installed.count(name) > 0; };
        EXPECT_EQ(WineProcess::chooseUTF8Locale(isInstalled, c.host), c.chosen) << ::testing::PrintToString(c.host);
    }
}

TEST(WineProcessCommandLine, ProgramAndArgumentsAreQuotedAsWineQuotesThem) {
    // The expected line is what a program started by Debian's Wine 8 recorded from these arguments.
    kw::test::TempDir dir("cmdline");
    const kw::Bottle bottle{"main", dir / "prefix"};
    // The prefix gets the layout Wine uses, with c: under dosdevices linked to drive_c. The
    // program file itself is not created, so the path must be turned into a Windows one without
    // it.
    fs::create_directories(bottle.prefix / "drive_c/Games");
    fs::create_directories(bottle.prefix / "dosdevices");
    fs::create_directory_symlink("../drive_c", bottle.prefix / "dosdevices/c:");
    // An argument is put in quotes when it is empty or holds a space or tab. A quote inside gets a
    // backslash, and backslashes straight before a quote are doubled: two before the quote in the
    // third argument become four, plus one for the quote itself. The two at the end of the fourth
    // stay as they are, while those at the end of the fifth become four because a closing quote
    // follows. The program's path is quoted even without a space.
    const std::vector<std::string> arguments = {"a b", "q\"x", "bs\\\\\"y", "tr\\\\", "tr sp\\\\", "", "tab\tx",
                                                "plain\\path", "\xC3\xA9\xF0\x9D\x84\x9E"};
    const std::string line = WineProcess::windowsCommandLine(bottle, bottle.prefix / "drive_c/Games/game.exe", arguments);
    EXPECT_EQ(line, "\"C:\\Games\\game.exe\" \"a b\" q\\\"x bs\\\\\\\\\\\"y tr\\\\ \"tr sp\\\\\\\\\" \"\" \"tab\tx\" "
                    "plain\\path \xC3\xA9\xF0\x9D\x84\x9E");
    // "é" is one UTF-16 unit, the clef two.
    EXPECT_EQ(WineProcess::utf16Length(line), line.size() - 1 - 2);

    // Outside drive C a program is named on drive Z, the host's root; links are resolved first.
    fs::create_directory_symlink(bottle.prefix / "drive_c", dir / "linked");
    // The path leads in from outside the prefix, yet is named on drive C, because the link is
    // followed before the drive is chosen.
    EXPECT_EQ(WineProcess::windowsCommandLine(bottle, dir / "linked/Games/game.exe", {}), "\"C:\\Games\\game.exe\"");
    // The temporary folder may itself lie behind a link. It is resolved here so the expected text
    // matches the resolved path, and only the folder is, since the rest of the path does not
    // exist.
    const fs::path outside = fs::canonical(dir.path()) / "Üni Tools/game.exe";
    std::string z = "Z:" + outside.string();
    std::replace(z.begin(), z.end(), '/', '\\');
    EXPECT_EQ(WineProcess::windowsCommandLine(bottle, outside, {"x"}), "\"" + z + "\" x");
}

TEST(WineProcessEnvironment, ExtraEnvironmentCannotRedirectProtectedNames) {
    kw::test::FakeWineRuntime fake;
    fs::remove_all(fake.root() / "lib");
    WineProcess process = processFor(fake);
    // Taken before any extra is set, so the comparison below shows that refused entries neither
    // add a name nor change a value.
    const Env base = process.environment();

    // Mixed spellings show that names are compared without regard to case. The last name is built
    // with its length of 12, ten letters, the NUL and the X, because a plain literal would end at
    // the NUL and test LD_PRELOAD a second time.
    process.extraEnvironment = {
        {"path", "/evil"},
        {"Wineprefix", "/other"},
        {"dyld_insert_libraries", "/evil.dylib"},
        {"LD_PRELOAD", "/evil.so"},
        {"ld_library_path", "/evil"},
        {"WINESERVER", "/evil/wineserver"},
        {"wineloader", "/evil/wine"},
        {"WINEMSYNC", "1"},
        {"WineFSync", "1"},
        {"WINEDLLPATH", "/evil"},
        {"cx_active_graphics_backend", "x"},
        {"HALVORN_DXMT_DLL_PATH", "/evil"},
        {"", "empty name"},
        {"A=B", "would set A"},
        {std::string("LD_PRELOAD\0X", 12), "NUL hides the real name"},
    };
    EXPECT_EQ(process.environment(), base);

    // The name check must give the same verdict on its own, so a caller can ask it about a name
    // before setting it.
    for (const auto& [name, value] : process.extraEnvironment)
        EXPECT_FALSE(WineProcess::isAcceptedExtraEnvironmentName(name)) << name;
}

TEST(WineProcessEnvironment, ExtraEnvironmentTunesWine) {
    kw::test::FakeWineRuntime fake;
    WineProcess process = processFor(fake);
    // A known name lands on its upper-case form whatever the spelling, and an unknown one such as
    // My_Setting keeps its own. HOME shows that an extra value wins over the one from the host.
    process.extraEnvironment = {
        {"WINEDEBUG", "+seh"},
        {"HOME", "/custom/home"},
        {"WineDllOverrides", "mshtml=n;dinput8=n,b"},
        {"My_Setting", "kept as spelt"},
    };
    const Env env = process.environment();
    EXPECT_EQ(env.at("WINEDEBUG"), "+seh");
    EXPECT_EQ(env.at("HOME"), "/custom/home");
    // The default for mshtml is dropped and the new one appended behind the remaining defaults.
    // The other three defaults survive, so an extra override adds to the list instead of replacing
    // it.
    EXPECT_EQ(env.at("WINEDLLOVERRIDES"), "mscoree=;bcrypt=b;ncrypt=b;mshtml=n;dinput8=n,b");
    EXPECT_EQ(env.count("WineDllOverrides"), 0u);
    EXPECT_EQ(env.at("My_Setting"), "kept as spelt");
    EXPECT_EQ(env.count("MY_SETTING"), 0u);
}

// A prefix made or updated without windows turns Wine's graphics drivers off on top of what the
// context asked for, whatever the spelling of its overrides; the context itself is unchanged.
TEST(WineProcessEnvironment, WithoutWindowsTurnsTheGraphicsDriversOff) {
    kw::test::FakeWineRuntime fake;
    // The second row asks for winex11.drv=b. That entry is dropped and winex11.drv=d comes at the
    // end, so the caller's wish cannot bring a window back, while its dinput8 entry is kept.
    struct Case {
        Env extra;
        std::string overrides;
    };
    const Case cases[] = {
        {{}, "mscoree=;mshtml=;bcrypt=b;ncrypt=b;winemac.drv=d;winex11.drv=d"},
        {{{"WineDllOverrides", "dinput8=n,b;winex11.drv=b"}},
         "mscoree=;mshtml=;bcrypt=b;ncrypt=b;dinput8=n,b;winemac.drv=d;winex11.drv=d"},
        {{{"WINEDEBUG", "+seh"}}, "mscoree=;mshtml=;bcrypt=b;ncrypt=b;winemac.drv=d;winex11.drv=d"},
    };
    for (const Case& c : cases) {
        WineProcess process = processFor(fake);
        process.extraEnvironment = c.extra;
        // This returns a separate context. The last two checks in the loop look at the first one
        // again, to show that neither its extras nor its built environment took on the driver
        // entries.
        const WineProcess quiet = process.withoutWindows();
        const Env env = quiet.environment();
        EXPECT_EQ(env.at("WINEDLLOVERRIDES"), c.overrides);
        EXPECT_EQ(env.at("WINEPREFIX"), "/bottles/main");
        EXPECT_EQ(process.extraEnvironment, c.extra);
        EXPECT_EQ(process.environment().at("WINEDLLOVERRIDES").find("winex11.drv=d"), std::string::npos);
    }
}

TEST(WineProcessEnvironment, MergeDLLOverrides) {
    // An overlay entry removes the base entry of the same name, ignoring case, and is appended at
    // the end. In the first row A=n displaces a=b, the empty parts vanish, and d is kept although
    // it has no equals sign. In the last row the name with the leading space is a different name,
    // so both entries stay.
    struct Case {
        std::string base, overlay, expected;
    } cases[] = {
        {"a=b;;c=n", ";A=n;d", "c=n;A=n;d"},
        {"d3d11=b", "d3d11,dxgi=n,b", "d3d11=b;d3d11,dxgi=n,b"}, // a list is one whole name
        {"mscoree=;mshtml=", "MSHTML=n", "mscoree=;MSHTML=n"},
        {"x;y=1", "", "x;y=1"},
        {"", "", ""},
        {" a=b", "a=n", " a=b;a=n"}, // no trimming
    };
    for (const auto& c : cases)
        EXPECT_EQ(WineProcess::mergeDLLOverrideStrings(c.base, c.overlay), c.expected) << c.base << " + " << c.overlay;
}

TEST(WineProcessEnvironment, TrustedRouteVariablesAndLoaderFolders) {
    kw::test::FakeWineRuntime fake;
    // The runtime's own lib and lib/external folders count as loader folders once they exist,
    // without being listed by the caller.
    fs::create_directories(fake.root() / "lib/external");
    kw::test::TempDir dir;
    fs::create_directories(dir / "route");
    fs::create_directories(dir / "with:colon");
    dir.write("file", "");
    fs::create_directory_symlink(dir / "route", dir / "route-link");

    WineProcess process = processFor(fake);
    // Of these seven, only the route folder adds something new. The missing folder and the plain
    // file are dropped, and so is the name with a colon, since a colon separates the entries of
    // the list. The link and the path with the dots resolve to route again, and lib is already
    // there from the runtime.
    process.trustedLibraryPaths = {dir / "route", dir / "missing", dir / "with:colon", dir / "file",
                                   dir / "route-link",  fake.root() / "lib", dir / "route/../route"};
    // Trusted names are also stored in upper case, with the value left untouched, blanks included.
    // WINEDEBUG is not a route variable, so it is ignored here and keeps its default.
    process.trustedEnvironment = {
        {"halvorn_dxmt_exes", " game.exe "},
        {"WINEDEBUG", "+all"},
        {"CX_LIBVULKAN", "/lib/vk.so"},
    };
    const Env env = process.environment();
    EXPECT_EQ(env.at("HALVORN_DXMT_EXES"), " game.exe ");
    EXPECT_EQ(env.count("halvorn_dxmt_exes"), 0u);
    EXPECT_EQ(env.at("WINEDEBUG"), "-all");
    EXPECT_EQ(env.at("CX_LIBVULKAN"), "/lib/vk.so");
    const std::string lib = (fake.root() / "lib").string();
    // The caller's folders come before the runtime's own, so a library found in both is loaded
    // from the route.
    EXPECT_EQ(env.at("DYLD_FALLBACK_LIBRARY_PATH"), (dir / "route").string() + ":" + lib + ":" + lib + "/external");
    EXPECT_EQ(env.at("DYLD_FALLBACK_FRAMEWORK_PATH"), lib + "/external");

    // The link is listed first, yet the result is the real folder, once. Duplicates are found
    // after resolving, not by comparing the given spellings.
    EXPECT_EQ(WineProcess::canonicalTrustedLibraryDirectories({dir / "route-link", dir / "route"}),
              std::vector<std::string>{(dir / "route").string()});
}

TEST(WineProcessChecks, GraphicsRouteValidation) {
    kw::test::FakeWineRuntime plain;
    kw::test::FakeWineRuntime withLoader;
    // The two runtimes differ only in this content of the fake ntdll, which is how one of them
    // counts as having the DXMT loader.
    withLoader.setNtdll("HALVORN_DXMT_DLL_PATH HALVORN_DXMT_EXES");
    using K = WineProcessError::Kind;
    // The incomplete and conflicting rows run with the loader, so its absence cannot be the reason
    // they are refused. "no loader" and "with loader" carry the same variables and differ only in
    // the runtime. The mixed spelling in "both routes" shows that names are matched without regard
    // to case.
    struct Case {
        const char* name;
        Env trusted;
        bool loader;
        // An empty optional means the route must be accepted.
        std::optional<K> error;
    } cases[] = {
        {"no route", {}, false, std::nullopt},
        {"D3DMetal alone", {{"HALVORN_D3DMETAL_DLL_PATH", "/d"}, {"HALVORN_D3DMETAL_EXES", "g.exe"}}, false, std::nullopt},
        {"path without exes", {{"HALVORN_DXMT_DLL_PATH", "/p"}}, true, K::incompleteDXMTRoute},
        {"exes blank", {{"HALVORN_DXMT_DLL_PATH", "/p"}, {"HALVORN_DXMT_EXES", " \n "}}, true, K::incompleteDXMTRoute},
        // No-break space and line separator are blanks too: such a list names no executable.
        {"exes Unicode blanks", {{"HALVORN_DXMT_DLL_PATH", "/p"}, {"HALVORN_DXMT_EXES", "\u00A0\u2028"}}, true,
         K::incompleteDXMTRoute},
        {"both routes", {{"halvorn_dxmt_dll_path", "/p"}, {"HALVORN_DXMT_EXES", "g.exe"}, {"HALVORN_D3DMETAL_EXES", "g.exe"}},
         true, K::conflictingTrustedGraphicsRoutes},
        {"no loader", {{"HALVORN_DXMT_DLL_PATH", "/p"}, {"HALVORN_DXMT_EXES", "g.exe"}}, false, K::unsupportedDXMTRoute},
        {"with loader", {{"HALVORN_DXMT_DLL_PATH", "/p"}, {"HALVORN_DXMT_EXES", "g.exe"}}, true, std::nullopt},
    };
    for (const auto& c : cases) {
        WineProcess process = processFor(c.loader ? withLoader : plain);
        process.trustedEnvironment = c.trusted;
        if (!c.error) {
            EXPECT_NO_THROW(process.validateTrustedGraphicsRouteCapabilities()) << c.name;
            continue;
        }
        // The exception is caught by hand because its kind has to be checked, not just its type.
        try {
            process.validateTrustedGraphicsRouteCapabilities();
            ADD_FAILURE() << c.name << ": no error";
        } catch (const WineProcessError& e) {
            EXPECT_EQ(e.kind(), *c.error) << c.name;
        }
    }
    // The texts are compared whole, so a change of wording has to be made here too.
    EXPECT_STREQ(WineProcessError::incompleteDXMTRoute().what(),
                 "The trusted DXMT route is incomplete; both its verified payload root and exact executable list are "
                 "required.");
    EXPECT_STREQ(WineProcessError::unsupportedDXMTRoute().what(),
                 "This Wine runtime does not contain Halvorn's per-executable DXMT loader capability.");
    EXPECT_STREQ(WineProcessError::conflictingTrustedGraphicsRoutes().what(),
                 "A process cannot be routed to DXMT and Apple D3DMetal at the same time.");
}

TEST(WineProcessRun, RefusesUnservableSynchronizationBeforeAnythingStarts) {
    kw::test::TempSupportRoot support;
    kw::test::FakeWineRuntime fake; // no markers: neither mSync nor eSync
    // None of the three modes may fall back to another one quietly. The caller gets an error that
    // names the mode it asked for.
    for (SyncMode mode : {SyncMode::fSync, SyncMode::mSync, SyncMode::eSync}) {
        WineProcess process = processFor(fake);
        process.sessionSynchronization = mode;
        try {
            process.run({"cmd"}, {.logName = "refused"});
            ADD_FAILURE() << "run started with " << kw::toString(mode);
        } catch (const WineProcessError& e) {
            EXPECT_EQ(e, WineProcessError::unsupportedSynchronization(mode));
            EXPECT_EQ(e.description(), "The selected Wine runtime cannot establish a validated " + kw::toString(mode) +
                                           " session. Choose Automatic or a compatible runtime.");
        }
        // spawn has to refuse in the same way as run, since either can be the first to start a
        // program in a session.
        EXPECT_THROW(process.spawn({"cmd"}, 16384), WineProcessError);
    }
    // Errors for different modes must compare unequal. Otherwise the equality check in the loop
    // would also pass for an error about the wrong mode.
    EXPECT_NE(WineProcessError::unsupportedSynchronization(SyncMode::fSync),
              WineProcessError::unsupportedSynchronization(SyncMode::eSync));
    // The refusal has to come before the wineserver and the log too: no program of the fake was
    // called, and not even the log folder was made.
    EXPECT_TRUE(fake.calls().empty());
    EXPECT_FALSE(fs::exists(kw::KWPaths::logs()));
}

TEST(WineProcessRun, RunsWineWithTheBuiltEnvironmentFolderAndLog) {
    kw::test::TempSupportRoot support;
    kw::test::FakeWineRuntime fake;
    kw::test::TempDir work;
    // Exit code 7 shows that a failing program is an ordinary result and not an exception. The
    // text has a blank line and no newline at its end.
    fake.setWineAnswer({7, "first\n\nsecond", 0});
    WineProcess process = processFor(fake, work / "prefix");
    process.extraEnvironment = {{"KW_EXTRA", "yes"}};
    Lines lines;

    auto result = process.run({"cmd", "/c", "echo", "two words"}, {.currentDirectory = work.path(), .logName = "unit", .onLine = lines.handler()});
    EXPECT_EQ(result.exitCode, 7);
    // The output keeps the blank line and ends in a newline, while the line handler is not called
    // for the blank one.
    EXPECT_EQ(result.output, "first\n\nsecond\n");
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"first", "second"}));

    auto calls = fake.calls("wine");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"cmd", "/c", "echo", "two words"}));
    EXPECT_EQ(calls[0].workingDirectory, work.path().string());
    // Looks in one direction only: what environment() promises must arrive. Variables that the
    // fake's own start adds are not a failure.
    for (const auto& [name, value] : process.environment())
        EXPECT_EQ(calls[0].environment[name], value) << name;

    std::vector<fs::path> logs;
    // One run makes one log file. Its name starts with the given log name and a dash, and its
    // content keeps the blank line that the handler leaves out.
    for (const auto& entry : fs::directory_iterator(kw::KWPaths::logs())) logs.push_back(entry.path());
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].filename().string().rfind("unit-", 0), 0u);
    EXPECT_NE(kw::test::slurp(logs[0]).find("first\n\nsecond"), std::string::npos);
}

TEST(WineProcessRun, TimeOutAndStartFailureAreShellErrors) {
    kw::test::FakeWineRuntime fake;
    // The answer takes 30 seconds against a limit of 0.2, so only the time-out can end the run
    // early.
    fake.setWineAnswer({0, "", 30});
    try {
        processFor(fake).run({"slow", "arg"}, {.drainGraceSeconds = 1.0, .timeoutSeconds = 0.2});
        ADD_FAILURE() << "no time-out";
    } catch (const kw::ShellError& e) {
        EXPECT_EQ(e.kind(), kw::ShellError::Kind::timedOut);
        // The command in the error names the program without its folder, followed by the
        // arguments.
        EXPECT_EQ(e.command(), "wine slow arg");
    }
    // A program that cannot be started raises an error of its own kind, so callers can tell it
    // from a program that ran and failed.
    kw::WineRuntime missing{kw::WineRuntime::Kind::wine, "/nonexistent/bin", "/nonexistent/bin/wine"};
    try {
        WineProcess{missing, kw::Bottle{"main", "/p"}}.run({"x"});
        ADD_FAILURE() << "started a missing program";
    } catch (const kw::ShellError& e) {
        EXPECT_EQ(e.kind(), kw::ShellError::Kind::launchFailed);
    }
}

// A program that met a wineserver on its way out never ran: it is started once more after that
// server is gone, and only that failure, only once. The turned-away start's line stays in the log
// but is not the program's output; when the failure stands, the caller sees it as before.
TEST(WineProcessRun, AProgramTurnedAwayByAnExitingServerStartsAgainOnceItIsGone) {
    const std::string turnedAway = std::string(WineProcess::turnedAwayLine);
    struct Case {
        const char* name;
        // Empty when every start gets the usual answer.
        std::optional<kw::test::FakeWineRuntime::Answer> first; // the next start's answer
        kw::test::FakeWineRuntime::Answer usual;
        kw::ShellResult result;
        std::vector<std::string> lines; // handed to onLine
        std::vector<std::string> programs;
    };
    // Another start needs both the exact line and a failing exit code. The last row has the line
    // but exits with 0, and the third fails with another message, so both stop after one start. In
    // the second row the second start fails in the same way, and its output and line are handed
    // over once, not twice.
    const std::vector<Case> cases = {
        {"turned away once", kw::test::FakeWineRuntime::Answer{1, turnedAway + "\n"}, {0, "done\n"}, {0, "done\n"},
         {"done"}, {"wine", "wineserver", "wine"}},
        {"turned away twice", std::nullopt, {1, turnedAway + "\n"}, {1, turnedAway + "\n"}, {turnedAway},
         {"wine", "wineserver", "wine"}},
        {"another failure", std::nullopt, {1, "wine client error:0: something else\n"},
         {1, "wine client error:0: something else\n"}, {"wine client error:0: something else"}, {"wine"}},
        {"the line in a program's own successful output", std::nullopt, {0, turnedAway + "\nok\n"},
         {0, turnedAway + "\nok\n"}, {turnedAway, "ok"}, {"wine"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kw::test::TempSupportRoot support;
        kw::test::FakeWineRuntime fake;
        fake.setWineAnswer(c.usual);
        if (c.first) fake.setNextWineAnswer(*c.first);
        Lines lines;
        int startsAgain = 0;
        // beforeStartingAgain runs between the wait and the second start, and not at all when
        // there is none.
        const auto result = processFor(fake).run(
            {"reg", "add", "HKCU\\Software\\Wine\\DllOverrides", "/v", "msvcp140", "/d", "native,builtin", "/f"},
            {.logName = "retry", .onLine = lines.handler(), .beforeStartingAgain = [&] {
                 // The server is gone by now: the wait came first.
                 EXPECT_EQ(fake.calls("wineserver").size(), 1u);
                 ++startsAgain;
             }});
        EXPECT_EQ(result.exitCode, c.result.exitCode);
        EXPECT_EQ(result.output, c.result.output);
        EXPECT_EQ(lines.lines, c.lines);
        std::vector<std::string> programs;
        // The calls are checked in order: wine, the wait for the server, then wine again with the
        // same arguments.
        for (const auto& call : fake.calls()) {
            programs.push_back(call.program);
            if (call.program == "wineserver") EXPECT_EQ(call.arguments, std::vector<std::string>{"--wait"});
            else EXPECT_EQ(call.arguments.at(0), "reg");
        }
        EXPECT_EQ(programs, c.programs);
        // Three calls mean that the program was started a second time. A single call means it was
        // not.
        EXPECT_EQ(startsAgain, c.programs.size() == 3 ? 1 : 0);

        // Both starts are in the one log, each under its own header.
        std::vector<fs::path> logs;
        for (const auto& entry : fs::directory_iterator(kw::KWPaths::logs())) logs.push_back(entry.path());
        ASSERT_EQ(logs.size(), 1u);
        const std::string log = kw::test::slurp(logs[0]);
        std::string expected;
        // Steps over the wineserver call at index 1, so there is one header for each start of
        // wine. The first start shows its own answer if the case has one, and the usual answer
        // otherwise.
        for (std::size_t i = 0; i < c.programs.size(); i += 2)
            expected += "# Halvorn process log\n# Started: ...\n" + (i == 0 && c.first ? c.first->output : c.usual.output);
        std::string shown = log;
        // The start time differs from run to run, so it is replaced by dots up to the end of its
        // line. The search then goes on from there and finds the second header as well.
        for (std::size_t at = 0; (at = shown.find("# Started: ", at)) != std::string::npos;) {
            at += std::string("# Started: ").size();
            shown.replace(at, shown.find('\n', at) - at, "...");
        }
        EXPECT_EQ(shown, expected);
    }
}

// A quit while the exiting server is waited for ends the run there: nothing starts again.
TEST(WineProcessRun, ACancelledWaitForTheExitingServerStartsNothingAgain) {
    kw::test::FakeWineRuntime fake;
    fake.setWineAnswer({1, std::string(WineProcess::turnedAwayLine) + "\n"});
    fake.setWineserverAnswer({0, "", 30});
    // Turns true once the wineserver call has been recorded. The cancellation therefore falls into
    // the wait, after the first start has already been turned away.
    const kw::CancellationCheck onceWaiting = [&fake] { return !fake.calls("wineserver").empty(); };
    bool startedAgain = false;
    EXPECT_THROW(processFor(fake).run({"reg", "query", "HKCU"},
                                      {.isCancelled = onceWaiting, .beforeStartingAgain = [&] { startedAgain = true; }}),
                 kw::CancellationError);
    EXPECT_FALSE(startedAgain);
    EXPECT_EQ(fake.calls("wine").size(), 1u);
}

TEST(WineProcessSpawn, ReturnsAtOnceAndRaisesTheOpenFileLimit) {
    kw::test::FakeWineRuntime fake;
    fake.setWineAnswer({3, "", 3.0});
    // The limit is set low first, so that raising it can be seen. A soft limit may not exceed the
    // hard one, hence the minimum here and in the expected values. With a hard limit of 4096 it
    // goes from 256 to 1024. The old limits are put back at the end.
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    rlimit low = before;
    low.rlim_cur = std::min<rlim_t>(256, before.rlim_max);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);

    // Atomic because the callback may come from another thread.
    std::atomic<int> exitCode{-1};
    auto child = processFor(fake).spawn({"steam.exe"}, 1024, {.onExit = [&](int32_t code) { exitCode = code; }});
    EXPECT_EQ(exitCode, -1) << "spawn waited for the child"; // the child sleeps 3 s
    EXPECT_EQ(child.wait(), 3);
    // The callback may arrive a little after wait returns, so it is given up to one second, 100
    // looks of 10 ms each.
    for (int i = 0; i < 100 && exitCode == -1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(exitCode, 3);

    rlimit after{};
    ::getrlimit(RLIMIT_NOFILE, &after);
    // getrlimit reads the limit of this process, so the raise happens in the caller, and it is
    // still in place after the child has ended.
    EXPECT_EQ(after.rlim_cur, std::min<rlim_t>(1024, before.rlim_max));
    kw::ShellRunner::raiseOpenFileLimit(16); // never lowered
    ::getrlimit(RLIMIT_NOFILE, &after);
    EXPECT_EQ(after.rlim_cur, std::min<rlim_t>(1024, before.rlim_max));
    ::setrlimit(RLIMIT_NOFILE, &before);
}

TEST(WineProcessSpawn, AWholeExitCodeComesBackThroughTheRelay) {
    // Without the relay program in the build's resources a whole exit code cannot be asked for, so
    // the test is skipped.
    const auto relay = kw::KWResources::url("exitrelay.exe");
    if (!relay) GTEST_SKIP() << "this build ships no exit relay";
    // A wine that plays the relay: it writes the code it is told to into the file the relay is
    // given (on drive Z) and, like Wine, exits with the low 8 bits of 3010.
    kw::test::TempDir dir("relay");
    fs::create_directories(dir / "bin");
    const fs::path wine = dir / "bin/wine";
    // The record holds the result path on its first line, blank when none was given, then one line
    // for each argument. KW_WRITES is used as the printf format, so the backslash and n in a case
    // become a real newline. sed drops the drive letter and turns the path back into a host path.
    // The exit code is 194 each time, because 3010 is 11 times 256 plus 194.
    std::ofstream(wine) << "#!/bin/sh\n"
                           "{ printf '%s\\n' \"$KW_EXIT_RELAY_RESULT\"; printf '%s\\n' \"$@\"; } > \"$KW_RECORD\"\n"
                           "if [ -n \"$KW_EXIT_RELAY_RESULT\" ] && [ -n \"$KW_WRITES\" ]; then\n"
                           "  printf \"$KW_WRITES\" > \"$(printf '%s' \"$KW_EXIT_RELAY_RESULT\" | sed 's/^Z://; s#\\\\#/#g')\"\n"
                           "fi\n"
                           "exit 194\n";
    fs::permissions(wine, fs::perms(0755));
    const fs::path record = dir / "record";
    const fs::path program = fs::canonical(dir.path()) / "\xC3\x9Cni Tools/game.exe";
    const auto recorded = [&] {
        std::vector<std::string> lines;
        std::istringstream in(kw::test::slurp(record));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    };
    WineProcess process{kw::WineRuntime{kw::WineRuntime::Kind::wine, dir / "bin", wine}, kw::Bottle{"main", dir / "prefix"}};

    // The whole code is taken only if the file holds a number that fits 32 bits and ends in a
    // newline. The newline shows that the writing was finished. 4294967296 is one past the largest
    // such number. In the other cases the 194 from Wine stands. 3221225477 less 4294967296 gives
    // -1073741819, the same 32 bits read as signed.
    struct Case {
        std::string writes;
        int32_t status;
    };
    const std::vector<Case> cases = {
        {"3010\\n", 3010},
        {"3221225477\\n", -1073741819}, // an access violation, as the signed 32-bit status
        {"", 194},                      // the relay learnt nothing (its session was killed)
        {"3010", 194},                  // cut short
        {"30x0\\n", 194},
        {"4294967296\\n", 194},
    };
    for (const auto& c : cases) {
        process.extraEnvironment = {{"KW_RECORD", record.string()}, {"KW_WRITES", c.writes}};
        // New for each case, since a promise can be fulfilled only once. The callback holds a
        // reference to it, so the loop waits for the exit before leaving the scope.
        std::promise<int32_t> exited;
        auto child = process.spawn({program.string(), "h\xC3\xA9llo"}, 1024,
                                   {.onExit = [&](int32_t code) { exited.set_value(code); }, .wholeExitCode = true});
        EXPECT_EQ(child.wait(), c.status) << c.writes;
        auto onExit = exited.get_future();
        // Bounded, so that a callback which does not come fails the test instead of hanging it.
        ASSERT_EQ(onExit.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(onExit.get(), c.status) << c.writes;
        // This run overwrites the record of the spawn above. The three lines checked next are
        // therefore from this call: result path, relay and program, with no further argument.
        EXPECT_EQ(process.run({program.string()}, {.wholeExitCode = true}).exitCode, c.status) << c.writes;

        // The relay is started with the program's Windows path; its result file does not outlive the exit.
        const auto lines = recorded();
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(lines[1], relay->string());
        std::string onZ = "Z:" + program.string();
        std::replace(onZ.begin(), onZ.end(), '/', '\\');
        EXPECT_EQ(lines[2], onZ);
        // Takes off the leading "Z:" to get the host path of the result file, which must be gone
        // by the time run has returned.
        std::string result = lines[0].substr(2);
        std::replace(result.begin(), result.end(), '\\', '/');
        EXPECT_FALSE(fs::exists(result)) << result;
        EXPECT_FALSE(fs::exists(result + ".partial"));
    }

    // Not asked for: the program is started directly, with Wine's 8 bits.
    EXPECT_EQ(process.spawn({program.string(), "x"}, 1024).wait(), 194);
    // The blank first line shows that no result path was passed. The program arrives as the host
    // path it was given as, not as a path on drive Z.
    EXPECT_EQ(recorded(), (std::vector<std::string>{"", program.string(), "x"}));
}

TEST(WineProcessWineserver, WaitSettlesTimesOutOrHasNothingToDo) {
    // This runtime has no wineserver. Waiting then counts as settled at once, and neither waiting
    // nor killing reports or starts anything.
    kw::test::FakeWineRuntime noServer(kw::WineRuntime::Kind::wine, false);
    Lines silent;
    EXPECT_TRUE(processFor(noServer).waitForWineserver(5, silent.handler()));
    EXPECT_TRUE(silent.lines.empty());
    processFor(noServer).killWineserver();
    EXPECT_TRUE(noServer.calls().empty());

    kw::test::FakeWineRuntime fake;
    Lines settled;
    // The seconds in the message are cut, not rounded: 5.9 is shown as 5, and 0.5 further down as
    // 0.
    EXPECT_TRUE(processFor(fake, "/bottles/b").waitForWineserver(5.9, settled.handler()));
    EXPECT_EQ(settled.lines, std::vector<std::string>{"==> Waiting for wineserver to settle (max 5s)"});
    auto calls = fake.calls("wineserver");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, std::vector<std::string>{"--wait"});
    // The prefix is how a wineserver call finds the server of its own bottle, so it has to be
    // passed for the wait and for the kill.
    EXPECT_EQ(calls[0].environment["WINEPREFIX"], "/bottles/b");

    fake.setWineserverAnswer({0, "", 30});
    Lines busy;
    auto started = std::chrono::steady_clock::now();
    // A server still busy at the limit gives false and a second message, not an exception, so the
    // caller can go on. The three seconds leave room for a slow machine and are still far below
    // the 30 the fake would take.
    EXPECT_FALSE(processFor(fake).waitForWineserver(0.5, busy.handler()));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    EXPECT_EQ(busy.lines, (std::vector<std::string>{"==> Waiting for wineserver to settle (max 0s)",
                                                    "==> wineserver still busy after 0s \xE2\x80\x94 continuing "
                                                    "without full settle"}));
}

// A quit does not wait out a busy bottle's settle: the wait looks at its cancellation and ends,
// as does a Wine program run with one.
TEST(WineProcessWineserver, ACancelledWaitOrRunEndsAtItsNextLook) {
    kw::test::FakeWineRuntime fake;
    fake.setWineserverAnswer({0, "", 30});
    fake.setWineAnswer({0, "", 30});
    const auto process = processFor(fake);
    // Cancelled once the program is seen running.
    const auto onceRunning = [&](const char* program) {
        // The fake is captured by reference and the name by value, as the parameter is gone when
        // the check is called later.
        return kw::CancellationCheck([&fake, program] { return !fake.calls(program).empty(); });
    };
    // Cancellation is thrown, unlike a wait that runs out of time, which returns false. A caller
    // can therefore tell a quit from a busy server.
    EXPECT_THROW(process.waitForWineserver(25, {}, onceRunning("wineserver")), kw::CancellationError);
    EXPECT_THROW(process.run({"busy.exe"}, {.isCancelled = onceRunning("wine")}), kw::CancellationError);
    // Cancelled before: nothing is started.
    fake.clearCalls();
    // True from the first look, so both calls must ask before they start a program. The empty call
    // list at the end proves it.
    const kw::CancellationCheck always = [] { return true; };
    EXPECT_THROW(process.waitForWineserver(25, {}, always), kw::CancellationError);
    EXPECT_THROW(process.run({"busy.exe"}, {.isCancelled = always}), kw::CancellationError);
    EXPECT_TRUE(fake.calls().empty());
}

TEST(WineProcessWineserver, KillIsBoundedAndQuiet) {
    kw::test::FakeWineRuntime fake;
    // With no server running, wineserver -k exits with 1 and a message. That is the state the
    // caller wanted, so nothing is thrown.
    fake.setWineserverAnswer({1, "no server running\n", 0});
    processFor(fake, "/bottles/k").killWineserver();
    auto calls = fake.calls("wineserver");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].arguments, std::vector<std::string>{"-k"});
    EXPECT_EQ(calls[0].environment["WINEPREFIX"], "/bottles/k");

    fake.setWineserverAnswer({0, "", 30});
    auto started = std::chrono::steady_clock::now();
    // The kill has its own limit, so a wineserver that hangs cannot hold up the caller. It returns
    // normally here even though the call did not finish.
    processFor(fake).killWineserver(0.3);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4));
}
