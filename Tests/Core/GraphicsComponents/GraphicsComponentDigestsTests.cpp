/*
 * Pins down the digest and entry name rules of the component store: hashing a file, normalising a
 * written SHA-256 value, comparing a file with its expected digest, and deciding whether an
 * archive entry name is acceptable. Verification normalises the expected value first and only then
 * hashes the file. The edge cases sit in tables, so a new one is a new row.
 */
#include "GraphicsComponents/GraphicsComponentStore.hpp"

#include "Foundation/SHA256.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace store = kw::GraphicsComponentStore;
using kw::GraphicsComponentStoreError;
using kw::test::TempDir;

namespace {

// SHA-256 of zero bytes, so an empty file is enough wherever a matching digest is needed.
const std::string emptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string upper(std::string text) {
    // std::toupper is undefined for negative values, which a plain char can hold, hence the cast
    // to unsigned char.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(GraphicsComponentDigestsTest, HashesFilesAcrossBlockBoundaries) {
    TempDir dir("digest");
    EXPECT_EQ(store::sha256(dir.write("empty", "")), emptyDigest);
    // 1 << 20 is 1,048,576 bytes. The second size is one byte longer, which catches a block-wise
    // reader that loses a short last block.
    for (const size_t size : {size_t{1} << 20, (size_t{1} << 20) + 1}) {
        std::string bytes(size, '\0');
        // The pattern repeats every 251 bytes, which does not divide the block size: offset 0
        // holds 0 but offset 1,048,576 holds 101, so reading the start again in place of the tail
        // changes the digest.
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 31 % 251);
        EXPECT_EQ(store::sha256(dir.write("block", bytes)), kw::sha256::hex(bytes)) << size;
    }
    fs::create_directories(dir / "folder");
    // Linux lets a folder be opened for reading and fails at the first read, so a read error must
    // not pass for an empty file.
    EXPECT_ANY_THROW(store::sha256(dir / "folder"));
    EXPECT_ANY_THROW(store::sha256(dir / "missing"));
}

TEST(GraphicsComponentDigestsTest, NormalizeAcceptsOnlyOneDigestWithOptionalPrefix) {
    const std::string digest = emptyDigest;
    const std::vector<std::string> accepted{
        digest,
        upper(digest),
        "  sha256:" + digest + "  ",
        "SHA256:" + digest + "\n",
        "sha256:   " + digest,
        "\t\r\n" + digest + "\xC2\xA0",
    };
    // The result is lower case without the prefix. The bytes C2 A0 are a no-break space in UTF-8,
    // which is trimmed too.
    for (const auto& text : accepted) EXPECT_EQ(store::normalizeSHA256(text), digest) << text;

    const std::vector<std::string> refused{
        digest.substr(1),
        digest + "0",
        "",
        "sha256:",
        "sha256:sha256:" + digest,
        "sha-256:" + digest,
        "sha1:" + digest,
        digest.substr(0, 32) + " " + digest.substr(32),
        digest.substr(0, 63) + "g",
        digest.substr(0, 63) + "-",
    };
    // The prefix is taken off once, and exactly 64 hex digits must remain: 63, 65 or a gap in the
    // middle give nullopt.
    for (const auto& text : refused) EXPECT_EQ(store::normalizeSHA256(text), std::nullopt) << text;
}

TEST(GraphicsComponentDigestsTest, VerifyComparesWithTheNormalizedPin) {
    TempDir dir("verify");
    const fs::path file = dir.write("archive.tar.gz", "");

    EXPECT_EQ(store::verifySHA256(file, upper(emptyDigest)), emptyDigest);
    EXPECT_EQ(store::verifySHA256(file, "sha256:" + emptyDigest), emptyDigest);

    try {
        // Both arguments are bad, so the error kind tells which is checked first. The message
        // quotes the pin as given, with its trailing space.
        store::verifySHA256(dir / "missing", "not a digest ");
        FAIL() << "a malformed pin must be refused before the file is read";
    } catch (const GraphicsComponentStoreError& error) {
        EXPECT_EQ(error.kind(), GraphicsComponentStoreError::Kind::invalidExpectedSHA256);
        EXPECT_EQ(error.description(), "Invalid expected SHA-256 value: not a digest .");
    }

    const std::string wrong(64, 'a');
    try {
        // The pin goes in as upper case, but the message shows it normalised.
        store::verifySHA256(file, upper(wrong));
        FAIL() << "a wrong digest must not verify";
    } catch (const GraphicsComponentStoreError& error) {
        EXPECT_EQ(error.kind(), GraphicsComponentStoreError::Kind::checksumMismatch);
        EXPECT_EQ(error.description(), "SHA-256 verification failed for archive.tar.gz (expected " + wrong + ", got " +
                                           emptyDigest + "). The cached archive was discarded.");
    }
    EXPECT_ANY_THROW(store::verifySHA256(dir / "missing", emptyDigest));
}

TEST(GraphicsComponentDigestsTest, SafeArchiveEntries) {
    // The flag says whether the name is accepted. A backslash separates parts as a slash does. One
    // letter and a colon count as a drive only at the start, so "c:foo" is refused while "ab:c",
    // "1:x" and "a/c:d" pass. Only a part that is exactly ".." climbs, so "..a/b" and "...." pass.
    // Control characters are refused, other UTF-8 text is not.
    const std::vector<std::pair<std::string, bool>> cases{
        {"", false},
        {"/etc/x", false},
        {"\\\\server\\share", false},
        {"C:\\Windows", false},
        {"c:", false},
        {"c:foo", false},
        {"a:b", false},
        {"C", true},
        {"../x", false},
        {"a/../b", false},
        {"a\\..\\b", false},
        {"a/..", false},
        {"..", false},
        {"a/b/", true},
        {"./a", true},
        {"a/./b", true},
        {"a//b", true},
        {"..a/b", true},
        {"a..b", true},
        {"....", true},
        {".wine", true},
        {"ab:c", true},
        {"1:x", true},
        {"a/c:d", true},
        {"name\twith tab", false},
        {"line\n", false},
        {"del\x7f", false},
        {"non\xC2\xA0" "breaking", true},
        {"\xC3\xA9t\xC3\xA9/caf\xC3\xA9", true},
    };
    for (const auto& [path, safe] : cases) EXPECT_EQ(store::isSafeArchiveEntry(path), safe) << path;
}

} // namespace
