/*
 * Checks the pinned component catalogue: row order, exact identifier parsing, the JSON form and
 * equality of provenance, the manifest check, store paths and error sentences. Pins are read from
 * the live table through store::manifest and store::manifests, not from a fixture, so a change of
 * version or commit there also changes literals expected here. Tests that alter a pin work on a
 * copy, which leaves the shared table intact for the tests that follow.
 */
#include "GraphicsComponents/GraphicsComponentStore.hpp"
#include "Foundation/DecodingError.hpp"

#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>

namespace fs = std::filesystem;
namespace store = kw::GraphicsComponentStore;
using kw::GraphicsComponentID;
using kw::GraphicsComponentManifest;
using kw::GraphicsComponentProvenance;
using kw::GraphicsComponentStoreError;

namespace {

TEST(GraphicsComponentCatalogTest, TableFollowsTheIdentifierOrder) {
    std::vector<std::string> ids;
    for (const auto id : kw::allGraphicsComponentIDs) ids.push_back(kw::toString(id));
    // Comparing with literals fixes the spelling as well as the order; the same raw strings are
    // parsed from JSON, and "dxvk" is also a folder name in the path test below.
    EXPECT_EQ(ids, (std::vector<std::string>{"dxmt", "dxvk", "dxvk-macos", "vkd3d-proton", "moltenvk"}));

    // Must hold before the loop, which uses one index for both sequences.
    ASSERT_EQ(store::manifests().size(), kw::allGraphicsComponentIDs.size());
    for (size_t i = 0; i < store::manifests().size(); ++i) {
        const GraphicsComponentManifest& row = store::manifests()[i];
        EXPECT_EQ(row.id, kw::allGraphicsComponentIDs[i]);
        // Compares addresses, so the lookup has to return the table's own row and not an equal
        // copy.
        EXPECT_EQ(&store::manifest(row.id), &row);
        EXPECT_NO_THROW(store::validateManifest(row)) << row.displayName;
        EXPECT_EQ(row.provenance.releaseVersion, row.version);
    }

    EXPECT_EQ(store::manifest(GraphicsComponentID::dxvkMacOS).version, "1.10.3-20230507-repack");
    EXPECT_EQ(store::manifest(GraphicsComponentID::dxvkMacOS).archiveFormat, kw::GraphicsComponentArchiveFormat::tarGzip);
    EXPECT_EQ(store::manifest(GraphicsComponentID::vkd3dProton).archiveFormat,
              kw::GraphicsComponentArchiveFormat::tarZstandard);
    EXPECT_EQ(store::manifest(GraphicsComponentID::moltenVK).archiveFormat, kw::GraphicsComponentArchiveFormat::tar);

    const GraphicsComponentManifest& dxmt = store::manifest(GraphicsComponentID::dxmt);
    // Stops the test here if the optional is empty, because the lines below dereference it.
    ASSERT_TRUE(dxmt.provenance.sourceBuild.has_value());
    EXPECT_EQ(dxmt.provenance.sourceBuild->sourceCommit.substr(0, 8), "6897c093");
    EXPECT_EQ(dxmt.provenance.sourceBuild->sourceArchiveURL, dxmt.provenance.releaseAssetURL);
    // The asset URL contains the full commit, so commit and URL have to change together when the
    // source moves.
    EXPECT_EQ(dxmt.provenance.releaseAssetURL,
              dxmt.provenance.repositoryURL + "/archive/" + dxmt.provenance.sourceBuild->sourceCommit + ".tar.gz");
    EXPECT_EQ(dxmt.requiredFiles.size(), 11u);
    // rfind with start position 0 can match only at index 0, which makes this a prefix test: it
    // gives 0 for a path under the version folder and npos otherwise.
    for (const auto& path : dxmt.requiredFiles) EXPECT_EQ(path.rfind("v" + dxmt.version + "/", 0), 0u) << path;
}

TEST(GraphicsComponentCatalogTest, IdentifiersParseExactly) {
    EXPECT_EQ(kw::parseGraphicsComponentID("dxvk-macos"), GraphicsComponentID::dxvkMacOS);
    // Near misses in case, separator and leading space, plus the empty string: parsing neither
    // trims nor folds case. The optional form reports them as nullopt, the JSON form throws.
    for (const char* text : {"DXVK", "dxvk_macos", "dxvk-macOS", " dxvk", ""}) {
        EXPECT_EQ(kw::graphicsComponentIDFromRawValue(text), std::nullopt) << text;
        EXPECT_THROW(nlohmann::json(text).get<GraphicsComponentID>(), kw::DecodingError) << text;
    }
}

TEST(GraphicsComponentCatalogTest, ProvenanceJsonLeavesOutAbsentFields) {
    const GraphicsComponentProvenance dxvk = store::manifest(GraphicsComponentID::dxvk).provenance;
    const nlohmann::json encoded = dxvk;
    // This row has neither optional field, and encoding has to drop the keys, not write them as
    // null.
    EXPECT_FALSE(encoded.contains("archiveByteCount"));
    EXPECT_FALSE(encoded.contains("sourceBuild"));
    EXPECT_EQ(encoded.get<GraphicsComponentProvenance>(), dxvk);

    // Reading is more lenient than writing: a null counts as absent and an unknown key is skipped,
    // so the result still equals the original.
    nlohmann::json withNulls = encoded;
    withNulls["archiveByteCount"] = nullptr;
    withNulls["sourceBuild"] = nullptr;
    withNulls["unknownKey"] = "ignored";
    EXPECT_EQ(withNulls.get<GraphicsComponentProvenance>(), dxvk);

    // A required key has no such leniency; its absence throws.
    nlohmann::json missingVersion = encoded;
    missingVersion.erase("releaseVersion");
    EXPECT_ANY_THROW(missingVersion.get<GraphicsComponentProvenance>());

    // Every manifest, source build included, survives a JSON round trip.
    for (const auto& row : store::manifests()) {
        EXPECT_EQ(nlohmann::json(row).get<GraphicsComponentManifest>(), row) << row.displayName;
    }
}

TEST(GraphicsComponentCatalogTest, ProvenanceEqualityCoversOptionalAndSourceBuildFields) {
    const GraphicsComponentProvenance dxmt = store::manifest(GraphicsComponentID::dxmt).provenance;
    GraphicsComponentProvenance withoutSize = dxmt;
    withoutSize.archiveByteCount.reset();
    EXPECT_NE(withoutSize, dxmt);
    GraphicsComponentProvenance otherRecipe = dxmt;
    // Changes one digit whatever the pin holds: '0' becomes '1' and anything else becomes '0', so
    // length and hex form stay the same and only the value differs.
    otherRecipe.sourceBuild->buildRecipeSHA256[0] = otherRecipe.sourceBuild->buildRecipeSHA256[0] == '0' ? '1' : '0';
    EXPECT_NE(otherRecipe, dxmt);
}

TEST(GraphicsComponentCatalogTest, ManifestCheckRefusesBrokenPins) {
    using Edit = std::function<void(GraphicsComponentManifest&)>;
    // Each edit breaks one thing in a copy of the dxmt row. That row is used because it has a
    // source build, which the later edits dereference without a check.
    const std::vector<std::pair<std::string, Edit>> edits{
        {"http release", [](auto& m) { m.provenance.releaseAssetURL = "http://example.com/a.tar.gz"; }},
        {"no scheme", [](auto& m) { m.provenance.releaseAssetURL = "example.com/a.tar.gz"; }},
        {"http repository", [](auto& m) { m.provenance.repositoryURL = "http://example.com/repo"; }},
        {"other release version", [](auto& m) { m.provenance.releaseVersion = "0.0.1"; }},
        {"bad digest", [](auto& m) { m.provenance.archiveSHA256 = "abc"; }},
        {"zero size", [](auto& m) { m.provenance.archiveByteCount = 0; }},
        {"no required files", [](auto& m) { m.requiredFiles.clear(); }},
        {"unsafe required file", [](auto& m) { m.requiredFiles.push_back("../escape.dll"); }},
        {"upper-case commit",
         [](auto& m) {
             // Only the letters change, so the case needs a commit with at least one; the current
             // one has a "c" in 6897c093.
             for (char& c : m.provenance.sourceBuild->sourceCommit) c = static_cast<char>(std::toupper(c));
         }},
        {"short commit", [](auto& m) { m.provenance.sourceBuild->sourceCommit.pop_back(); }},
        {"http source", [](auto& m) { m.provenance.sourceBuild->sourceArchiveURL = "http://example.com/s.tar.gz"; }},
        {"zero source size", [](auto& m) { m.provenance.sourceBuild->sourceArchiveByteCount = 0; }},
        {"no target runtime", [](auto& m) { m.provenance.sourceBuild->targetRuntimeIdentifier.clear(); }},
        {"bad ntdll digest", [](auto& m) { m.provenance.sourceBuild->targetNTDLLSHA256 = "sha1:00"; }},
    };
    for (const auto& [name, edit] : edits) {
        // A new copy for each case keeps one edit from hiding the effect of the next.
        GraphicsComponentManifest manifest = store::manifest(GraphicsComponentID::dxmt);
        edit(manifest);
        // Caught by hand so that the sentence can be compared. It names the component but not the
        // broken field, so the case name is added to the failure output.
        try {
            store::validateManifest(manifest);
            ADD_FAILURE() << name << " was accepted";
        } catch (const GraphicsComponentStoreError& error) {
            EXPECT_EQ(error.description(), "The pinned graphics-component manifest is invalid: dxmt.") << name;
        }
    }
    // A component without a source build is valid.
    EXPECT_TRUE(store::validateSourceBuild(std::nullopt));
}

TEST(GraphicsComponentCatalogTest, StorePathsLieBeneathTheSupportFolder) {
    const kw::test::TempSupportRoot root;
    EXPECT_EQ(store::componentRoot(GraphicsComponentID::dxvk), root / "Runtime/Components/dxvk");
    // The receipt lies beside the payload folder, not in it, so an inventory of the payload does
    // not list the receipt.
    EXPECT_EQ(store::payloadPath(GraphicsComponentID::dxvk), root / "Runtime/Components/dxvk/3.0.1/payload");
    EXPECT_EQ(store::receiptPath(GraphicsComponentID::dxvk), root / "Runtime/Components/dxvk/3.0.1/receipt.json");
    EXPECT_EQ(store::archiveCachePath(GraphicsComponentID::dxvk),
              root / "Downloads/Components/dxvk/3.0.1/dxvk-3.0.1.tar.gz");
}

TEST(GraphicsComponentStoreErrorTest, SentencesThatDependOnTheirValues) {
    EXPECT_EQ(GraphicsComponentStoreError::archiveListingFailed("a.tar", 2, "tail").description(),
              "Could not inspect a.tar before extraction (tar exit 2). Output:\ntail");
    EXPECT_EQ(GraphicsComponentStoreError::extractionFailed("a.tar", -1, "").description(),
              "Could not extract a.tar (tar exit -1). Output:\n");
    // The closing full stop is added only when the reason lacks one: "disk full" gains it, "Disk
    // full." keeps its own.
    EXPECT_EQ(GraphicsComponentStoreError::publishFailed("disk full").description(),
              "Could not publish the verified graphics component: disk full.");
    EXPECT_EQ(GraphicsComponentStoreError::publishFailed("Disk full.").description(),
              "Could not publish the verified graphics component: Disk full.");
    // Only the display name reaches the sentence; the archive path is left out.
    EXPECT_EQ(GraphicsComponentStoreError::sourceBuildArtifactMissing("DXMT", "/c/x.tar.gz").description(),
              "DXMT is not available yet. Check for an Halvorn update, then retry.");
}

} // namespace
