#include "Engine/EngineArchiveMemberCheck.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace kw;

namespace {

const std::string fields = " 0/0 12 2026-01-01 00:00 ";
std::string file(const std::string& name) { return "-rw-r--r--" + fields + "\"" + name + "\""; }
std::string folder(const std::string& name) { return "drwxr-xr-x" + fields + "\"" + name + "\""; }
std::string softLink(const std::string& name, const std::string& target) {
    return "lrwxrwxrwx" + fields + "\"" + name + "\" -> \"" + target + "\"";
}

std::optional<std::string> judge(const std::vector<std::string>& lines) {
    EngineArchiveMemberCheck check;
    for (const auto& line : lines) check.addLine(line);
    return check.finish();
}

} // namespace

// The path and link rules belong to the shared checker and are tested there; these are the
// engine's own: the toolkit names, and the first refusal reported as listed.
TEST(EngineArchiveMemberCheck, EngineRulesTable) {
    struct Case {
        std::vector<std::string> lines;
        std::optional<std::string> refused;
    };
    const std::vector<Case> cases{
        {{folder("./"), file("./bin/wine"), file("engine/a..b")}, std::nullopt},
        {{file("/bin/wine")}, "/bin/wine"},
        {{file("a/../b")}, "a/../b"},
        {{file("x/..")}, "x/.."},
        {{file("lib/D3DMetal.framework/x")}, "lib/D3DMetal.framework/x"},
        {{file("ok"), file("gptk/readme"), file("../later")}, "gptk/readme"},
        {{file("docs/Game Porting Toolkit.txt")}, "docs/Game Porting Toolkit.txt"},
        {{softLink("lib/d3d", "../GPTK/lib")}, "lib/d3d"},
        {{softLink("lib/out", "/etc/passwd")}, "lib/out"},
        {{softLink("share/up", ".."), softLink("root", "share/up/..")}, "root"},
        {{"garbage"}, "garbage"},
    };
    for (const Case& item : cases) EXPECT_EQ(judge(item.lines), item.refused) << item.lines.back();
}

TEST(EngineArchiveMemberCheck, AnUnsafeMemberEarlyInALongListingIsFound) {
    EngineArchiveMemberCheck check;
    check.addLine(file("../early"));
    for (int i = 0; i < 100000; ++i) check.addLine(file("share/wine/file-" + std::to_string(i) + "-padding-padding"));
    EXPECT_EQ(check.finish(), std::optional<std::string>("../early"));
    EXPECT_EQ(check.memberCount(), 100001u);
}

// The install starts writing a member to disk once tar has moved on from it, so the check names
// only regular files, and nothing once a line was refused: a path after a refusal may lead
// through a link the archive planted.
TEST(EngineArchiveMemberCheck, NamesTheRegularFileOfTheLastLineOnlyWhileEveryLinePassed) {
    struct Case {
        std::string name;
        std::vector<std::string> lines;
        std::optional<std::string> named;
    };
    const std::vector<Case> cases{
        {"a file", {folder("engine/"), file("engine/bin/wine")}, "engine/bin/wine"},
        {"a folder", {file("engine/bin/wine"), folder("engine/lib/")}, std::nullopt},
        {"a link", {file("engine/a"), softLink("engine/b", "a")}, std::nullopt},
        {"a file after a refused member", {file("../outside"), file("engine/bin/wine")}, std::nullopt},
        {"a file through a planted link", {softLink("engine/up", ".."), file("engine/up/x")}, std::nullopt},
        {"a toolkit file", {file("lib/D3DMetal.framework/x")}, std::nullopt},
    };
    for (const auto& c : cases) {
        EngineArchiveMemberCheck check;
        for (const auto& line : c.lines) check.addLine(line);
        EXPECT_EQ(check.regularFileOfLastLine(), c.named) << c.name;
    }
}
