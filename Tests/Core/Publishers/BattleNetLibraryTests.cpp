/*
 * Checks the translation of a Windows install path into a path relative to drive C, with nullopt
 * for whatever is not a plain folder below its root.
 */
#include "Publishers/BattleNetLibrary.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kw {
namespace {

TEST(BattleNetLibraryTests, RelativeInstallPaths) {
    struct Case {
        std::string path;
        std::optional<std::string> relative;
    };
    // The last two rows mark the length limit: "C:\" plus 4093 characters makes 4096 and passes,
    // one more makes 4097 and is refused.
    const Case cases[] = {
        {"C:\\Program Files (x86)\\Overwatch", "Program Files (x86)/Overwatch"},
        {"c:/Games/Foo///", "Games/Foo"},
        {"C:\\Games\\Foo\\", "Games/Foo"},
        {"C:\\", std::nullopt},
        {"C:", std::nullopt},
        {"D:\\Games", std::nullopt},
        {"C:\\Games\\..\\Windows", std::nullopt},
        {"C:\\Games\\.\\Foo", std::nullopt},
        {"C:\\Games\\\\Foo", std::nullopt},
        {"C:\\Games\\a:b", std::nullopt},
        {"C:\\Games\\a\tb", std::nullopt},
        {"C:\\Games\\a\u200Eb", std::nullopt},
        {"C:\\" + std::string(4094, 'x'), std::nullopt},
        {"C:\\" + std::string(4093, 'x'), std::string(4093, 'x')},
    };
    for (const auto& c : cases) EXPECT_EQ(BattleNetLibrary::relativeInstallPath(c.path), c.relative) << c.path;
}

} // namespace
} // namespace kw
