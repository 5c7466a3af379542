/*
 * Checks the gate that decides whether executables may run on the imported D3DMetal toolkit. The
 * fixture writes a complete import into a temporary support root, and each test then damages one
 * part of it, or passes one unsuitable program, and compares the typed error. Failures come from
 * three layers, the route, the header reader and the launcher's own messages, so the error type is
 * part of what is tested. The last test covers a separate step that turns a relative path into one
 * inside drive_c.
 */
#include "GameExecutables/D3DMetalExecutableCompatibility.hpp"
#include "Foundation/WindowsExecutableHeader.hpp"
#include "GraphicsComponents/UserD3DMetalRoute.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Support/PEBuilder.hpp"
#include "Support/ThirtyTwoBit.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kw {
namespace {

namespace fs = std::filesystem;
using test::PEBuilder;
using RouteError = UserD3DMetalRoute::RouteError;

struct D3DMetalExecutableCompatibilityTest : ::testing::Test {
    test::TempSupportRoot root;
    // Built from root, so it must stay declared after it: members are initialised in declaration
    // order.
    fs::path lib = root / "GPTK/3.0/lib";
    test::TempDir games;

    // A complete toolkit import whose Windows modules are 64-bit x86 images.
    void SetUp() override {
        // Driven by the route's own list, so a newly required file is faked without touching this
        // test. The .dll entries need real PE headers because their architecture is read; for the
        // rest, placeholder bytes are enough.
        for (const auto& relative : UserD3DMetalRoute::verifiedFiles()) {
            if (relative.ends_with(".dll"))
                PEBuilder::x64({"kernel32.dll"}).build().writeTo(lib / relative);
            else
                root.dir().write("GPTK/3.0/lib/" + relative, "bytes of " + relative);
        }
        // libDir ties this record to the files written above.
        const nlohmann::json json{{"version", "3.0"},           {"importedAt", "2026-01-05T10:20:30Z"},
                                  {"licenseAcceptedAt", "now"}, {"sourceDMGName", "gptk.dmg"},
                                  {"libDir", lib.string()},     {"hasWindowsDLLs", true}};
        root.dir().write("GPTK/current.json", json.dump());
    }

    fs::path game(const std::string& name, const PEBuilder& builder) { return builder.build().writeTo(games / name); }

    // Returns a copy of the error validate throws. An exception of another type is not caught here
    // and fails the test by itself; if nothing is thrown, the final throw ends the test, as there
    // is no E to return.
    template <class E> E failure(const std::vector<fs::path>& executables) {
        try {
            D3DMetalExecutableCompatibility::validate(executables);
        } catch (const E& error) {
            return error;
        }
        ADD_FAILURE() << "no error of the expected type";
        throw std::logic_error("unreachable");
    }
};

TEST_F(D3DMetalExecutableCompatibilityTest, AcceptsSixtyFourBitExecutablesOnAComplete64BitImport) {
    const auto a = game("Game.exe", PEBuilder::x64({"d3d11.dll"}));
    // Imports nothing from Direct3D, so acceptance does not hang on the import table.
    const auto b = game("Launcher.exe", PEBuilder::x64());
    EXPECT_NO_THROW(D3DMetalExecutableCompatibility::validate(std::vector<fs::path>{a, b}));
    EXPECT_NO_THROW(D3DMetalExecutableCompatibility::validate(a));
}

TEST_F(D3DMetalExecutableCompatibilityTest, EmptyListIsRefusedBeforeAnythingIsRead) {
    // With the toolkit gone, a check of the import would answer notImported; getting
    // invalidExecutable shows the list is tested first.
    fs::remove_all(root / "GPTK");
    EXPECT_EQ(failure<RouteError>({}), RouteError::invalidExecutable("<missing>"));
}

TEST_F(D3DMetalExecutableCompatibilityTest, RouteFailuresPassThrough) {
    const auto exe = game("Game.exe", PEBuilder::x64());
    // Game.bat is never written, and the import is still complete here, so the refusal concerns
    // the executable alone.
    EXPECT_EQ(failure<RouteError>({games / "Game.bat"}), RouteError::invalidExecutable("Game.bat"));
    fs::remove(lib / "wine/x86_64-unix/d3d10.so");
    EXPECT_EQ(failure<RouteError>({exe}).kind(), RouteError::Kind::invalidImport);
    // The library still lacks d3d10.so from the step above, yet the answer becomes notImported: a
    // missing record is reported ahead of missing files.
    fs::remove(root / "GPTK/current.json");
    EXPECT_EQ(failure<RouteError>({exe}), RouteError::notImported());
}

TEST_F(D3DMetalExecutableCompatibilityTest, EveryToolkitModuleMustBe64BitX86) {
    const auto exe = game("Game.exe", PEBuilder::x64());
    PEBuilder::x86().build().writeTo(lib / "wine/x86_64-windows/d3d12.dll");
    const auto error = failure<RouteError>({exe});
    // The error carries only the reason; what() puts the general sentence in front of it, as the
    // next check shows.
    EXPECT_EQ(error, RouteError::invalidImport("d3d12.dll does not contain the 64-bit Windows graphics module required by this route"));
    EXPECT_STREQ(error.what(), "The imported Apple D3DMetal files failed verification: d3d12.dll does not contain the "
                               "64-bit Windows graphics module required by this route");

    // A module is loaded into the 64-bit process by its machine: an IL-only one is not a graphics module.
    PEBuilder::dotNet(0x1).build().writeTo(lib / "wine/x86_64-windows/d3d12.dll");
    // The same 0x1 header is accepted for Tool.exe in the next test: programs are judged by the
    // process they would run in, modules by their machine.
    EXPECT_EQ(failure<RouteError>({exe}).kind(), RouteError::Kind::invalidImport);

    // A module whose header cannot be read at all fails with the header's own error.
    PEBuilder::x64().build().writeTo(lib / "wine/x86_64-windows/d3d12.dll");
    // d3d12.dll was restored just before, so dxgi.dll is the only bad module. At 100 bytes, a
    // 64-byte DOS header and the 24 bytes of PE signature and file header leave 12 bytes, too few
    // for a PE32+ optional header.
    fs::resize_file(lib / "wine/x86_64-windows/dxgi.dll", 100);
    EXPECT_EQ(failure<WindowsExecutableHeader::Failure>({exe}), WindowsExecutableHeader::Failure::invalid("dxgi.dll"));
}

// What runs as a 64-bit x86 process passes, an "AnyCPU" .NET program among them; a 32-bit program
// is told that this renderer cannot serve it, or, where the computer runs no 32-bit code, that no
// renderer can.
TEST_F(D3DMetalExecutableCompatibilityTest, NamesAnExecutableThatIsNot64BitX86) {
    const auto good = game("Good.exe", PEBuilder::x64());
    const auto anyCPU = game("Tool.exe", PEBuilder::dotNet(0x1));
    const auto old = game("OldGame.exe", PEBuilder::x86());
    // 0x3 adds bit 0x2, the CLI header's "32-bit required" flag, to the IL-only bit 0x1 that
    // Tool.exe has.
    const auto managed32 = game("OldTool.exe", PEBuilder::dotNet(0x3));
    const auto arm = game("ArmGame.exe", PEBuilder::arm64());
    const std::string tail = ". Your imported Apple GPTK provides only 64-bit x86 graphics. Choose another renderer; "
                             "the saved choice has not been changed.";
    const std::string noThirtyTwoBitCode =
        " is a 32-bit Windows program, and this computer cannot run 32-bit programs: its system runs no 32-bit code.";
    for (const bool kernel : {true, false}) {
        SCOPED_TRACE(kernel ? "the system runs 32-bit code" : "the system runs no 32-bit code");
        // Declared inside the loop, so each pass works with its own answer and does not depend on
        // the computer running the tests.
        const test::ThirtyTwoBitCodeAnswer answer(kernel);
        EXPECT_NO_THROW(D3DMetalExecutableCompatibility::validate(std::vector<fs::path>{good, anyCPU}));
        // The good program comes first, so the message must name the offending entry and not
        // simply the first one.
        EXPECT_EQ(failure<LauncherWorkspaceError>({good, old}).text(),
                  kernel ? "OldGame.exe is 32-bit" + tail : "OldGame.exe" + noThirtyTwoBitCode);
        EXPECT_EQ(failure<LauncherWorkspaceError>({managed32}).text(),
                  kernel ? "OldTool.exe is 32-bit" + tail : "OldTool.exe" + noThirtyTwoBitCode);
        // Two bad entries: the first in the list is the one reported. The ARM64 text is the same
        // in both passes, because support for 32-bit code has no bearing on it.
        EXPECT_EQ(failure<LauncherWorkspaceError>({arm, old}).text(), "ArmGame.exe is Windows ARM64" + tail);
    }
    // A missing file is a header failure, not a launcher message, and is named by its file name
    // without the folder.
    EXPECT_EQ(failure<WindowsExecutableHeader::Failure>({good, games / "Missing.exe"}),
              WindowsExecutableHeader::Failure::invalid("Missing.exe"));
}

TEST(D3DMetalExecutableCompatibility, CheckedExecutableStaysInsideDriveC) {
    test::TempDir dir;
    const Bottle bottle{"Games", dir / "prefix"};
    // Only drive_c exists. Game/Bin is never created, so the accepted paths below show that the
    // executable need not be there yet.
    fs::create_directories(bottle.prefix / "drive_c");
    EXPECT_EQ(D3DMetalExecutableCompatibility::checkedExecutable("Game/Bin/GAME.EXE", bottle),
              bottle.prefix / "drive_c/Game/Bin/GAME.EXE");
    // Empty and "." pieces are dropped while the spelling of the others is kept, as GAME.EXE above
    // shows.
    EXPECT_EQ(D3DMetalExecutableCompatibility::checkedExecutable("Game//./Bin/game.exe", bottle),
              bottle.prefix / "drive_c/Game/Bin/game.exe");

    const std::string refusal = "Choose the executable inside this Windows environment before selecting Apple graphics.";
    // Refused by their text: drive letters, backslashes, absolute paths, ".." pieces, and a last
    // piece that does not end in .exe. "Game/../../game.exe" would climb out of drive_c.
    for (const std::string path : {"C:/Game/game.exe", "C:\\Game\\game.exe", "Game\\game.exe", "/Game/game.exe",
                                   "Game/../../game.exe", "../game.exe", "Game/game.exe.bak", "Game/game", "", ".exe/x"}) {
        SCOPED_TRACE(path);
        try {
            D3DMetalExecutableCompatibility::checkedExecutable(path, bottle);
            ADD_FAILURE() << "accepted";
        } catch (const LauncherWorkspaceError& error) {
            EXPECT_EQ(error.text(), refusal);
        }
    }

    // A folder inside drive_c that links out of it.
    fs::create_directories(dir / "outside");
    // The text of Escape/game.exe is harmless, so only resolving the link reveals that it leaves
    // drive_c; hence the different message.
    fs::create_directory_symlink(dir / "outside", bottle.prefix / "drive_c/Escape");
    try {
        D3DMetalExecutableCompatibility::checkedExecutable("Escape/game.exe", bottle);
        ADD_FAILURE() << "accepted a path through a link out of drive_c";
    } catch (const LauncherWorkspaceError& error) {
        EXPECT_EQ(error.text(), LauncherWorkspace::leavesEnvironmentMessage);
    }
}

} // namespace
} // namespace kw
