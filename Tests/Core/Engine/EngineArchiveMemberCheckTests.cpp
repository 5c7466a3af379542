#include "Engine/EngineArchiveMemberCheck.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace kw;

namespace {

std::string file(const std::string& name) { return "-rw-r--r-- 0/0  12 2026-01-01 00:00 " + name; }
std::string folder(const std::string& name) { return "drwxr-xr-x 0/0   0 2026-01-01 00:00 " + name; }
std::string softLink(const std::string& name, const std::string& target) {
    return "lrwxrwxrwx 0/0   0 2026-01-01 00:00 " + name + " -> " + target;
}
std::string hardLink(const std::string& name, const std::string& target) {
    return "hrw-r--r-- 0/0   0 2026-01-01 00:00 " + name + " link to " + target;
}

std::optional<std::string> judge(const std::vector<std::string>& lines) {
    EngineArchiveMemberCheck check;
    for (const auto& line : lines) check.addLine(line);
    return check.refusal();
}

} // namespace

TEST(EngineArchiveMemberCheck, NamesAndLinksTable) {
    struct Case {
        std::vector<std::string> lines;
        bool accepted;
    };
    const std::vector<Case> cases{
        {{folder("./"), file("./bin/wine"), file("engine/a..b"), file("name with  spaces")}, true},
        {{softLink("lib/libwine.so", "libwine.so.1"), softLink("lib/x/y", "../z")}, true},
        {{hardLink("bin/wine64", "bin/wine")}, true},
        {{file("/bin/wine")}, false},
        {{file("../x")}, false},
        {{file("a/../b")}, false},
        {{file("x/..")}, false},
        {{file("lib/D3DMetal.framework/x")}, false},
        {{file("gptk/readme")}, false},
        {{file("docs/Game Porting Toolkit.txt")}, false},
        {{softLink("lib/out", "/etc/passwd")}, false},
        {{softLink("lib/out", "../../escape")}, false},
        {{softLink("lib/d3d", "gptk/lib")}, false},
        {{hardLink("bin/x", "../outside")}, false},
        {{hardLink("bin/x", "/etc/shadow")}, false},
        // Writing through a link listed earlier.
        {{softLink("lib", "share"), file("lib/evil")}, false},
        {{softLink("dir", "."), file("./dir/x")}, false},
        // Lines that cannot be read are refused rather than guessed at.
        {{"garbage"}, false},
        {{"crw-r--r-- 0/0 1,3 2026-01-01 00:00 dev/null"}, false},
        {{softLink("a -> b", "c")}, false},
        {{file("bad\rname")}, false},
        {{file("bad\xE2\x80\xA8name")}, false},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(!judge(item.lines).has_value(), item.accepted) << item.lines.back();
    }
}

TEST(EngineArchiveMemberCheck, AnUnsafeMemberEarlyInALongListingIsFound) {
    EngineArchiveMemberCheck check;
    check.addLine(file("../early"));
    for (int i = 0; i < 200000; ++i) check.addLine(file("share/wine/file-" + std::to_string(i) + "-padding-padding"));
    ASSERT_TRUE(check.refusal());
    EXPECT_EQ(*check.refusal(), file("../early"));
}
