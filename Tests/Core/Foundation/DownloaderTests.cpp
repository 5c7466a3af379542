/*
 * Feeds small made-up files to the installer validators and checks the exact text of each refusal,
 * then checks the sentences of download errors and the removal of a cached file. Two builders
 * return valid byte strings that the tests shorten, alter or pass with a different minimum. A
 * validator reports failure by throwing, so one helper turns each run into a string, and a pass
 * and a refusal can be compared in the same way.
 */
#include "Foundation/Downloader.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace fs = std::filesystem;
using kw::DownloadError;
using kw::test::TempDir;

namespace {

// A minimal image: "MZ", the PE header offset at 60, "PE\0\0" there, padded to `size`.
std::string portableExecutable(uint32_t headerOffset = 64, size_t size = 256) {
    std::string bytes(size, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // Stores the offset least significant byte first in bytes 60 to 63, so 253 becomes FD 00 00
    // 00. This needs a `size` of at least 64.
    for (int i = 0; i < 4; ++i) bytes[60 + static_cast<size_t>(i)] = static_cast<char>((headerOffset >> (8 * i)) & 0xFF);
    // The signature goes in only where it fits whole: 252 + 4 = 256 fits in 256 bytes, 253 + 4
    // does not. The sum is taken as size_t so that, where that is 64 bits, 0xFFFFFFFF + 4 does not
    // wrap round to 3. The explicit length 4 keeps the two zero bytes, which a plain C string
    // would lose.
    if (static_cast<size_t>(headerOffset) + 4 <= size) bytes.replace(headerOffset, 4, std::string("PE\0\0", 4));
    return bytes;
}

std::string installerPackage(size_t size = 256) {
    std::string bytes(size, '\0');
    bytes.replace(0, 8, std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    return bytes;
}

// The detail text of the validator's refusal, or "" when the file passes.
template <typename Validate>
std::string refusal(Validate validate, const fs::path& file, int64_t minimum) {
    // Only DownloadError is caught; another exception type escapes and fails the test. The checks
    // below are EXPECT because gtest's ASSERT macros need a function that returns void.
    try {
        validate(file, minimum);
        return "";
    } catch (const DownloadError& error) {
        EXPECT_EQ(error.kind(), DownloadError::Kind::invalidContent);
        EXPECT_EQ(error.file(), file.filename().string());
        EXPECT_EQ(error.description(), error.file() + " is not a valid Windows installer: " + error.detail());
        return error.detail();
    }
}

TEST(DownloaderValidatorTest, PortableExecutableChecksRunInOrder) {
    TempDir dir("validate");
    std::string wrongSignature = portableExecutable();
    // The header starts at 64, so byte 65 is the 'E' of "PE".
    wrongSignature[65] = 'X';
    struct Case {
        const char* name;
        std::string bytes;
        int64_t minimum;
        std::string detail;
    };
    // Each refused row gets past the earlier checks and fails at the next: size, MZ, DOS header,
    // offset, signature. A minimum of 0 takes the size check out of play. The edges are exact:
    // "MZ" and 61 zeros make 63 bytes, one short of the offset field's end, and offset 252 leaves
    // just room for four signature bytes. The offset-32 image does hold "PE" at 32, so only its
    // offset can be at fault.
    const std::vector<Case> cases{
        {"valid.exe", portableExecutable(), 128, ""},
        {"header-at-end.exe", portableExecutable(252, 256), 0, ""},
        {"small.exe", portableExecutable(), 1000, "file is unexpectedly small (256 bytes)"},
        {"empty.exe", "", 1, "file is unexpectedly small (0 bytes)"},
        {"zip.exe", "PK" + std::string(200, '\0'), 0, "missing MZ header"},
        {"one-byte.exe", "M", 0, "missing MZ header"},
        {"dos-63.exe", "MZ" + std::string(61, '\0'), 0, "truncated DOS header"},
        {"offset-32.exe", portableExecutable(32), 0, "invalid PE header offset"},
        {"offset-past-end.exe", portableExecutable(253, 256), 0, "invalid PE header offset"},
        {"offset-huge.exe", portableExecutable(0xFFFFFFFFu), 0, "invalid PE header offset"},
        {"no-pe.exe", wrongSignature, 0, "missing PE signature"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(refusal(kw::Downloader::validatePortableExecutable, dir.write(c.name, c.bytes), c.minimum), c.detail);
    }
}

TEST(DownloaderValidatorTest, WindowsInstallerNeedsTheCompoundFileSignature) {
    TempDir dir("validate");
    // The minimum is inclusive: 256 bytes satisfy a minimum of 256.
    EXPECT_EQ(refusal(kw::Downloader::validateWindowsInstaller, dir.write("setup.msi", installerPackage()), 256), "");
    EXPECT_EQ(refusal(kw::Downloader::validateWindowsInstaller, dir.write("setup.exe", portableExecutable()), 0),
              "missing MSI compound-file signature");
    // Three correct leading bytes are not enough; a file shorter than the signature gets the same
    // refusal as a wrong one.
    EXPECT_EQ(refusal(kw::Downloader::validateWindowsInstaller, dir.write("short.msi", "\xD0\xCF\x11"), 0),
              "missing MSI compound-file signature");
    EXPECT_EQ(refusal(kw::Downloader::validateWindowsInstaller, dir.write("tiny.msi", installerPackage()), 80'000'000),
              "file is unexpectedly small (256 bytes)");
}

TEST(DownloaderValidatorTest, FilesThatCannotBeExaminedAreRefused) {
    TempDir dir("validate");
    for (const auto validate : {kw::Downloader::validatePortableExecutable, kw::Downloader::validateWindowsInstaller}) {
        EXPECT_EQ(refusal(validate, dir / "missing.exe", 0), "file metadata is unavailable");
        // Runs once for each validator; create_directories does not fail when the folder is
        // already there.
        fs::create_directories(dir / "folder.exe");
        EXPECT_EQ(refusal(validate, dir / "folder.exe", 0), "file could not be inspected");
    }
    // The returned validators carry their minimum.
    const fs::path small = dir.write("small.exe", portableExecutable());
    EXPECT_NO_THROW(kw::Downloader::portableExecutableValidator(128)(small));
    // One byte more than the file's 256, so size alone causes this refusal. In the next line the
    // minimum is 0 and the missing compound-file signature causes it.
    EXPECT_THROW(kw::Downloader::portableExecutableValidator(257)(small), DownloadError);
    EXPECT_THROW(kw::Downloader::windowsInstallerValidator(0)(small), DownloadError);
}

TEST(DownloadErrorTest, SentencesNameTheDownloadedFile) {
    // The query and fragment must not show up in the file name.
    const std::string url = "https://cdn.example.com/dist/v2/VC_redist.x64.exe?sig=abc#frag";
    EXPECT_EQ(DownloadError::badResponse(url, 503).description(), "Download of VC_redist.x64.exe failed with HTTP 503");
    EXPECT_EQ(DownloadError::network(url, "Connection refused").description(),
              "Download of VC_redist.x64.exe failed: Connection refused");
    EXPECT_EQ(DownloadError::noData(url).description(), "Download of VC_redist.x64.exe produced no file");
    // The expected size is passed first and the received size second, while the sentence prints
    // them the other way round.
    EXPECT_EQ(DownloadError::truncated(url, 80000000, 1234).description(),
              "Download of VC_redist.x64.exe was incomplete (1234 of 80000000 bytes) \u2014 check your connection "
              "and retry");
    EXPECT_EQ(DownloadError::lastPathComponent("https://host/a/b/"), "b");
    EXPECT_EQ(DownloadError::lastPathComponent("https://host/"), "/");
    // Names are shown as the user would write them, not as they travel in the address.
    EXPECT_EQ(DownloadError::badResponse("https://host/Steam%20Setup.exe", 404).description(),
              "Download of Steam Setup.exe failed with HTTP 404");
    // Only a '%' with two hex digits is decoded: "%25" becomes "%", while "%zz" and the cut-off
    // "%4" stay as written.
    EXPECT_EQ(DownloadError::lastPathComponent("https://host/100%25%zz%4"), "100%%zz%4");
}

TEST(DownloaderTest, DiscardCacheIgnoresEveryFailure) {
    TempDir dir("discard");
    const fs::path file = dir.write("cached.bin", "x");
    kw::Downloader::discardCache(file);
    EXPECT_FALSE(fs::exists(file));
    // The file is already gone, so this covers a missing path.
    EXPECT_NO_THROW(kw::Downloader::discardCache(file));
    // The subfolder makes "full" non-empty, so a plain, non-recursive remove fails on it and that
    // failure must stay silent.
    fs::create_directories(dir / "full/sub");
    EXPECT_NO_THROW(kw::Downloader::discardCache(dir / "full"));
    EXPECT_TRUE(fs::exists(dir / "full/sub")); // never a recursive removal
}

} // namespace
