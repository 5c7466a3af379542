// The freedesktop Trash: the home Trash for items on the home volume, the volume's own
// .Trash-<uid> for others, a .trashinfo per item and a free name when one is taken.

#include "Platform/Trash.hpp"

#include "Foundation/FileError.hpp"
#include "Foundation/FilePaths.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

class TrashTest : public ::testing::Test {
protected:
    test::TempDir dir{"trash"};
    std::string previous = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    bool hadPrevious = std::getenv("XDG_DATA_HOME") != nullptr;

    void SetUp() override { ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1); }
    void TearDown() override {
        if (hadPrevious) ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
        else ::unsetenv("XDG_DATA_HOME");
    }
};

TEST_F(TrashTest, AnItemOnTheHomeVolumeGoesToTheHomeTrashWithItsInfo) {
    dir.write("Halvorn Uninstall X/RESTORE.txt", "note");
    const fs::path moved = platform::moveToTrash(dir / "Halvorn Uninstall X");
    EXPECT_EQ(moved, dir / "share/Trash/files/Halvorn Uninstall X");
    EXPECT_EQ(test::slurp(moved / "RESTORE.txt"), "note");
    EXPECT_FALSE(entryExists(dir / "Halvorn Uninstall X"));
    const std::string info = test::slurp(dir / "share/Trash/info/Halvorn Uninstall X.trashinfo");
    const std::string path = (dir / "Halvorn%20Uninstall%20X").string();
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=" + path + "\nDeletionDate=", 0), 0u) << info;

    // The same name again gets the next free one.
    dir.write("Halvorn Uninstall X/other", "");
    EXPECT_EQ(platform::moveToTrash(dir / "Halvorn Uninstall X"), dir / "share/Trash/files/Halvorn Uninstall X 2");
    EXPECT_TRUE(entryExists(dir / "share/Trash/info/Halvorn Uninstall X 2.trashinfo"));

    // A name another program took in files/ without a note is left to it, and its note is not kept.
    dir.write("share/Trash/files/loose", "theirs");
    dir.write("loose", "ours");
    EXPECT_EQ(platform::moveToTrash(dir / "loose"), dir / "share/Trash/files/loose 2");
    EXPECT_EQ(test::slurp(dir / "share/Trash/files/loose"), "theirs");
    EXPECT_FALSE(entryExists(dir / "share/Trash/info/loose.trashinfo"));

    // A missing item moves nothing and leaves no info behind.
    EXPECT_THROW(platform::moveToTrash(dir / "absent"), FileError);
    EXPECT_FALSE(entryExists(dir / "share/Trash/info/absent.trashinfo"));

    // A folder to sync first that cannot be synced keeps the item where it was, without a note.
    dir.write("kept/file", "x");
    EXPECT_THROW(platform::moveToTrash(dir / "kept", {dir / "no such folder"}), FileError);
    EXPECT_EQ(test::slurp(dir / "kept/file"), "x");
    EXPECT_FALSE(entryExists(dir / "share/Trash/files/kept"));
    EXPECT_FALSE(entryExists(dir / "share/Trash/info/kept.trashinfo"));
}

TEST_F(TrashTest, ATrashThatIsNotAFolderIsRefusedInOneSentence) {
    dir.write("share/Trash", "a file where the Trash should be");
    dir.write("item", "x");
    try {
        platform::moveToTrash(dir / "item");
        ADD_FAILURE() << "no error";
    } catch (const FileError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Could not create " + (dir / "share/Trash").string() + ": The Trash folder is not a real folder.");
    }
    EXPECT_EQ(test::slurp(dir / "item"), "x");
}

TEST_F(TrashTest, AnItemOnAnotherVolumeGoesToThatVolumesTrash) {
    struct stat shm {}, home {};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(dir.path().c_str(), &home) != 0 || shm.st_dev == home.st_dev ||
        ::access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no writable second volume";
    char folder[] = "/dev/shm/kw-trash-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    const fs::path other = folder;
    fs::create_directories(other / "item");
    std::ofstream(other / "item/file") << "x";
    const fs::path moved = platform::moveToTrash(other / "item");
    fs::remove_all(other);
    const fs::path trash = fs::path("/dev/shm") / (".Trash-" + std::to_string(::getuid()));
    EXPECT_EQ(moved.parent_path(), trash / "files");
    EXPECT_EQ(test::slurp(moved / "file"), "x");
    EXPECT_TRUE(entryExists(trash / "info" / (moved.filename().string() + ".trashinfo")));
    fs::remove_all(moved);
    fs::remove(trash / "info" / (moved.filename().string() + ".trashinfo"));
}

} // namespace
} // namespace kw
