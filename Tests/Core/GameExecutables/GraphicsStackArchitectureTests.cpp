#include "GameExecutables/GraphicsStackArchitecture.hpp"

#include "Foundation/WindowsExecutableHeader.hpp"
#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/ThirtyTwoBit.hpp"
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

const std::string noThirtyTwoBitCode = "Game32.exe is a 32-bit Windows program, and this computer cannot run "
                                       "32-bit programs: its system runs no 32-bit code.";

// Every stack a game's picker offers, with what it says to a 32-bit game: it starts it (none) or
// names what it lacks; where the computer runs no 32-bit code, the stacks that would refuse it say
// so instead, since no renderer helps. A 64-bit game, an "AnyCPU" .NET one among them, is refused
// by none; a .NET game that requires 32 bits is a 32-bit game.
TEST(GraphicsStackArchitectureTest, EachStackServesOrRefusesAThirtyTwoBitGameByItsHeader) {
    test::TempDir dir;
    const fs::path games32[] = {PEBuilder::x86({"d3d9.dll"}).build().writeTo(dir / "native/Game32.exe"),
                                PEBuilder::dotNet(0x3).build().writeTo(dir / "managed/Game32.exe")};
    const fs::path games64[] = {PEBuilder::x64({"d3d11.dll"}).build().writeTo(dir / "Game64.exe"),
                                PEBuilder::dotNet(0x1).build().writeTo(dir / "AnyCPU.exe")};
    const struct {
        GraphicsStack stack;
        std::optional<std::string> thirtyTwoBit;
        std::optional<std::string> withoutThirtyTwoBitCode;
    } cases[] = {
        {GraphicsStack::dxmt, dxmtRefusal, noThirtyTwoBitCode},
        {GraphicsStack::d3dMetalUser, d3dMetalRefusal, noThirtyTwoBitCode},
        {GraphicsStack::dxvk, std::nullopt, std::nullopt},
        {GraphicsStack::dxvkMacOS, std::nullopt, std::nullopt},
        {GraphicsStack::vkd3d, std::nullopt, std::nullopt},
        {GraphicsStack::wineD3D, std::nullopt, std::nullopt},
        {GraphicsStack::moltenVK, std::nullopt, std::nullopt},
        {GraphicsStack::softwareCEF, std::nullopt, std::nullopt},
    };
    for (const bool kernel : {true, false}) {
        const test::ThirtyTwoBitCodeAnswer answer(kernel);
        for (const auto& row : cases) {
            SCOPED_TRACE(graphicsStackDisplayName(row.stack) + (kernel ? "" : ", no 32-bit code"));
            for (const auto& game32 : games32)
                EXPECT_EQ(GraphicsStackArchitecture::refusal(row.stack, game32),
                          kernel ? row.thirtyTwoBit : row.withoutThirtyTwoBitCode)
                    << game32;
            for (const auto& game64 : games64)
                EXPECT_EQ(GraphicsStackArchitecture::refusal(row.stack, game64), std::nullopt) << game64;
        }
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
