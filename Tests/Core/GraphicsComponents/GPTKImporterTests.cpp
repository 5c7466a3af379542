/*
 * Checks how GPTKImporter::currentImport() reads back the record of an import kept in
 * GPTK/current.json. SetUp puts two library files under a temporary support root; a test then
 * writes, damages or omits the record and asks for the current import. An import counts only when
 * the record parses, holds its six keys with usable values, and the D3DMetal files under the
 * library folder still exist.
 */
#include "GraphicsComponents/GPTKImporter.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <unistd.h>

namespace kw {
namespace {

namespace fs = std::filesystem;

// The library folder is a parameter because the temporary root that holds it belongs to the
// fixture.
nlohmann::json record(const fs::path& lib) {
    return {{"version", "2.1"},
            {"importedAt", "2026-01-05T10:20:30Z"},
            {"licenseAcceptedAt", "2026-01-05T10:19:00Z"},
            {"sourceDMGName", "Game_Porting_Toolkit_2.1.dmg"},
            {"libDir", lib.string()},
            {"hasWindowsDLLs", true}};
}

struct GPTKImporterTest : ::testing::Test {
    test::TempSupportRoot root;
    // Must stay below root: members are initialised in declaration order, and this one reads root.
    fs::path lib = root / "GPTK/2.1/lib";

    void SetUp() override {
        root.dir().write("GPTK/2.1/lib/external/D3DMetal.framework/D3DMetal", "framework");
        root.dir().write("GPTK/2.1/lib/external/libd3dshared.dylib", "shared");
    }
    void writeRecord(const nlohmann::json& json) { root.dir().write("GPTK/current.json", json.dump()); }
};

TEST_F(GPTKImporterTest, ReadsTheRecordedImport) {
    EXPECT_EQ(GPTKImporter::metadataURL(), root / "GPTK/current.json");
    auto json = record(lib);
    json["somethingNew"] = 1; // unknown keys are ignored
    writeRecord(json);
    const auto current = GPTKImporter::currentImport();
    ASSERT_TRUE(current);
    EXPECT_EQ(*current, (GPTKImporter::GPTKImport{"2.1", "2026-01-05T10:20:30Z", "2026-01-05T10:19:00Z",
                                                 "Game_Porting_Toolkit_2.1.dmg", lib.string(), true}));
}

TEST_F(GPTKImporterTest, NothingImportedWhenTheRecordIsMissingOrIncomplete) {
    EXPECT_FALSE(GPTKImporter::currentImport()); // no current.json
    {
        // A record that cannot be read, as a folder or without permission, is no import either.
        fs::create_directories(GPTKImporter::metadataURL());
        EXPECT_FALSE(GPTKImporter::currentImport());
        // The folder has to go before a file can be written under the same name.
        fs::remove(GPTKImporter::metadataURL());
        writeRecord(record(lib));
        fs::permissions(GPTKImporter::metadataURL(), fs::perms::none);
        // Root can open a file that has no permission bits, so the expectation holds only for
        // other users.
        if (::geteuid() != 0) {
            EXPECT_FALSE(GPTKImporter::currentImport());
        }
        fs::remove(GPTKImporter::metadataURL());
    }

    root.dir().write("GPTK/current.json", "{not json");
    EXPECT_FALSE(GPTKImporter::currentImport());
    // Valid JSON, but an array has no keys to look up.
    root.dir().write("GPTK/current.json", "[]");
    EXPECT_FALSE(GPTKImporter::currentImport());

    for (const char* key : {"version", "importedAt", "licenseAcceptedAt", "sourceDMGName", "libDir", "hasWindowsDLLs"}) {
        SCOPED_TRACE(key);
        auto json = record(lib);
        json.erase(key);
        writeRecord(json);
        EXPECT_FALSE(GPTKImporter::currentImport());
        // operator[] puts the erased key back with a null value, which must be refused just like a
        // missing key.
        json[key] = nullptr;
        writeRecord(json);
        EXPECT_FALSE(GPTKImporter::currentImport());
    }
    auto json = record(lib);
    // The text "true" is not converted to a boolean.
    json["hasWindowsDLLs"] = "true";
    writeRecord(json);
    EXPECT_FALSE(GPTKImporter::currentImport());
}

TEST_F(GPTKImporterTest, NothingImportedWhenTheLibraryLostAD3DMetalFile) {
    writeRecord(record(lib));
    // Shows that the record itself is good, so the refusals below come from the removed files.
    ASSERT_TRUE(GPTKImporter::currentImport());
    fs::remove(lib / "external/libd3dshared.dylib");
    EXPECT_FALSE(GPTKImporter::currentImport());
    // Restored so that the missing framework is the only fault in the last check.
    root.dir().write("GPTK/2.1/lib/external/libd3dshared.dylib", "shared");
    fs::remove_all(lib / "external/D3DMetal.framework");
    EXPECT_FALSE(GPTKImporter::currentImport());
}

} // namespace
} // namespace kw
