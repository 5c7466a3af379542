/*
 * Checks how Battle.net's product database is decoded and turned into a list of installations and
 * a list of issues. The database is built byte by byte with the productdb encoder and written into
 * a temporary launcher environment, where scan() reads it next to real folders and links.
 * DecoderTable covers the wire format, RecordsTable the judgement on single records, and
 * UnreadableLibraries the cases where the file as a whole is refused. Folders and files must be
 * laid out before scan(), because it checks records against the disk.
 */
#include "Publishers/BattleNetLibrary.hpp"

#include "Launchers/LauncherWorkspacePaths.hpp"
#include "ProductDatabaseEncoder.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace kw::test {
namespace {

namespace BNL = BattleNetLibrary;
using productdb::Product;

// Used for a record without a product code or one that does not decode; the longer text below also
// covers codes and paths that are not accepted.
constexpr char incomplete[] = "A Battle.net installation record is incomplete.";
constexpr char unsupported[] = "A Battle.net installation record is incomplete or has an unsupported location.";

struct ScanFixture {
    TempDir dir{"bnet-scan"};
    LauncherWorkspace workspace{LauncherWorkspace::Configuration{dir.path(), {}, {}, std::nullopt, nullptr, {}}};
    LauncherEntry entry{"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "Battle.net", LauncherKind::battlenet};

    fs::path driveC() const { return workspace.bottle(entry).driveC(); }
    void folder(const std::string& relative) const { fs::create_directories(driveC() / relative); }
    // TempDir writes relative to its own root, so the path below drive_c is first expressed
    // relative to that root.
    void file(const std::string& relative) const { dir.write(fs::relative(driveC() / relative, dir.path()), "MZ"); }
    void database(const std::string& bytes) const {
        dir.write(fs::relative(driveC() / BNL::productDatabasePath, dir.path()), bytes);
    }
};

TEST(BattleNetScanTests, DecoderTable) {
    using productdb::bytesField, productdb::integerField, productdb::varint;
    struct Row {
        std::string name;
        std::string bytes;
        bool valid;
    };
    // A key is the field number shifted left by 3, plus the wire type: field 2 with type 5 gives
    // 21, followed by four bytes. In a ten-byte varint the first nine bytes carry 63 bits, so the
    // tenth has room for one more: 1 still fits in 64 bits, 2 overflows.
    const Row rows[] = {
        {"empty", "", true},
        {"varint and bytes", integerField(1, 300) + bytesField(2, "x"), true},
        {"fixed 64 and 32 skipped", varint(1 << 3 | 1) + std::string(8, 'a') + varint(2 << 3 | 5) + "abcd", true},
        {"fixed 32 cut short", varint(2 << 3 | 5) + "abc", false},
        {"field number 0", varint(0 << 3 | 0) + varint(1), false},
        {"start group", varint(1 << 3 | 3), false},
        {"end group", varint(1 << 3 | 4), false},
        {"wire type 6", varint(1 << 3 | 6), false},
        {"length past the end", varint(1 << 3 | 2) + varint(5) + "abc", false},
        {"varint cut short", std::string("\x08\x80", 2), false},
        {"ten-byte varint", varint(1 << 3) + std::string(9, '\xff') + "\x01", true},
        {"ten-byte varint overflowing", varint(1 << 3) + std::string(9, '\xff') + "\x02", false},
        {"key past 32 bits", varint(4294967296ULL) + varint(1), false},
    };
    for (const auto& row : rows) EXPECT_EQ(BNL::Message::decode(row.bytes).has_value(), row.valid) << row.name;

    // Field 1 is repeated and field 4 is not valid UTF-8, so the accessors for a single value or
    // for text must refuse what the raw byte accessors still return.
    const auto message = BNL::Message::decode(bytesField(1, "a") + bytesField(1, "b") + integerField(2, 1) +
                                              integerField(3, 2) + bytesField(4, "\xff"));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->bytes(1).size(), 2u);
    EXPECT_FALSE(message->string(1)) << "two values";
    EXPECT_TRUE(message->boolean(2));
    EXPECT_FALSE(message->boolean(3)) << "2 is not true";
    EXPECT_FALSE(message->string(4)) << "not UTF-8";
    EXPECT_EQ(message->singleBytes(4), "\xff");
}

TEST(BattleNetScanTests, RecordsTable) {
    ScanFixture f;
    f.folder("Games/Overwatch");
    f.file("Games/Overwatch/Overwatch.exe");
    f.folder("Games/Both");
    f.file("Games/Both/Overwatch.exe");
    f.file("Games/Both/_retail_/Overwatch.exe");
    f.folder("Program Files/Hearthstone");
    f.folder("Games/Caps");
    f.folder("Games/Unknown Title");
    // The link leads from drive_c up to the temporary root. "C:\Escape\Warcraft" therefore looks
    // like a good path and fails only once the link is followed.
    fs::create_directory_symlink(f.dir.path(), f.driveC() / "Escape");

    // Records that add neither an installation nor an issue are BNA, agent, the second
    // "Games\Both", the missing "NotThere" folder and s2. The others end up in exactly one of the
    // two lists.
    const std::vector<std::string> records{
        productdb::record({"pro", "C:\\Games\\Overwatch\\"}),
        productdb::record({"BNA", "C:\\Battle.net"}),
        productdb::record({"agent", "C:\\Agent"}),
        productdb::record({"hsb", "C:\\Program Files\\Hearthstone", true, false}),
        productdb::record({"Pro", "C:\\Games\\Caps"}),
        productdb::record({"pro", "C:\\Games\\Both"}),
        productdb::record({"pro", "C:\\Games\\Both"}), // the first record of a folder wins
        productdb::record({"newgame", "C:\\Games\\Unknown Title"}),
        productdb::record({"wow", "C:\\Games\\NotThere"}),
        productdb::record({"s2", "C:\\Games\\Overwatch", false, false}),
        productdb::record({std::string(81, 'a'), "C:\\Games\\Overwatch"}),
        productdb::record({"a.b", "C:\\Games\\Overwatch"}),
        productdb::record({"a b", "C:\\Games\\Overwatch"}),
        productdb::record({"d3", "D:\\Games\\Diablo"}),
        productdb::record({"d3", "C:\\Games\\..\\Windows"}),
        productdb::record({"d3", "C:\\"}),
        productdb::record({"w3", "C:\\Escape\\Warcraft"}),
        productdb::bytesField(3, "no product code"),
        std::string("\x18", 1), // a record that does not decode
        productdb::bytesField(2, "osi") + productdb::bytesField(3, productdb::bytesField(1, "C:\\A") +
                                                                     productdb::bytesField(1, "C:\\B")),
    };
    f.database(productdb::database(records));
    const auto scan = BNL::scan(f.entry, f.workspace);

    const auto installation = [](std::string product, std::string title, std::string executable,
                                 std::string directory, bool playable) {
        return BNL::Installation{product, title, executable, product == "pro" ? "Pro" : "", directory, playable};
    };
    // The comparison includes the order, which is not that of the records. "Pro" in capitals is
    // not taken for Overwatch and gets its folder's name as title, and in "Games/Both" the copy
    // below "_retail_" wins over the one beside it.
    const std::vector<BNL::Installation> expected{
        installation("hsb", "Hearthstone", "", "Program Files/Hearthstone", false),
        installation("Pro", "Caps", "", "Games/Caps", true),
        installation("newgame", "Unknown Title", "", "Games/Unknown Title", true),
        installation("pro", "Overwatch®", "Games/Both/_retail_/Overwatch.exe", "Games/Both", true),
        installation("pro", "Overwatch®", "Games/Overwatch/Overwatch.exe", "Games/Overwatch", true),
    };
    EXPECT_EQ(scan.installations, expected);
    // Issues follow the order of the records: six for the two bad forms of code, the overlong code
    // and the three d3 paths, then the escaping link, the missing product code, the undecodable
    // record and the one with two install paths.
    const std::vector<std::string> issues{unsupported, unsupported, unsupported, unsupported, unsupported, unsupported,
                                          "A Battle.net game location is outside this launcher's environment.",
                                          incomplete, incomplete, unsupported};
    EXPECT_EQ(scan.issues, issues);
}

TEST(BattleNetScanTests, UnreadableLibraries) {
    const std::string unreadable = "Could not read Battle.net's installed-game library.";
    const std::string incompleteLibrary = "Battle.net's installed-game library is incomplete or unreadable.";
    {
        ScanFixture f;
        EXPECT_TRUE(BNL::scan(f.entry, f.workspace).issues.empty()) << "no product.db: nothing to say";
        LauncherEntry other = f.entry;
        other.kind = LauncherKind::epic;
        // The bad database is in place before the Epic entry is scanned, so the empty result comes
        // from the entry's kind and not from a missing file.
        f.database("garbage");
        EXPECT_TRUE(BNL::scan(other, f.workspace).issues.empty()) << "not a Battle.net entry";
        EXPECT_EQ(BNL::scan(f.entry, f.workspace).issues, std::vector<std::string>{incompleteLibrary});
        // Each of the 513 records is well formed; their number alone makes the whole library count
        // as incomplete.
        f.database(productdb::database(std::vector<std::string>(513, productdb::record({"s1", "C:\\S1"}))));
        EXPECT_EQ(BNL::scan(f.entry, f.workspace).issues, std::vector<std::string>{incompleteLibrary});
        // One byte over the limit is reported as a file that could not be read, not as contents
        // that failed to decode.
        f.database(std::string(BNL::productDatabaseLimitBytes + 1, '\0'));
        EXPECT_EQ(BNL::scan(f.entry, f.workspace).issues, std::vector<std::string>{unreadable});
    }
    {
        ScanFixture f;
        // The target is a valid database, so the refusal below is due to the link standing in its
        // place.
        const fs::path real = f.dir.write("elsewhere.db", productdb::database(std::vector<Product>{{"s1", "C:\\S1"}}));
        fs::create_directories((f.driveC() / BNL::productDatabasePath).parent_path());
        fs::create_symlink(real, f.driveC() / BNL::productDatabasePath);
        EXPECT_EQ(BNL::scan(f.entry, f.workspace).issues, std::vector<std::string>{unreadable});
    }
}

} // namespace
} // namespace kw::test
