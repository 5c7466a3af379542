// Configuration drops applied for real: Wine in the bottle names LocalAppData, and the INI files
// are written below it.
#include "Compatibility/ConfigDropApplier.hpp"
#include "Foundation/AtomicFile.hpp"

#include "Support/DebianWineRuntime.hpp"
#include "Support/TempDir.hpp"
#include "Support/WinePrefix.hpp"
#include "Support/MissingTool.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;

// Root and format are the same for both tests, so only path and sections are parameters.
CompatProfile::ConfigDrop drop(std::string relativePath, ConfigDropApplier::Sections sections) {
    return CompatProfile::ConfigDrop{CompatProfile::ConfigDrop::Root::localAppData, std::move(relativePath),
                                     CompatProfile::ConfigDrop::Format::ini, std::move(sections)};
}

// One private prefix for the suite: these tests write into it.
class ConfigDropApplierWineTests : public ::testing::Test {
protected:
    // Runs once before the first test. Without Wine it leaves dir_ null, and that null pointer is
    // what SetUp and TearDownTestSuite go by.
    static void SetUpTestSuite() {
        if (!test::DebianWineRuntime::available()) return;
        dir_ = std::make_unique<test::TempDir>("configdrop-wine");
        bottle_ = test::WinePrefix::makePrivate(dir_->path() / "prefix", "configdrop");
    }
    // The server is stopped before the folder is deleted, because a running wineserver still uses
    // the prefix and could write into it during removal.
    static void TearDownTestSuite() {
        if (!dir_) return;
        test::WinePrefix::killServer(bottle_.prefix);
        dir_.reset();
    }
    // Runs before each test, so every one of them is skipped when the suite set up no prefix.
    void SetUp() override {
        if (!dir_) KW_SKIP_FOR_MISSING_TOOL("Debian's wine64 is not installed");
    }

    // The Windows user's LocalAppData folder of the prefix (one user folder besides Public).
    static fs::path localAppData() {
        // The folder is searched for because Wine usually names it after the account that runs it.
        // If there is none, the result is an empty path, which the tests assert against before
        // building on it.
        for (const auto& entry : fs::directory_iterator(bottle_.prefix / "drive_c" / "users"))
            if (entry.path().filename() != "Public" && fs::is_directory(entry.path() / "AppData" / "Local"))
                return entry.path() / "AppData" / "Local";
        return {};
    }

    // Static because GoogleTest creates a new fixture object for each test, while the prefix has
    // to last for the whole suite.
    static inline std::unique_ptr<test::TempDir> dir_;
    static inline Bottle bottle_;
};

TEST_F(ConfigDropApplierWineTests, WritesBelowWinesLocalAppDataWithAOneTimeBackup) {
    const WineRuntime runtime = test::DebianWineRuntime::shared().runtime();
    // Found on disk without asking the applier, so a file that turns up here shows that Wine's
    // answer was translated to the same folder.
    const fs::path local = localAppData();
    ASSERT_FALSE(local.empty());
    const fs::path file = local / "HalvornTests" / "Saved" / "Config" / "Engine.ini";
    // The suffix is appended to the full name, giving Engine.ini.halvorn-backup; replacing the
    // extension would lose ".ini".
    const fs::path backup = fs::path(file.string() + ".halvorn-backup");
    fs::create_directories(file.parent_path());
    // Starts with CRLF line ends and a comment, both of which the merge has to keep.
    writeFileAtomically(file, "; the game's own settings\r\n[/Script/Engine.RendererSettings]\r\nr.Quality=1\r\n");

    std::vector<std::string> lines;
    const auto onLine = [&](const std::string& line) { lines.push_back(line); };
    // One existing key and one new section: r.Quality=1 is replaced in place, then a blank line,
    // [Audio] and Volume=0.5 are added at the end, all with CRLF.
    ConfigDropApplier::apply({drop("HalvornTests\\Saved\\Config\\Engine.ini",
                                   {{"/Script/Engine.RendererSettings", {{"r.Quality", "3"}}}, {"Audio", {{"Volume", "0.5"}}}})},
                             runtime, bottle_, onLine);
    EXPECT_EQ(test::slurp(file),
              "; the game's own settings\r\n[/Script/Engine.RendererSettings]\r\nr.Quality=3\r\n\r\n[Audio]\r\nVolume=0.5\r\n");
    EXPECT_EQ(test::slurp(backup), "; the game's own settings\r\n[/Script/Engine.RendererSettings]\r\nr.Quality=1\r\n");
    EXPECT_EQ(lines, std::vector<std::string>{"==> Applied 1 verified per-title config setting(s)."});

    // A later change keeps the first backup.
    ConfigDropApplier::apply({drop("HalvornTests/Saved/Config/Engine.ini", {{"Audio", {{"Volume", "1"}}}})}, runtime, bottle_);
    // The earlier value was 0.5, so "Volume=1" followed by a line end can only come from this
    // second call.
    EXPECT_NE(test::slurp(file).find("Volume=1\r\n"), std::string::npos);
    EXPECT_EQ(test::slurp(backup), "; the game's own settings\r\n[/Script/Engine.RendererSettings]\r\nr.Quality=1\r\n");
}

TEST_F(ConfigDropApplierWineTests, RefusesASymbolicLinkInsideTheBottle) {
    const WineRuntime runtime = test::DebianWineRuntime::shared().runtime();
    const fs::path local = localAppData();
    ASSERT_FALSE(local.empty());
    const auto outside = dir_->write("outside/Engine.ini", "[S]\nkeep=1\n");
    fs::create_directories(local / "HalvornLinked");
    // The link is a folder in the middle of the path, so checking only the final file would miss
    // it.
    fs::create_symlink(outside.parent_path(), local / "HalvornLinked" / "Config");

    try {
        ConfigDropApplier::apply({drop("HalvornLinked/Config/Engine.ini", {{"S", {{"keep", "0"}}}})}, runtime, bottle_);
        FAIL() << "the link was followed";
    } catch (const ConfigDropError& error) {
        // The reported path stops at the link and does not include Engine.ini.
        EXPECT_EQ(error, ConfigDropError::symlinkInDestination((local / "HalvornLinked" / "Config").string()));
    }
    EXPECT_EQ(test::slurp(outside), "[S]\nkeep=1\n");
    // A backup is a write too and must not land behind the link.
    EXPECT_FALSE(fs::exists(outside.parent_path() / "Engine.ini.halvorn-backup"));
}

} // namespace
} // namespace kw
