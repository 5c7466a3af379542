/*
 * Looks up resources by name and opens folders as bundles, using real files on disk. The resource
 * tests set the folder in KW_TEST_RESOURCE_DIR against a temporary fallback folder, so the path
 * returned shows which one was searched first. The bundle tests build a flat and a nested layout,
 * then compare the bundle of the running executable with that of the core code.
 */
#include "Foundation/KWResources.hpp"
#include "Platform/Bundle.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace kw;

TEST(KWResources, FallbackFolderServesFilesAndFoldersAlike) {
    test::TempDir dir;
    dir.write("tool.sha256", "digest");
    fs::create_directories(dir / "payload.d");
    EXPECT_EQ(KWResources::url("tool.sha256", dir.path()), dir / "tool.sha256");
    EXPECT_EQ(KWResources::url("payload.d", dir.path()), dir / "payload.d");
    EXPECT_EQ(KWResources::url("absent-resource.bin", dir.path()), std::nullopt);
    EXPECT_EQ(KWResources::url("absent-resource.bin"), std::nullopt);
}

TEST(KWResources, BuildResourcesComeBeforeTheFallback) {
    // The build copies the shipped resources, catalog included, into its resource folder.
    const fs::path resources = fs::canonical(KW_TEST_RESOURCE_DIR);
    test::TempDir dir;
    // The fallback gets a folder of the same name, so both places match and the result proves the
    // order of the search.
    fs::create_directories(dir / "catalog");
    auto found = KWResources::url("catalog", dir.path());
    ASSERT_TRUE(found);
    // Both sides are made canonical, so a symlink in either path can't fail the comparison.
    EXPECT_EQ(fs::canonical(*found), resources / "catalog");

    auto catalog = KWResources::bundledCatalogDir();
    ASSERT_TRUE(catalog);
    EXPECT_EQ(fs::canonical(*catalog), resources / "catalog");
}

TEST(Bundle, OpensFoldersOnlyAndFindsResourcesInside) {
    test::TempDir dir;
    dir.write("file.bundle", "not a folder");
    EXPECT_EQ(platform::Bundle::open(dir / "file.bundle"), std::nullopt);
    EXPECT_EQ(platform::Bundle::open(dir / "missing.bundle"), std::nullopt);

    dir.write("flat.bundle/data.json", "{}");
    auto flat = platform::Bundle::open(dir / "flat.bundle");
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->resourcePath(), dir / "flat.bundle");
    EXPECT_EQ(flat->url("data", "json"), dir / "flat.bundle" / "data.json");
    // An empty extension means the bare name, so data.json isn't a match for "data".
    EXPECT_EQ(flat->url("data", ""), std::nullopt);

    // With Contents/Resources present the search moves there, while bundlePath stays the outer
    // folder.
    dir.write("mac.bundle/Contents/Resources/zstd", "binary");
    auto mac = platform::Bundle::open(dir / "mac.bundle");
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->bundlePath(), dir / "mac.bundle");
    EXPECT_EQ(mac->url("zstd", ""), dir / "mac.bundle" / "Contents" / "Resources" / "zstd");
}

TEST(Bundle, MainBundleIsTheExecutablesFolder) {
    auto executable = platform::mainExecutablePath();
    ASSERT_TRUE(executable);
    auto main = platform::Bundle::main();
    ASSERT_TRUE(main);
    EXPECT_EQ(main->bundlePath(), executable->parent_path());
    auto code = platform::Bundle::forCoreCode();
    ASSERT_TRUE(code);
    EXPECT_EQ(code->bundlePath(), main->bundlePath()); // the core is linked in statically
}
