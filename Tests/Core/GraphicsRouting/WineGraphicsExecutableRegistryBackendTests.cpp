/*
 * Checks the code that writes DLL overrides for single programs into a Wine registry and reads
 * them back. The text functions for queries, imports and exports are tested on strings alone,
 * while the backend runs against a fake wine that gives scripted answers and records its calls, so
 * exact command lines and messages can be compared. One test decides from a scripted process table
 * whether a bottle runs anything besides its held session. Recorded calls add up within a fixture,
 * which makes the order of operations in a test part of what it expects.
 */
#include "GraphicsRouting/RegistryExportText.hpp"
#include "GraphicsRouting/WineGraphicsExecutableRegistryBackend.hpp"

#include "GraphicsRouting/GraphicsExecutableRouter.hpp"
#include "GraphicsRouting/HeldWineSession.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/GraphicsRoutingFixtures.hpp"
#include "Support/ScriptedProcessFacts.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace kw;
using Backend = WineGraphicsExecutableRegistryBackend;
namespace fs = std::filesystem;

namespace {


// runtime and dir must stay declared above backend: members are initialised in the order of
// declaration, and backend's initialiser reads both.
struct RegistryFixture {
    test::FakeWineRuntime runtime;
    test::TempDir dir{"registry-backend"};
    Backend backend{WineProcess(runtime.runtime(), Bottle{"main", dir.path() / "prefix"})};
    std::vector<std::vector<std::string>> calls() const {
        std::vector<std::vector<std::string>> out;
        // Only runs of wine are listed. A wineserver call is recorded under its own name and does
        // not appear here.
        for (const auto& call : runtime.calls("wine")) out.push_back(call.arguments);
        return out;
    }
};

// The program is in lower case here and spelled Game.exe in the export text further down; both
// must be taken as the same key.
const std::string key = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\game.exe\\DllOverrides";

} // namespace

TEST(WineGraphicsExecutableRegistryBackend, ParsesRegQueryOutput) {
    // The text mixes CR LF with bare LF and has a type in lower case. The key line is no value,
    // the REG_DWORD is skipped, and the later d3d11 wins over the earlier one, so four value lines
    // give two entries. Spaces within the data stay, those at its end go.
    const std::string output = "\r\nHKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\game.exe\\DllOverrides\r\n"
                               "    d3d11    REG_SZ    native,builtin\r\n"
                               "    Data    reg_sz     a value  with spaces  \n"
                               "    count    REG_DWORD    0x1\n"
                               "    d3d11    REG_SZ    builtin\n";
    EXPECT_EQ(Backend::parseStringValues(output),
              (RegistryStringValues{{"d3d11", "builtin"}, {"Data", "a value  with spaces"}}));
    EXPECT_TRUE(Backend::parseStringValues("").empty());
}

TEST(WineGraphicsExecutableRegistryBackend, BulkImportText) {
    // b.exe stands before a.exe to show that routes are written in the order given and are not
    // sorted.
    auto routes = std::vector<GraphicsExecutableRoute>{
        {"b.exe", {LaunchRole::game}, GraphicsExecutableRouter::gamePolicy(GraphicsStack::dxmt)},
        {"a.exe", {LaunchRole::helper}, GraphicsExecutableRouter::builtinPolicy()}};
    // The added name is written as disabled. An overlay name without an entry is written as =-,
    // which deletes the value in a .reg file, so a setting left by an earlier import does not
    // survive.
    routes[0].dllOverrides["gameoverlayrenderer64"] = DLLOverrideMode::disabled;
    const std::string text = Backend::bulkImportText(routes);
    EXPECT_EQ(text,
              "REGEDIT4\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\b.exe\\DllOverrides]\r\n"
              "\"d3d8\"=\"builtin\"\r\n\"d3d9\"=\"builtin\"\r\n\"d3d10core\"=\"native,builtin\"\r\n"
              "\"d3d11\"=\"native,builtin\"\r\n\"d3d12\"=\"builtin\"\r\n\"d3d12core\"=\"builtin\"\r\n"
              "\"dxgi\"=\"native,builtin\"\r\n\"gameoverlayrenderer\"=-\r\n\"gameoverlayrenderer64\"=\"disabled\"\r\n\r\n"
              "[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\a.exe\\DllOverrides]\r\n"
              "\"d3d8\"=\"builtin\"\r\n\"d3d9\"=\"builtin\"\r\n\"d3d10core\"=\"builtin\"\r\n\"d3d11\"=\"builtin\"\r\n"
              "\"d3d12\"=\"builtin\"\r\n\"d3d12core\"=\"builtin\"\r\n\"dxgi\"=\"builtin\"\r\n"
              "\"gameoverlayrenderer\"=-\r\n\"gameoverlayrenderer64\"=-\r\n");
    EXPECT_EQ(Backend::bulkImportText({}), "REGEDIT4\r\n");
    // Unlike the overlay names, a missing Direct3D entry is not turned into a deletion. The text
    // is refused, and the message names both the DLL and the program.
    routes[1].dllOverrides.erase("d3d12core");
    EXPECT_EQ(test::errorText([&] { Backend::bulkImportText(routes); }),
              "Wine did not retain the requested d3d12core route for a.exe.");
}

TEST(WineGraphicsExecutableRegistryBackend, ValuesSetTogetherInOneImport) {
    const std::string a = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\a.exe";
    const std::string b = "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\b.exe";
    // Keys keep the order they first appear in; quotes and backslashes in names and data escaped.
    EXPECT_EQ(Backend::stringImportText({{a, "Version", "win10"}, {b, "Version", "win7"}, {a, "Path", "C:\\say \"hi\""}}),
              "REGEDIT4\r\n\r\n[" + a + "]\r\n\"Version\"=\"win10\"\r\n\"Path\"=\"C:\\\\say \\\"hi\\\"\"\r\n"
              "\r\n[" + b + "]\r\n\"Version\"=\"win7\"\r\n");

    // One regedit run for all of them; a value that would break its line goes through `reg add`.
    RegistryFixture f;
    f.backend.setStrings({{a, "Version", "win10"}, {b, "Version", "win7"}});
    ASSERT_EQ(f.calls().size(), 1u);
    EXPECT_EQ(f.calls()[0].at(0), "C:\\windows\\regedit.exe");
    // A line break cannot stand inside a quoted value of the import text, so the whole batch goes
    // through reg add, the harmless win10 value included: one earlier run plus two makes three.
    f.backend.setStrings({{a, "Version", "win10"}, {b, "Note", "two\nlines"}});
    ASSERT_EQ(f.calls().size(), 3u);
    EXPECT_EQ(f.calls()[1].at(0), "reg");
    EXPECT_EQ(f.calls()[2].at(0), "reg");
    // An empty batch starts no program, so the count stays at three.
    f.backend.setStrings({});
    EXPECT_EQ(f.calls().size(), 3u);
}

TEST(WineGraphicsExecutableRegistryBackend, CommandsAndTheirFailures) {
    RegistryFixture f;
    // A missing key: any casing of the phrase means absent; delete and remove run only the query.
    f.runtime.setWineAnswer({1, "reg: Unable To Find the specified registry key\n"});
    EXPECT_FALSE(f.backend.keyExists(key));
    f.backend.deleteKey(key);
    f.backend.removeString("d3d11", key);
    EXPECT_EQ(f.calls().size(), 3u);
    // The query covers the whole key, although removeString is about a single value in it.
    EXPECT_EQ(f.calls()[2], (std::vector<std::string>{"reg", "query", key}));
    // The answer that keyExists takes as a plain no is an error for stringValues.
    EXPECT_EQ(test::errorText([&] { f.backend.stringValues(key); }),
              "Wine registry operation 'query " + key + "' failed: exit 1: reg: Unable To Find the specified registry key\n");

    // Any other message must not be taken for absence, or a registry that cannot be read would
    // look like one without the key.
    f.runtime.setWineAnswer({2, "access denied\n"});
    EXPECT_EQ(test::errorText([&] { f.backend.keyExists(key); }),
              "Wine registry operation 'query " + key + "' failed: exit 2: access denied\n");
    // An export that exits 0 but leaves no file.
    f.runtime.setWineAnswer({0, ""});
    // Success is judged by the file as well as by the exit code, which is why this failure reports
    // exit 0 and no output.
    EXPECT_EQ(test::errorText([&] { f.backend.exportKey(key, f.dir / "none.reg"); }),
              "Wine registry operation 'export " + key + "' failed: exit 0: ");
    f.runtime.clearCalls();
    f.backend.setString("native,builtin", "d3d11", key);
    // /f makes reg overwrite an existing value without asking, as there is nobody to answer a
    // prompt.
    EXPECT_EQ(f.calls().at(0),
              (std::vector<std::string>{"reg", "add", key, "/v", "d3d11", "/t", "REG_SZ", "/d", "native,builtin", "/f"}));
    // One program for each backend call above: two keyExists, deleteKey, removeString,
    // stringValues, exportKey and setString. clearCalls empties only the fake's record, not this
    // count.
    EXPECT_EQ(f.backend.wineProcessesStarted(), 7u);
}

TEST(RegistryExportText, SectionsAndKeyExports) {
    // Three sections: the key, its subkey Sub, and a DllOverrides key outside it. The bin value
    // runs over two lines, joined by a trailing backslash.
    const std::string exported = "Windows Registry Editor Version 5.00\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\Game.exe\\DllOverrides]\r\n"
                                 "\"d3d11\"=\"native,builtin\"\r\n\"quote\\\"d\"=\"a\\\\b\"\r\n"
                                 "\"bin\"=hex:01,02,\\\r\n  03\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\Game.exe\\DllOverrides\\Sub]\r\n\r\n"
                                 "[HKEY_CURRENT_USER\\Software\\Wine\\DllOverrides]\r\n\r\n";
    const auto bytes = RegistryExportText::encodeUTF16LE(exported);
    EXPECT_EQ(RegistryExportText::decode(bytes), exported);
    const auto sections = RegistryExportText::sections(RegistryExportText::decode(bytes));
    ASSERT_EQ(sections.size(), 3u);
    // Only string values are parsed, with their escapes undone; the hex value is found in lines
    // alone.
    EXPECT_EQ(sections[0].values, (RegistryStringValues{{"d3d11", "native,builtin"}, {"quote\"d", "a\\b"}}));
    // bin takes up two lines of text but counts as one, so three values give three entries.
    EXPECT_EQ(sections[0].lines.size(), 3u);
    // A key's export holds it and its subkeys, whatever the spelling asked for.
    const auto one = RegistryExportText::keyExport(sections, key);
    ASSERT_TRUE(one);
    // Parsing the result again shows that the third section, which lies outside the key, was left
    // out.
    EXPECT_EQ(RegistryExportText::sections(*one).size(), 2u);
    // The continued value comes through unchanged. An export built from the parsed strings would
    // have lost it.
    EXPECT_NE(one->find("\"bin\"=hex:01,02,\\\r\n  03\r\n"), std::string::npos);
    // A key without a section gives an empty result, not a header with nothing below it.
    EXPECT_FALSE(RegistryExportText::keyExport(sections, "HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\x.exe"));
    // A non-ASCII name survives the round trip through UTF-16.
    EXPECT_EQ(RegistryExportText::decode(RegistryExportText::encodeUTF16LE("[Spiel\xC3\xA4\xF0\x9F\x8E\xAE.exe]")),
              "[Spiel\xC3\xA4\xF0\x9F\x8E\xAE.exe]");
}

// Only the held session's own processes pass; anything else of the bottle, or a table that
// cannot be read, counts as a program running.
TEST(HeldWineSession, AcceptsOnlyTheSessionsOwnProcesses) {
    const Bottle bottle{"main", "/bottles/main"};
    const std::string env = " WINEPREFIX=/bottles/main HOME=/root\n";
    // Each line has a pid, the command and then its environment. Process 20 has no WINEPREFIX and
    // stands for a program unrelated to the bottle.
    const std::string session = "10 /usr/lib/wine/wineserver64 -p0" + env + "11 C:\\windows\\system32\\services.exe" + env +
                                "12 C:\\windows\\system32\\explorer.exe /desktop" + env +
                                "13 /usr/lib/wine/wine64 C:\\windows\\system32\\winedevice.exe" + env +
                                "14 C:\\windows\\system32\\cmd.exe /c set /p _=<\"Z:\\tmp\\halvorn-routing-session-x.fifo\"" + env +
                                "20 /usr/bin/bash\n";
    struct Case {
        const char* what;
        std::string extraEnvironmentLine;
        // Empty text means nothing was found open. nullopt means the listing could not be read,
        // and for a program without WINEPREFIX that must count as not alone.
        std::optional<std::string> openFiles;
        bool alone;
    };
    // Pid 30 is the holder passed to the check, so its wrapper shell is accepted, while pid 35 in
    // the same wrapper is not. For services the folder counts as much as the name: rpcss.exe in
    // system32 passes even behind the preloader, services.exe in C:\Games does not.
    const std::vector<Case> cases = {
        {"the session alone", "", "", true},
        {"the holder's start process", "30 /bin/sh /usr/bin/wine cmd" + env, "", true},
        {"a service in the preloader", "15 /usr/lib/wine/wine64-preloader /usr/lib/wine/wine64 C:\\windows\\system32\\rpcss.exe" + env, "", true},
        {"another bottle's program", "31 C:\\Games\\game.exe WINEPREFIX=/bottles/other\n", "", true},
        {"a program starting in the loader", "32 /usr/lib/wine/wine64 C:\\Games\\game.exe" + env, "", false},
        {"a program of the bottle", "33 C:\\Games\\game.exe" + env, "", false},
        {"a service name outside system32", "34 C:\\Games\\services.exe" + env, "", false},
        {"a wrapper script", "35 /bin/sh /usr/bin/wine game.exe" + env, "", false},
        {"an unreadable process", "36 [game.exe]" + env, "", false},
        {"a program without WINEPREFIX inside the bottle", "37 C:\\Games\\game.exe HOME=/root\n",
         "p37\nn/bottles/main/drive_c/Games\n", false},
        {"the same, its folders unreadable", "37 C:\\Games\\game.exe HOME=/root\n", std::nullopt, false},
    };
    for (const auto& c : cases) {
        test::ScriptedProcessFacts facts;
        facts.environments = session + c.extraEnvironmentLine;
        facts.names = "";
        // The search starts at index 3, past a two-digit pid and its space, so the cut falls after
        // the first word of the command: the pid 33 line becomes "33 C:\Games\game.exe". The row
        // with no extra process gives an empty string, which is skipped.
        for (const auto& line : {std::string("20 /usr/bin/bash"), c.extraEnvironmentLine.substr(0, c.extraEnvironmentLine.find(' ', 3))})
            if (!line.empty()) facts.names = *facts.names + line + "\n";
        facts.openFiles = c.openFiles;
        // The name passed here also stands in the command line of process 14, which ties that
        // cmd.exe to this session.
        EXPECT_EQ(HeldWineSession::onlySessionProcesses(bottle, 30, "halvorn-routing-session-x", facts), c.alone) << c.what;
    }
    test::ScriptedProcessFacts unreadable;
    unreadable.environments = std::nullopt;
    EXPECT_FALSE(HeldWineSession::onlySessionProcesses(bottle, 30, "halvorn-routing-session-x", unreadable));
}

// A program that met a wineserver on its way out never ran: it is started once more, after that
// server is gone; any other failure, or the same one again, is the operation's failure.
TEST(WineGraphicsExecutableRegistryBackend, ProgramTurnedAwayByAnExitingServerRunsAgainOnceItIsGone) {
    // The message decides about a second start, not the exit code: the last row also exits with 1
    // but has other text, and it is not tried again.
    const std::string turnedAway = "wine client error:0: recvmsg: Connection reset by peer\n";
    const fs::path file = "/tmp/routes.reg";
    const std::vector<std::string> import = {"C:\\windows\\regedit.exe", "/S", file.string()};
    struct Case {
        const char* name;
        std::optional<test::FakeWineRuntime::Answer> first; // the next call's answer
        test::FakeWineRuntime::Answer usual;
        std::string error; // empty: the import succeeds
        std::vector<std::string> programs;
    };
    // In the first row the second start gets the usual answer and succeeds. In the second row the
    // usual answer is the same refusal, so the run ends after two starts and reports that message.
    const std::vector<Case> cases = {
        {"turned away once", test::FakeWineRuntime::Answer{1, turnedAway}, {0, ""}, "",
         {"wine", "wineserver", "wine"}},
        {"turned away twice", std::nullopt, {1, turnedAway}, "exit 1: " + turnedAway,
         {"wine", "wineserver", "wine"}},
        {"another failure", std::nullopt, {1, "wine client error:0: something else\n"},
         "exit 1: wine client error:0: something else\n", {"wine"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RegistryFixture f;
        f.runtime.setWineAnswer(c.usual);
        if (c.first) f.runtime.setNextWineAnswer(*c.first);
        const std::string error = test::errorText([&] { f.backend.importRegistry(file); });
        // errorText gives "(no error)" when nothing is thrown. The failure names the file without
        // its folder, so /tmp/routes.reg appears as routes.reg.
        EXPECT_EQ(error, c.error.empty() ? "(no error)" : "Wine registry operation 'import routes.reg' failed: " + c.error);
        std::vector<std::string> programs;
        // Asked without a program name, calls returns the runs of both programs in order, which
        // the fixture's own calls would not show.
        for (const auto& call : f.runtime.calls()) {
            programs.push_back(call.program);
            // The second start must repeat the same import. The only other program allowed is
            // wineserver with --wait, which returns once the server has ended; starting sooner
            // could meet the same exiting server again.
            if (call.program == "wine") EXPECT_EQ(call.arguments, import);
            else EXPECT_EQ(call.arguments, (std::vector<std::string>{"--wait"}));
        }
        EXPECT_EQ(programs, c.programs);
    }
}
