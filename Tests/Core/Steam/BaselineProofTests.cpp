/*
 * Tests when EngineSwitcher takes a migration receipt as proof of a rebuilt WineD3D baseline, and
 * when a bottle needs the preflight instead. RebasedBottle lays out runtime modules, their
 * backups, baseline.json and the bottle's metadata, but no receipt, so it starts unproven.
 * writeReceipt() describes the state at the moment it is called, which makes the order of changing
 * the bottle and writing the receipt matter. The tests then alter one thing at a time and ask the
 * static checks again; the last one covers how a bottle path maps to a runtime module.
 */
#include "Steam/EngineSwitcher.hpp"

#include "Bottles/BottleMetadata.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/SHA256.hpp"
#include "GraphicsActivation/WineD3DBaselineMigrationReceipt.hpp"
#include "Support/FakeWineRuntime.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace kw {
namespace {

namespace fs = std::filesystem;
using Switch = EngineSwitcher;

// A rebound bottle whose WineD3D baseline was rebuilt from the fake runtime's own d3d11 and dxgi,
// with the receipt that proves it.
struct RebasedBottle {
    test::TempDir dir{"baseline"};
    // The members below are initialised from the ones above them (runtime from fake, bottle from
    // dir, graphics from bottle, receipts from graphics), so their order must stay.
    test::FakeWineRuntime fake;
    WineRuntime runtime = fake.runtime();
    Bottle bottle{"main", dir / "main"};
    fs::path graphics = bottle.prefix / ".halvorn/graphics";
    fs::path receipts = graphics / "baseline-migrations/receipts";
    // The exact text last written to baseline.json; the receipt's baseline digest is computed from
    // it, not from the file.
    std::string baselineBytes;
    nlohmann::json baselineEntries = nlohmann::json::array();
    // The rows for a receipt. addModule() appends here and to baselineEntries together, so the
    // same index means the same module in both.
    std::vector<WineD3DBaselineMigrationFile> files;

    RebasedBottle() {
        fs::create_directories(receipts);
        // The metadata names the fake's own wine binary, so the bottle is bound to this runtime,
        // and the last time marks it as rebound.
        BottleMetadata metadata{runtime.wineBinary.string(), "2026-12-13T20:00:00Z", "2026-12-13T21:00:00Z"};
        writeFileAtomically(bottle.metadataURL(), metadata.encode());
        addModule("drive_c/windows/system32/d3d11.dll", "lib/wine/x86_64-windows/d3d11.dll", "64-bit d3d11");
        addModule("drive_c/windows/system32/dxgi.dll", "lib/wine/x86_64-windows/dxgi.dll", "64-bit dxgi");
        addModule("drive_c/windows/syswow64/d3d11.dll", "lib/wine/i386-windows/d3d11.dll", "32-bit d3d11");
        writeBaseline();
    }

    // baseline.json as the graphics activation keeps it, with a backup of every original.
    void writeBaseline() {
        // Sorts a copy, because the cases below pick entries of baselineEntries by index.
        nlohmann::json sorted = baselineEntries;
        std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) {
            return x["destinationRelativePath"].template get<std::string>() <
                   y["destinationRelativePath"].template get<std::string>();
        });
        baselineBytes = nlohmann::json{{"schemaVersion", 1}, {"entries", sorted}}.dump(2);
        writeFileAtomically(graphics / "baseline.json", baselineBytes);
    }

    // Puts the same bytes in the runtime and in the backup, so one digest describes both. The
    // destination inside the bottle is only recorded, not created. The digest in the backup name
    // keeps the two d3d11.dll files apart.
    void addModule(const std::string& destination, const std::string& relative, const std::string& bytes) {
        fs::create_directories((fake.root() / relative).parent_path());
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // anything hashes them.
        std::ofstream(fake.root() / relative) << bytes;
        const std::string digest = sha256::hex(bytes);
        const std::string backup = "baseline/files/" + digest + "-" + fs::path(destination).filename().string();
        fs::create_directories((graphics / backup).parent_path());
        std::ofstream(graphics / backup) << bytes;
        baselineEntries.push_back({{"destinationRelativePath", destination},
                                   {"originalByteCount", bytes.size()},
                                   {"originalSHA256", digest},
                                   {"backupRelativePath", backup}});
        files.push_back({destination, relative, std::nullopt, digest, static_cast<int64_t>(bytes.size())});
    }

    // Writes a receipt of these files under the digest of its bytes (or another name); returns its path.
    fs::path writeReceipt(const std::vector<WineD3DBaselineMigrationFile>& list, const std::optional<std::string>& name = {}) const {
        nlohmann::json json = {{"schemaVersion", 3},
                               {"migratedAt", "2026-12-13T21:00:00Z"},
                               {"runtimeWinePath", runtime.wineBinary.string()},
                               {"runtimeWineVersion", "wine-11.0"},
                               {"runtimeWineSHA256", sha256::hexOfFile(runtime.wineBinary)},
                               {"runtimeWineserverSHA256", sha256::hexOfFile(*runtime.wineserverBinary())},
                               {"previousBaselineSHA256", std::string(64, '0')},
                               {"replacementBaselineSHA256", sha256::hex(baselineBytes)},
                               {"removedLegacyOrphans", nlohmann::json::array()}};
        // The "files" key comes into being with the first push_back, which turns a null value into
        // an array; an empty list leaves the key out.
        for (const auto& file : list)
            json["files"].push_back({{"destinationRelativePath", file.destinationRelativePath},
                                     {"runtimeRelativePath", file.runtimeRelativePath},
                                     {"replacementSHA256", file.replacementSHA256},
                                     {"replacementByteCount", file.replacementByteCount}});
        // The text is dumped once and used for both name and content, since the file name must be
        // the digest of exactly these bytes.
        const std::string bytes = json.dump(2);
        const fs::path path = receipts / name.value_or(sha256::hex(bytes) + ".json");
        writeFileAtomically(path, bytes);
        return path;
    }

    bool proven() const { return Switch::matchingBaselineMigrationReceiptExists(runtime, bottle); }
    bool needsPreflight() const { return Switch::needsBoundWineD3DBaselinePreflight(runtime, bottle); }
};

TEST(BaselineProofTests, AMatchingReceiptProvesTheBaseline) {
    RebasedBottle b;
    std::sort(b.files.begin(), b.files.end(), [](const auto& x, const auto& y) {
        return x.destinationRelativePath < y.destinationRelativePath;
    });
    // Without a receipt, the rebound bottle is unproven by all three checks; the receipt written
    // below flips each of them.
    EXPECT_FALSE(b.proven());
    EXPECT_TRUE(b.needsPreflight());
    EXPECT_TRUE(Switch::restoredBaselineIsUnprovenAfterRuntimeRebind(b.runtime, b.bottle));

    const fs::path receipt = b.writeReceipt(b.files);
    EXPECT_TRUE(b.proven());
    EXPECT_FALSE(b.needsPreflight());
    EXPECT_FALSE(Switch::restoredBaselineIsUnprovenAfterRuntimeRebind(b.runtime, b.bottle));

    // The same receipt under another name proves nothing.
    fs::rename(receipt, b.receipts / "copied.json");
    EXPECT_FALSE(b.proven());
}

TEST(BaselineProofTests, ReceiptsThatDoNotMatchAreIgnored) {
    struct Case {
        const char* name;
        // Changes the bottle, the rows of the coming receipt, or both. The rows arrive sorted:
        // system32/d3d11.dll, system32/dxgi.dll, syswow64/d3d11.dll.
        std::function<void(RebasedBottle&, std::vector<WineD3DBaselineMigrationFile>&)> spoil;
    };
    const Case cases[] = {
        {"files out of order", [](RebasedBottle&, auto& files) { std::swap(files[0], files[1]); }},
        {"64-bit module from the 32-bit folder",
         [](RebasedBottle&, auto& files) { files[0].runtimeRelativePath = "lib/wine/i386-windows/d3d11.dll"; }},
        {"a runtime module that is a link", [](RebasedBottle& b, auto&) {
             // The link leads to the same bytes, so digest and size still match and only the kind
             // of file differs.
             const fs::path module = b.fake.root() / "lib/wine/x86_64-windows/dxgi.dll";
             fs::rename(module, b.dir / "dxgi.dll");
             fs::create_symlink(b.dir / "dxgi.dll", module);
         }},
        {"a module changed since", [](RebasedBottle& b, auto&) {
             // Both texts are 12 bytes long, so the size still fits and the digest alone gives the
             // change away.
             std::ofstream(b.fake.root() / "lib/wine/x86_64-windows/d3d11.dll") << "64-bit D3D11";
         }},
        {"evidence written with capitals", [](RebasedBottle& b, auto&) {
             // The receipt keeps the lower-case path and gets the new baseline's digest, so the
             // two differ only in the letter case of System32.
             b.baselineEntries[0]["destinationRelativePath"] = "drive_c/windows/System32/d3d11.dll";
             b.writeBaseline();
         }},
        {"a baseline changed since the receipt", [](RebasedBottle& b, auto&) {
             // The receipt is written after this and carries the digest of the shortened baseline;
             // what no longer fits is that it lists three modules and the baseline two.
             b.baselineEntries.erase(b.baselineEntries.begin() + 1);
             b.writeBaseline();
         }},
        {"a byte count of 0", [](RebasedBottle&, auto& files) { files[2].replacementByteCount = 0; }},
        {"a missing module", [](RebasedBottle&, auto& files) { files.pop_back(); }},
        {"a receipts folder that is a link", [](RebasedBottle& b, auto&) {
             fs::rename(b.receipts, b.dir / "receipts");
             fs::create_directory_symlink(b.dir / "receipts", b.receipts);
         }},
    };
    for (const auto& c : cases) {
        RebasedBottle b;
        auto files = b.files;
        std::sort(files.begin(), files.end(), [](const auto& x, const auto& y) {
            return x.destinationRelativePath < y.destinationRelativePath;
        });
        // The comma writes the receipt first and then asks. Each case must start out proven, or
        // its refusal below would say nothing about the spoiled part.
        ASSERT_TRUE((b.writeReceipt(files), b.proven())) << c.name;
        // The good receipt has to go, as it could otherwise still prove the baseline in cases that
        // spoil only the rows.
        for (const auto& entry : fs::directory_iterator(b.receipts)) fs::remove(entry.path());
        c.spoil(b, files);
        if (!fs::is_symlink(b.receipts)) b.writeReceipt(files);
        else {
            // Write the good receipt through the link: it is there, but the folder is no real folder.
            auto good = b.files;
            std::sort(good.begin(), good.end(), [](const auto& x, const auto& y) {
                return x.destinationRelativePath < y.destinationRelativePath;
            });
            b.writeReceipt(good);
        }
        EXPECT_FALSE(b.proven()) << c.name;
    }
}

TEST(BaselineProofTests, PreflightDecisions) {
    struct Case {
        const char* name;
        // The first three flags set up the bottle: rebound time in the metadata, baseline.json
        // present, activation.json present. The other two are the expected answers.
        bool rebound, baseline, activation;
        bool needs, missingBaseline;
    };
    // No case has a receipt. The first row shows that this alone asks for nothing: the baseline is
    // unproven there too, but the bottle was never rebound.
    const Case cases[] = {
        {"never rebound", false, true, true, false, false},
        {"rebound, nothing active", true, false, false, false, false},
        {"rebound, renderer without baseline", true, false, true, true, true},
        {"rebound, unproven baseline", true, true, false, true, false},
    };
    for (const auto& c : cases) {
        RebasedBottle b;
        BottleMetadata metadata{b.runtime.wineBinary.string(), "2026-12-13T20:00:00Z", std::nullopt};
        if (c.rebound) metadata.runtimeMigratedAt = "2026-12-13T21:00:00Z";
        // Replaces the constructor's metadata, which always has a rebound time.
        writeFileAtomically(b.bottle.metadataURL(), metadata.encode());
        // The fixture always writes a baseline, so a case without one has to remove it.
        if (!c.baseline) fs::remove(b.graphics / "baseline.json");
        if (c.activation) writeFileAtomically(b.graphics / "activation.json", "{}");
        EXPECT_EQ(b.needsPreflight(), c.needs) << c.name;
        EXPECT_EQ(Switch::activeRendererIsMissingBaselineAfterRuntimeRebind(b.bottle), c.missingBaseline) << c.name;
    }
    // A bottle bound to another runtime always needs the preflight.
    RebasedBottle b;
    // A second fake has its own wine binary, which is not the one named in the metadata of b.
    test::FakeWineRuntime other;
    EXPECT_TRUE(Switch::needsBoundWineD3DBaselinePreflight(other.runtime(), b.bottle));
}

TEST(BaselineProofTests, BuiltinSources) {
    const fs::path root = "/rt";
    // Nothing is created under /rt, so the answer comes from the path alone. Mixed case is
    // accepted and returned in lower case, and syswow64 leads to the i386-windows folder.
    const auto source = Switch::migrationRuntimeBuiltinSource("drive_c/windows/SysWOW64/D3D9.dll", root);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->destinationRelativePath, "drive_c/windows/syswow64/d3d9.dll");
    EXPECT_EQ(source->relativePath, "lib/wine/i386-windows/d3d9.dll");
    EXPECT_EQ(source->url, fs::path("/rt/lib/wine/i386-windows/d3d9.dll"));
    // In turn: a DLL name that is not accepted although its folder is right, a subfolder of
    // system32, a file directly in windows, and a path that climbs out with "..".
    for (const char* refused : {"drive_c/windows/system32/d3dx9_43.dll", "drive_c/windows/system32/sub/d3d11.dll",
                                "drive_c/windows/d3d11.dll", "../drive_c/windows/system32/d3d11.dll"})
        EXPECT_FALSE(Switch::migrationRuntimeBuiltinSource(refused, root)) << refused;
}

} // namespace
} // namespace kw
