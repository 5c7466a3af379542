#include "Launchers/LibraryMetadataReader.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kw {
namespace {

namespace fs = std::filesystem;
namespace Reader = LibraryMetadataReader;

TEST(LibraryMetadataReaderTests, ReadsOnlyRegularFilesWithinTheLimit) {
    test::TempDir dir("metadata");
    const fs::path root = dir / "drive_c";
    fs::create_directories(root / "folder");
    const fs::path file = dir.write("drive_c/record.json", "12345");
    fs::create_symlink(file, root / "link.json");
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    dir.write("outside.json", "x");
    fs::create_symlink(dir / "outside.json", root / "out.json");

    EXPECT_EQ(Reader::data(file, 5), "12345");
    EXPECT_EQ(Reader::data(file, 5, root), "12345");
    EXPECT_EQ(Reader::data(root / "missing.json", 5), std::nullopt);
    EXPECT_THROW(Reader::data(file, 4), Reader::Failure);
    EXPECT_THROW(Reader::data(root / "link.json", 5), Reader::Failure);
    EXPECT_THROW(Reader::data(root / "folder", 5), Reader::Failure);
    EXPECT_THROW(Reader::data(root / "pipe", 5), Reader::Failure); // refused at once, never waits for a writer
    EXPECT_THROW(Reader::data(root / "out.json", 5, root), LauncherWorkspaceError);
    EXPECT_THROW(Reader::data(dir / "outside.json", 5, root), LauncherWorkspaceError);
}

TEST(LibraryMetadataReaderTests, ListsSortedAndBounded) {
    test::TempDir dir("metadata");
    for (const char* name : {"b", ".hidden", "a", "\xC3\xA9", "Z"}) dir.write(fs::path("list") / name, "");
    const auto entries = Reader::files(dir / "list");
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "Z", "a", "b", "\xC3\xA9"}));
    EXPECT_TRUE(Reader::files(dir / "missing").empty());
    EXPECT_THROW(Reader::files(dir / "list" / "a"), FileError);

    fs::create_directories(dir / "big");
    for (int i = 0; i < 16'384; ++i) std::ofstream(dir / "big" / std::to_string(i));
    EXPECT_EQ(Reader::files(dir / "big").size(), 16'384u);
    std::ofstream(dir / "big" / "one-more");
    EXPECT_THROW(Reader::files(dir / "big"), Reader::Failure);
}

} // namespace
} // namespace kw
