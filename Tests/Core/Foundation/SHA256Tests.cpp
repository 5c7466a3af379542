/*
 * Checks what the file hashing and reading functions accept and how they refuse the rest. Each
 * test fills a temporary folder with good and bad paths, reads the good ones directly, then tries
 * the bad ones under a watchdog, where the outcome is reduced to an exit code and 0 means the
 * expected FileError. The reader for foreign files differs from the plain ones in refusing links
 * and taking a size limit.
 */
#include "Foundation/AtomicFile.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/SHA256.hpp"
#include "Support/TempDir.hpp"
#include "Support/Watchdog.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;

TEST(SHA256, ForeignFilesAreHashedOnlyWhenRegularAndWithinTheirSize) {
    test::TempDir dir("sha256");
    // The size is odd, 3145735 bytes, so it is no whole number of blocks of any even size.
    const std::string bytes(3 * 1024 * 1024 + 7, 'k'); // more than one read block
    dir.write("engine.so", bytes);
    dir.write("empty", "");
    fs::create_directory(dir / "folder");
    fs::create_symlink("engine.so", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    const std::string digest = sha256::hex(bytes);
    EXPECT_EQ(sha256::hexOfForeignFile(dir / "engine.so"), digest);
    // The limit is inclusive: a file of exactly this size is hashed, while a limit one byte lower
    // is refused in the table below.
    EXPECT_EQ(sha256::hexOfForeignFile(dir / "engine.so", bytes.size()), digest);
    EXPECT_EQ(sha256::hexOfForeignFile(dir / "empty", 0), sha256::hex(""));
    EXPECT_EQ(sha256::hexOfFile(dir / "engine.so"), digest);

    struct Refused {
        fs::path path;
        // With nullopt no size is given, so the path must be refused for what it is.
        std::optional<std::uintmax_t> expectedBytes;
        std::string reason;
    };
    const std::vector<Refused> refused{
        {dir / "fifo", std::nullopt, "it is not a regular file"},
        {"/dev/zero", std::nullopt, "it is not a regular file"},
        {dir / "folder", std::nullopt, "it is not a regular file"},
        {dir / "link", std::nullopt, "it is a symbolic link"},
        {dir / "engine.so", bytes.size() - 1, "it is larger than " + std::to_string(bytes.size() - 1) + " bytes"},
        {dir / "missing", std::nullopt, "No such file or directory"},
    };
    // Opening a FIFO for reading can block until a writer comes, and /dev/zero has no end, so a
    // reader that missed its check could hang here; hence the watchdog.
    for (const Refused& item : refused) {
        SCOPED_TRACE(item.path.string());
        // 0: refused with the sentence, 1: hashed, 2: refused otherwise.
        EXPECT_EQ(test::exitCodeUnderWatchdog([&] {
                      try {
                          (void)sha256::hexOfForeignFile(item.path, item.expectedBytes);
                          return 1;
                      } catch (const FileError& error) {
                          const std::string text = error.what();
                          // The message must begin with the path as well as hold the reason; a
                          // FileError about anything else ends as 2.
                          return text.starts_with("Could not read " + item.path.string()) &&
                                         text.find(item.reason) != std::string::npos
                                     ? 0
                                     : 2;
                      }
                  }),
                  0);
    }
}

// The plain readers follow links but read only regular files: a FIFO, a device or a folder at the
// path fails at once with a sentence, never waits for a writer or reads for ever.
TEST(SHA256, PlainReadersRefuseWhatIsNotARegularFileAtOnce) {
    test::TempDir dir("sha256-plain");
    dir.write("engine.so", "engine");
    // The target is relative to the link's own folder, so it resolves to the file just written,
    // whatever the working directory is.
    fs::create_symlink("engine.so", dir / "link");
    fs::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);

    EXPECT_EQ(sha256::hexOfFile(dir / "link"), sha256::hex("engine"));
    EXPECT_EQ(readFile(dir / "link"), "engine");

    // The readers differ in arguments and results, so each is wrapped to take one path and drop
    // its result; only whether and how it throws counts.
    const std::vector<std::pair<std::string, std::function<void(const fs::path&)>>> readers{
        {"hexOfFile", [](const fs::path& path) { (void)sha256::hexOfFile(path); }},
        {"hexOfFiles", [](const fs::path& path) { (void)sha256::hexOfFiles({path}, 2); }},
        {"readFile", [](const fs::path& path) { (void)readFile(path); }},
    };
    for (const auto& [name, reader] : readers) {
        const auto& read = reader; // a lambda cannot capture a structured binding under clang 14
        for (const fs::path& path : {dir / "fifo", fs::path("/dev/zero"), dir / "folder"}) {
            SCOPED_TRACE(name + " of " + path.string());
            // 0: refused with the sentence, 1: read, 2: refused otherwise.
            EXPECT_EQ(test::exitCodeUnderWatchdog([&] {
                          try {
                              read(path);
                              return 1;
                          } catch (const FileError& error) {
                              // Looks for the reason alone, unlike the test above, which also
                              // checks how the message begins.
                              return std::string(error.what()).find("it is not a regular file") != std::string::npos ? 0
                                                                                                                    : 2;
                          }
                      }),
                      0);
        }
    }
}

} // namespace
} // namespace kw
