#include "GameExecutables/GraphicsStackArchitecture.hpp"

#include "Foundation/WindowsExecutableHeader.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::PEBuilder;

const std::string dxmtRefusal = "Game32.exe is a 32-bit program, and DXMT has no 32-bit Unix library "
                                "(i386-unix/winemetal.so) for the engine's 32-bit half. Choose another renderer; "
                                "the saved choice has not been changed.";
const std::string d3dMetalRefusal = "Game32.exe is 32-bit. Your imported Apple GPTK provides only 64-bit x86 "
                                    "graphics. Choose another renderer; the saved choice has not been changed.";

// Every stack a game's picker offers, with what it says to a 32-bit game: it starts it (none) or
// names what it lacks. A 64-bit game is refused by none.
TEST(GraphicsStackArchitectureTest, EachStackServesOrRefusesAThirtyTwoBitGameByItsHeader) {
    test::TempDir dir;
    const fs::path game32 = PEBuilder::x86({"d3d9.dll"}).build().writeTo(dir / "Game32.exe");
    const fs::path game64 = PEBuilder::x64({"d3d11.dll"}).build().writeTo(dir / "Game64.exe");
    const struct {
        GraphicsStack stack;
        std::optional<std::string> thirtyTwoBit;
    } cases[] = {
        {GraphicsStack::dxmt, dxmtRefusal},
        {GraphicsStack::d3dMetalUser, d3dMetalRefusal},
        {GraphicsStack::dxvk, std::nullopt},
        {GraphicsStack::dxvkMacOS, std::nullopt},
        {GraphicsStack::vkd3d, std::nullopt},
        {GraphicsStack::wineD3D, std::nullopt},
        {GraphicsStack::moltenVK, std::nullopt},
        {GraphicsStack::softwareCEF, std::nullopt},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(graphicsStackDisplayName(row.stack));
        EXPECT_EQ(GraphicsStackArchitecture::refusal(row.stack, game32), row.thirtyTwoBit);
        EXPECT_EQ(GraphicsStackArchitecture::refusal(row.stack, game64), std::nullopt);
    }
}

// The stand-in games as mingw built them: the header of a real 32-bit program says so as the
// builder's does, and the 64-bit build beside it passes.
TEST(GraphicsStackArchitectureTest, TheBuiltStandInGamesAreReadByTheirHeaders) {
    const fs::path fixtures = fs::path(KW_TEST_BINARY_DIR) / "windows-fixtures";
    const fs::path game32 = fixtures / "x86/game.exe";
    const fs::path game64 = fixtures / "game.exe";
    if (!fs::exists(game32) || !fs::exists(game64)) GTEST_SKIP() << "the Windows stand-ins were not built";
    EXPECT_EQ(WindowsExecutableHeader::architecture(game32), WindowsExecutableArchitecture::x86);
    ASSERT_TRUE(GraphicsStackArchitecture::refusal(GraphicsStack::dxmt, game32));
    EXPECT_TRUE(GraphicsStackArchitecture::refusal(GraphicsStack::dxmt, game32)->starts_with("game.exe is a 32-bit"));
    EXPECT_EQ(GraphicsStackArchitecture::refusal(GraphicsStack::dxvk, game32), std::nullopt);
    EXPECT_EQ(GraphicsStackArchitecture::refusal(GraphicsStack::dxmt, game64), std::nullopt);
}

// A file that is not a Windows program is not guessed at where the stack depends on the answer.
TEST(GraphicsStackArchitectureTest, AnUnreadableHeaderFailsWhereTheAnswerDependsOnIt) {
    test::TempDir dir;
    const fs::path text = dir.write("Game.exe", "not a program");
    EXPECT_THROW(GraphicsStackArchitecture::refusal(GraphicsStack::dxmt, text), WindowsExecutableHeader::Failure);
    EXPECT_EQ(GraphicsStackArchitecture::refusal(GraphicsStack::wineD3D, text), std::nullopt);
}

} // namespace
} // namespace kw
