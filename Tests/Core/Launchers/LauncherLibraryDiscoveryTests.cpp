// The registry pass of installed-game discovery on registry texts as Wine 8 saves them (escapes
// for every character above U+007F, C escapes, str(2): expandable strings, escaped brackets in key
// names) and on a bottle laid out on disk; the stable game id and the duplicate test.

#include "Launchers/LauncherLibraryDiscovery.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Launchers/WineRegistryText.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
using LauncherLibraryDiscovery::Registration;

// Fixed because the expected game ids below are computed from text that contains it.
const std::string launcherID = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE01";

TEST(WineRegistryTextTests, DecodesWhatWineWrites) {
    // A \x escape ends at the first character that is not a hex digit. A surrogate pair joins into
    // one character: \xd83c\xdfae gives 0x10000 + 0x3C × 0x400 + 0x3AE = U+1F3AE, while a lone
    // half becomes U+FFFD. An escape without hex digits loses only its backslash, and a backslash
    // at the very end is kept.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {R"(Pok\xe9mon Caf\xe9)", "Pok\u00e9mon Caf\u00e9"},
        {R"(\x00e9a)", "\u00e9a"},         // four digits when a hex digit follows
        {R"(\x65e5\x672c)", "\u65e5\u672c"}, // 日本
        {R"(\xd83c\xdfae Arcade)", "\U0001F3AE Arcade"},
        {R"(\xd83c Lone)", "\uFFFD Lone"},
        {R"(A\tB)", "A\tB"},
        {R"(\a\b\e\f\n\r\v)", "\a\b\x1b\f\n\r\v"},
        {R"(\0015)", std::string("\x01") + "5"}, // three octal digits when a digit follows
        {R"(\1x)", "\x01x"},
        {R"(C:\\Games\\Exp)", R"(C:\Games\Exp)"},
        {R"(say \"hi\")", R"(say "hi")"},
        {R"(a\[b\])", "a[b]"},
        {R"(\xq)", "xq"},
        {R"(ends\)", R"(ends\)"},
        {"raw UTF-8 \u00e9", "raw UTF-8 \u00e9"},
    };
    for (const auto& [escaped, text] : rows) EXPECT_EQ(WineRegistryText::unescape(escaped), text) << escaped;

    const auto piece = WineRegistryText::readUntil(R"(a\"b"=rest)", '"');
    ASSERT_TRUE(piece);
    EXPECT_EQ(piece->text, "a\"b");
    // The length counts raw input up to and including the closing quote: a, backslash, quote, b,
    // quote make 5, although the decoded text has 3 characters. A caller can therefore continue
    // right behind it.
    EXPECT_EQ(piece->length, 5u);
    // The only quote is escaped and so belongs to the text, which leaves the piece without an end.
    EXPECT_FALSE(WineRegistryText::readUntil(R"(open\")", '"'));
}

TEST(WineRegistryTextTests, TakesKeyAndValueLinesApart) {
    // The escaped bracket is part of the key name; the first unescaped one ends it, and the number
    // behind it is dropped.
    EXPECT_EQ(WineRegistryText::keyOfLine(R"([Software\\Caf\xe9\]s] 1700000000)"), "Software\\Caf\u00e9]s");
    EXPECT_FALSE(WineRegistryText::keyOfLine(R"([Software\\Open 1700000000)")); // never closes
    EXPECT_FALSE(WineRegistryText::keyOfLine(R"("Name"="Value")"));

    struct Row {
        const char* line;
        std::optional<std::string> name; // none: no value line
        std::string data;                // as written
    };
    // The name is decoded but the data stays as written, so Caf\xe9 keeps its escape until
    // readData handles it. A line gives no value if its name is not quoted, never closes or is not
    // followed directly by an equals sign.
    const std::vector<Row> rows = {
        {R"("DisplayName"="Caf\xe9")", "DisplayName", R"("Caf\xe9")"},
        {R"("Say \"hi\""=dword:00000001)", "Say \"hi\"", "dword:00000001"},
        {R"("Empty"="")", "Empty", R"("")"},
        {R"("NoEquals" "x")", std::nullopt, ""},
        {R"("Open\"=x)", std::nullopt, ""},
        {R"(@="default")", std::nullopt, ""},
        {R"(#time=1d9a)", std::nullopt, ""},
    };
    for (const Row& row : rows) {
        const auto value = WineRegistryText::valueOfLine(row.line);
        // Stops at a mismatch, so the value and the optional name are only dereferenced when both
        // are present.
        ASSERT_EQ(value.has_value(), row.name.has_value()) << row.line;
        if (!value) continue;
        EXPECT_EQ(value->name, *row.name) << row.line;
        EXPECT_EQ(value->data, row.data) << row.line;
    }

    struct DataRow {
        const char* data;
        std::optional<std::string> text; // none: a string that never closes
        bool isString;
    };
    // A quoted string is decoded, loses its str(2): prefix and ignores what follows the closing
    // quote; variables such as %ProgramFiles% are not expanded. Data without quotes comes back
    // unchanged with isString false, whereas an unclosed quote gives no result at all.
    const std::vector<DataRow> data = {
        {R"("C:\\Games\\Caf\xe9" tail)", "C:\\Games\\Caf\u00e9", true},
        {R"(str(2):"%ProgramFiles%\\Game")", "%ProgramFiles%\\Game", true},
        {"dword:00000001", "dword:00000001", false},
        {"str(2):unquoted", "str(2):unquoted", false},
        {R"("open\")", std::nullopt, false},
        {R"(str(2):"open)", std::nullopt, false},
    };
    for (const DataRow& row : data) {
        const auto read = WineRegistryText::readData(row.data);
        ASSERT_EQ(read.has_value(), row.text.has_value()) << row.data;
        if (!read) continue;
        EXPECT_EQ(read->text, *row.text) << row.data;
        EXPECT_EQ(read->isString, row.isString) << row.data;
    }

    std::vector<std::string> lines;
    // Carriage return, line feed, vertical tab and U+2028 (e2 80 a8 in UTF-8) all end a line. Runs
    // of them produce no empty lines, so the mixed breaks here leave exactly four.
    WineRegistryText::forEachLine("[A]\r\n\"x\"=\"1\"\r\r\n\v[B]\xe2\x80\xa8last",
                                  [&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_EQ(lines, (std::vector<std::string>{"[A]", "\"x\"=\"1\"", "[B]", "last"}));
}

// A user.reg in Wine 8's form with the sections that matter, one per case.
const std::string wineRegistry = R"(WINE REGISTRY Version 2
;; All keys relative to \\Machine

#arch=win64

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Cafe] 1700000000
#time=1da0000000000000
"DisplayName"="Pok\xe9mon Caf\xe9"
"InstallLocation"="C:\\Games\\Pok\xe9mon"
"UninstallString"="C:\\Games\\Pok\xe9mon\\uninstall.exe"

[Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Expanded] 1700000000
"DisplayName"="Expanded Game"
"InstallLocation"=str(2):"C:\\Games\\Exp"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Tabbed] 1700000000
"DisplayName"="A\tB"
"InstallLocation"="C:\\Games\\Tabbed"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Component] 1700000000
"DisplayName"="Hidden Part"
"InstallLocation"="C:\\Games\\Part"
"SystemComponent"=dword:00000001

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Child] 1700000000
"DisplayName"="Update for Game"
"InstallLocation"="C:\\Games\\Child"
"ParentKeyName"="Game"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Runtime] 1700000000
"DisplayName"="Microsoft Visual C++ 2015 Redistributable"
"InstallLocation"="C:\\Runtime"

[Software\\GOG.com\\Games\\12\]34] 1700000000
"path"="C:\\GOG Games\\Witcher"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quoted] 1700000000
"Display\"Name\"=x"="ignored"
"displayname"="Say \"Hi\""
"INSTALLDIR"="D:\\Games\\Quoted"

[Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NoTitle] 1700000000
"InstallLocation"="C:\\Games\\NoTitle"
)";

TEST(LauncherLibraryDiscoveryTests, RegistryScanReadsWhatWineWrites) {
    // Registrations keep the order of the file. Component, Child and NoTitle drop out: one is
    // marked as a system component, one names a parent, one has no title. Witcher has no name
    // value and takes its title from the last folder of its path. In Quoted, value names match in
    // any case and INSTALLDIR serves as the location, while the name with embedded quotes is a
    // different value. The redistributable is still listed at this stage.
    const auto gog = LauncherLibraryDiscovery::registryScan(wineRegistry, LauncherKind::gog);
    EXPECT_EQ(gog.issues, std::vector<std::string>{});
    EXPECT_EQ(gog.registrations, (std::vector<Registration>{
                                     {"Pok\u00e9mon Caf\u00e9", R"(C:\Games\Pokémon)"},
                                     {"Expanded Game", R"(C:\Games\Exp)"},
                                     {"Microsoft Visual C++ 2015 Redistributable", R"(C:\Runtime)"},
                                     {"Witcher", R"(C:\GOG Games\Witcher)"},
                                     {"Say \"Hi\"", R"(D:\Games\Quoted)"},
                                 }));
    // Under the uninstall key only for other kinds: the GOG section is not a registration.
    const auto steam = LauncherLibraryDiscovery::registryScan(wineRegistry, LauncherKind::steam);
    // The five registrations above less Witcher, whose section is not an uninstall key.
    EXPECT_EQ(steam.registrations.size(), 4u);
}

TEST(LauncherLibraryDiscoveryTests, RegistryScanIssuesAndTitleBounds) {
    // The four backslashes in source are two in the registry text and one in the decoded key. The
    // line ends with a newline, so each case can append its value lines directly.
    const std::string key = "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\X] 1\n";
    auto scan = [](const std::string& text) { return LauncherLibraryDiscovery::registryScan(text, LauncherKind::ea); };

    // Empty or blank text is simply a registry without games. Text with no recognisable registry
    // content is an issue, whereas a bare header is not.
    EXPECT_TRUE(scan("").issues.empty());
    EXPECT_TRUE(scan(" \n\r\n").issues.empty());
    EXPECT_EQ(scan("just text\n").issues, std::vector<std::string>{"Could not decode the launcher's installed-game registrations."});
    EXPECT_TRUE(scan("WINE REGISTRY Version 2\n").issues.empty());

    // The open string does not swallow the next line: InstallLocation is still read, but without a
    // title no registration results.
    const auto open = scan(key + "\"DisplayName\"=\"Never closed\n\"InstallLocation\"=\"C:\\\\G\"\n");
    EXPECT_EQ(open.issues, std::vector<std::string>{"An installed-game registration is incomplete."});
    EXPECT_TRUE(open.registrations.empty()); // read as if it had no DisplayName
    EXPECT_EQ(scan(key + "[Software\\\\Open\\] 1\n").issues,
              std::vector<std::string>{"An installed-game registration is incomplete."});
    // The name closes after the equals sign and is followed by text instead of another equals
    // sign. That makes it no value line, which is passed over silently, unlike a value that opens
    // and never closes.
    EXPECT_TRUE(scan(key + "\"=\"nameless\"\n").issues.empty());

    const std::string at300(300, 'x');
    const std::string at301(301, 'x');
    // Each pair is two code points and three bytes, so the title has 600 code points and 900 bytes
    // but 300 visible characters. It is accepted below, so the limit of 300 counts characters as a
    // reader sees them.
    const std::string accents = [] {
        std::string text;
        for (int i = 0; i < 300; ++i) text += "e\u0301"; // one character each
        return text;
    }();
    EXPECT_EQ(scan(key + "\"DisplayName\"=\"" + at300 + "\"\n\"InstallDir\"=\"C:\\\\G\"\n").registrations.size(), 1u);
    EXPECT_EQ(scan(key + "\"DisplayName\"=\"" + at301 + "\"\n\"InstallDir\"=\"C:\\\\G\"\n").registrations.size(), 0u);
    EXPECT_EQ(scan(key + "\"DisplayName\"=\"" + accents + "\"\n\"InstallDir\"=\"C:\\\\G\"\n").registrations.size(), 1u);
    // A title of spaces counts as no title.
    EXPECT_EQ(scan(key + "\"DisplayName\"=\"  \"\n\"InstallDir\"=\"C:\\\\G\"\n").registrations.size(), 0u);
    // The doubled backslash leaves the escape \xad for the registry reader, which turns it into
    // U+00AD, an invisible soft hyphen. A title containing one is refused.
    EXPECT_EQ(scan(key + "\"DisplayName\"=\"Soft\\xadHyphen\"\n\"InstallDir\"=\"C:\\\\G\"\n").registrations.size(), 0u);
    // A later line with the same name replaces the earlier value; CR LF lines read the same.
    const auto twice = scan("[Software\\\\EA Games\\\\Y] 1\r\n\"Name\"=\"Old\"\r\n\"name\"=\"New\"\r\n\"Install Dir\"=\"C:\\\\Y\"\r\n");
    // "name" overrides "Name" although the case differs. For this kind, a key under Software\EA
    // Games registers a game too, with "Name" as title and "Install Dir" as folder.
    EXPECT_EQ(twice.registrations, (std::vector<Registration>{{"New", R"(C:\Y)"}}));
}

TEST(LauncherLibraryDiscoveryTests, StableIDsAndTheDuplicateTest) {
    // The exact result is pinned, so any change to how ids are derived shows up here. The same
    // text must give the same id on every scan.
    EXPECT_EQ(LauncherLibraryDiscovery::stableGameID("launcher-steam-game:00000000-0000-0000-0000-000000000001:steam:10"),
              "24113B1F-0752-51AD-B1CC-7550CA5AD1D5");
    // One game is known by its folder and the other only by its executable, whose parent folder
    // Games/Beta also takes part in the comparison.
    const std::vector<LauncherGame> games = {
        {"1", "By folder", "", true, std::string("Games/Alpha")},
        {"2", "By executable", "Games/Beta/beta.exe", false, std::nullopt},
    };
    struct Row {
        std::optional<std::string> directory;
        std::string executable;
        bool matchExecutable;
        bool trim;
        bool duplicate;
    };
    // Case never matters. A trailing slash prevents a match unless trim is set, and Games/Bet does
    // not match Games/Beta because whole folder names are compared. Executables count only with
    // matchExecutable. In the last row both the directory and the executable are empty: the first
    // game's executable is empty too, yet that is not a match.
    const std::vector<Row> rows = {
        {"games/alpha", "", false, false, true},   {"Games/Alpha/", "", false, false, false},
        {"Games/Alpha/", "", true, true, true},    {"GAMES/BETA", "", false, false, true},
        {"Games/Bet", "", false, false, false},    {std::nullopt, "games/beta/BETA.exe", true, true, true},
        {std::nullopt, "games/beta/beta.exe", false, false, false}, {"", "", true, true, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(LauncherLibraryDiscovery::isDuplicate(games, row.directory, row.executable, row.matchExecutable, row.trim),
                  row.duplicate)
            << row.directory.value_or("(none)") << " " << row.executable;
}

class RegistryPassTest : public ::testing::Test {
protected:
    // Must stay ahead of workspace, which is built from its path; members are initialised in the
    // order they are declared.
    test::TempDir dir{"registry-pass"};
    LauncherWorkspace workspace{LauncherWorkspace::Configuration{dir.path(), {}, {}, std::nullopt, nullptr, {}}};
    LauncherEntry entry{launcherID, "GOG", LauncherKind::gog};
    // Asks the workspace for the location, so the files the tests lay out are where the scan looks
    // for them.
    fs::path prefix() const { return workspace.bottle(entry).prefix; }
    // Puts a program into the folder. A registered folder without one is not taken as a game, as
    // Games/Empty shows.
    void game(const std::string& relative) const {
        fs::create_directories(prefix() / "drive_c" / relative);
        dir.write(prefix() / "drive_c" / relative / "game.exe", "MZ");
    }
};

TEST_F(RegistryPassTest, AddsRegisteredFoldersOnceAndReportsWhatItCannotRead) {
    game("Games/Pok\u00e9mon");
    game("Games/Exp");
    game("GOG Games/Witcher");
    game("Launcher/GOG Galaxy");
    fs::create_directories(prefix() / "drive_c/Games/Empty");
    dir.write(prefix() / "system.reg", wineRegistry);
    // Each section tests one reason not to add a game. Again is the folder of Expanded Game in
    // other case with a trailing backslash, Empty holds no program, Own is the launcher's own
    // folder and Gone does not exist.
    dir.write(prefix() / "user.reg", "WINE REGISTRY Version 2\n"
                                     "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Again] 1\n"
                                     "\"DisplayName\"=\"Same Game\"\n\"InstallLocation\"=\"c:\\\\games\\\\exp\\\\\"\n"
                                     "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Empty] 1\n"
                                     "\"DisplayName\"=\"Empty\"\n\"InstallLocation\"=\"C:\\\\Games\\\\Empty\"\n"
                                     "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Own] 1\n"
                                     "\"DisplayName\"=\"Galaxy Client\"\n\"InstallLocation\"=\"C:\\\\Launcher\\\\GOG Galaxy\"\n"
                                     "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\Gone] 1\n"
                                     "\"DisplayName\"=\"Gone\"\n\"InstallLocation\"=\"C:\\\\Games\\\\Gone\"\n");
    // The launcher's own program lies in the folder registered as Galaxy Client, which is how that
    // entry can be told from a game. It has to be set before the scan.
    entry.executable = "Launcher/GOG Galaxy/GalaxyClient.exe";
    // A game already in the list stays first and unchanged, although its file does not exist on
    // disk.
    const LauncherGame kept{"00000000-0000-4000-8000-000000000001", "Hand", "Hand/hand.exe"};

    const auto snapshot = LauncherLibraryDiscovery::scanRegistrations({kept}, entry, workspace);
    // Quoted in wineRegistry lies on D:, the only registered folder not on drive C. The missing
    // and empty folders add no message of their own.
    EXPECT_EQ(snapshot.issues, std::vector<std::string>{"An installed-game location is outside this launcher's environment."});
    // The id is made from the lowercased folder while the stored directory keeps its capitals, so
    // a registration spelled in another case leads to the same game. The title comes from the
    // first registration: Expanded Game, not Same Game.
    const std::vector<LauncherGame> expected = {
        kept,
        {LauncherLibraryDiscovery::stableGameID("launcher-installed:" + launcherID + ":games/pok\u00e9mon"),
         "Pok\u00e9mon Caf\u00e9", "", true, std::string("Games/Pok\u00e9mon")},
        {LauncherLibraryDiscovery::stableGameID("launcher-installed:" + launcherID + ":games/exp"), "Expanded Game", "",
         true, std::string("Games/Exp")},
        {LauncherLibraryDiscovery::stableGameID("launcher-installed:" + launcherID + ":gog games/witcher"), "Witcher", "",
         true, std::string("GOG Games/Witcher")},
    };
    EXPECT_EQ(snapshot.games, expected);
    // Scanning again gives equal games, ids, order and issues.
    EXPECT_EQ(LauncherLibraryDiscovery::scanRegistrations({kept}, entry, workspace), snapshot);
}

// The parse of an unchanged registry is reused; a registry saved anew is read again, even with
// the same size.
TEST_F(RegistryPassTest, ASavedRegistryIsReadAgain) {
    game("Games/Aaaa");
    game("Games/Bbbb");
    // Ends inside the open InstallLocation string, so each write adds a folder name and the
    // closing quote. Aaaa and Bbbb are equally long, which keeps the two files the same size.
    const std::string section = "[Software\\\\Microsoft\\\\Windows\\\\CurrentVersion\\\\Uninstall\\\\G] 1\n"
                                "\"DisplayName\"=\"Game\"\n\"InstallLocation\"=\"C:\\\\Games\\\\";
    dir.write(prefix() / "system.reg", section + "Aaaa\"\n");
    auto first = LauncherLibraryDiscovery::scanRegistrations({}, entry, workspace);
    ASSERT_EQ(first.games.size(), 1u);
    EXPECT_EQ(first.games[0].installationDirectory, "Games/Aaaa");
    EXPECT_EQ(LauncherLibraryDiscovery::scanRegistrations({}, entry, workspace), first);

    dir.write(prefix() / "system.reg.new", section + "Bbbb\"\n");
    // The rename puts a new file in the place of the old one, so a reused parse must not depend on
    // path and size alone.
    fs::rename(prefix() / "system.reg.new", prefix() / "system.reg");
    const auto second = LauncherLibraryDiscovery::scanRegistrations({}, entry, workspace);
    ASSERT_EQ(second.games.size(), 1u);
    EXPECT_EQ(second.games[0].installationDirectory, "Games/Bbbb");
    // The same file under a record of another kind is parsed with that kind's own keys.
    const LauncherEntry ea(launcherID, "EA", LauncherKind::ea);
    // This entry has the same launcherID and finds the same bottle, so a parse kept for one kind
    // must not be handed to the other.
    EXPECT_EQ(LauncherLibraryDiscovery::scanRegistrations({}, ea, workspace).games.size(), 1u);
}

TEST_F(RegistryPassTest, UnreadableFilesAndBottles) {
    game("Games/Exp");
    // No user.reg: system.reg's games and no issue.
    dir.write(prefix() / "system.reg", wineRegistry);
    auto snapshot = LauncherLibraryDiscovery::scanRegistrations({}, entry, workspace);
    // Of the registered folders only Games/Exp was created on disk, so one game is left.
    EXPECT_EQ(snapshot.games.size(), 1u);

    // The bytes ff fe are not valid UTF-8, so the file cannot be read as text. The games of
    // system.reg are still returned, and the issue names the file that failed.
    dir.write(prefix() / "user.reg", "WINE REGISTRY Version 2\n\"x\"=\"\xff\xfe\"\n");
    // The linked userdef.reg adds no issue of its own; the list below names user.reg alone.
    fs::create_symlink(prefix() / "user.reg", prefix() / "userdef.reg");
    snapshot = LauncherLibraryDiscovery::scanRegistrations({}, entry, workspace);
    EXPECT_EQ(snapshot.games.size(), 1u);
    EXPECT_EQ(snapshot.issues, (std::vector<std::string>{
                                   "An installed-game location is outside this launcher's environment.",
                                   "Could not read the launcher's installed-game registrations (user.reg)."}));

    // The link cannot be created while a file of that name exists.
    fs::remove(prefix() / "user.reg");
    // The target is a readable registry, yet user.reg is still reported as unreadable, because the
    // link itself is refused.
    fs::create_symlink(prefix() / "system.reg", prefix() / "user.reg");
    snapshot = LauncherLibraryDiscovery::scanRegistrations({}, entry, workspace);
    // Searches for this one message, since the location issue from system.reg may stand beside it.
    EXPECT_NE(std::find(snapshot.issues.begin(), snapshot.issues.end(),
                        "Could not read the launcher's installed-game registrations (user.reg)."),
              snapshot.issues.end());

    LauncherEntry legacy(launcherID, "Bad", LauncherKind::steam);
    // A Steam entry pointing at the Epic legacy environment contradicts itself, so no bottle can
    // be determined. The scan reports that as its single issue instead of throwing.
    legacy.legacyEnvironment = LegacyLauncherEnvironment::epic;
    EXPECT_EQ(LauncherLibraryDiscovery::scanRegistrations({}, legacy, workspace).issues,
              std::vector<std::string>{"Could not read this launcher's Windows environment."});
}

} // namespace
} // namespace kw
