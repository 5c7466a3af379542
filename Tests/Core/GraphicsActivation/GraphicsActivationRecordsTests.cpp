/*
 * Exercises the activation records as plain values, without a bottle on disk: receipts and their
 * fingerprints, override text, transaction identifiers and the JSON forms of receipt, journal,
 * baseline index and migration receipt. The table-driven tests start from a sample that passes,
 * change one thing on a fresh copy and look at the result, so a failing row points at one field.
 * Where a changed receipt goes to validation, its fingerprint is computed again first; otherwise a
 * stale fingerprint could hide the rule under test.
 */
#include "GraphicsActivationTestSupport.hpp"

#include "Foundation/JSONCoding.hpp"

#include <nlohmann/json.hpp>

namespace kw::test {
namespace {

using nlohmann::json;

// The receipt lists two system32 files and leaves the fingerprint unset, which is enough for
// hashing and JSON. Validation also wants the syswow64 pair, so the validation test builds its own
// file list.
GraphicsStackActivationReceipt sampleReceipt() {
    GraphicsStackActivationReceipt r;
    r.stack = GraphicsStack::dxvkMacOS;
    r.activatedAt = "2026-01-05T10:20:30Z";
    // The prefix drive_c/windows/system32/ is 25 characters long, so path + 25 leaves the bare
    // module name, such as d3d11.dll, to append to the payload folder.
    for (const char* path : {"drive_c/windows/system32/d3d11.dll", "drive_c/windows/system32/d3d10core.dll"})
        r.files.push_back({path, GraphicsComponentID::dxvkMacOS, "1.10.3-20230507-repack",
                           std::string("dxvk-macOS-async-v1.10.3-20230507-repack/x64/") + (path + 25), 10,
                           std::string(64, 'a')});
    r.requiredDLLOverrides = GSA::requiredDLLOverrides(GraphicsStack::dxvkMacOS);
    return r;
}

// Neither activatedAt nor the stored r.fingerprint is passed on, so the result depends on neither
// and can be computed before or after a receipt is given its fingerprint.
std::string fingerprintOf(const GraphicsStackActivationReceipt& r) {
    return GSA::fingerprint(r.stack, r.files, r.requiredDLLOverrides, r.implicitAbsentBaselineEvidence,
                            r.schemaVersion);
}

TEST(GraphicsActivationRecords, FingerprintCoversEveryFieldButTheTime) {
    const auto base = sampleReceipt();
    const auto reference = fingerprintOf(base);
    EXPECT_EQ(reference.size(), 64u);
    // Two changes that must not matter are made at once: the order of the files and the time.
    // Equality here means the hash does not follow the order in which the caller lists the files.
    auto reordered = base;
    std::swap(reordered.files[0], reordered.files[1]);
    reordered.activatedAt = "2030-01-01T00:00:00Z";
    EXPECT_EQ(fingerprintOf(reordered), reference);

    // Each row touches one hashed field and must give a different fingerprint. The digest row sets
    // one character in a run of 'a' to 'b', which keeps the length at 64.
    const std::vector<std::pair<const char*, std::function<void(GraphicsStackActivationReceipt&)>>> changes{
        {"destination", [](auto& r) { r.files[0].destinationRelativePath[0] = 'D'; }},
        {"component", [](auto& r) { r.files[0].componentID = GraphicsComponentID::dxvk; }},
        {"version", [](auto& r) { r.files[0].componentVersion += "x"; }},
        {"source", [](auto& r) { r.files[0].sourceRelativePath += "x"; }},
        {"size", [](auto& r) { r.files[0].byteCount += 1; }},
        {"digest", [](auto& r) { r.files[0].sha256[5] = 'b'; }},
        {"schema", [](auto& r) { r.schemaVersion = 1; }},
        {"override", [](auto& r) { r.requiredDLLOverrides["dxgi"] = DLLOverrideMode::native; }},
        {"evidence",
         [](auto& r) {
             r.implicitAbsentBaselineEvidence.push_back(
                 {"drive_c/windows/system32/winemetal.dll", GraphicsComponentID::dxmt, "v", std::string(64, 'c')});
         }},
    };
    for (const auto& [name, change] : changes) {
        auto changed = base;
        change(changed);
        EXPECT_NE(fingerprintOf(changed), reference) << name;
    }
}

// Entries come out sorted by byte value and joined by semicolons, which is why D3D9 precedes d3d8:
// capital D is 0x44 and small d is 0x64. The names keep their case.
TEST(GraphicsActivationRecords, OverrideTextAndStacksWithoutDLLs) {
    EXPECT_EQ(GraphicsStackActivationReceipt::encodeDLLOverrides({}), "");
    EXPECT_EQ(GraphicsStackActivationReceipt::encodeDLLOverrides(
                  {{"d3d8", DLLOverrideMode::native}, {"D3D9", DLLOverrideMode::disabled}}),
              "D3D9=d;d3d8=n");
    EXPECT_EQ(GSA::requiredWINEDLLOVERRIDES(GraphicsStack::dxvk), "d3d10core=n,b;d3d11=n,b;d3d8=n,b;d3d9=n,b;dxgi=n,b");
    // The two queries treat these stacks differently: asking for overrides throws, asking for
    // files gives an empty list.
    for (auto stack : {GraphicsStack::softwareCEF, GraphicsStack::d3dMetalUser, GraphicsStack::wineD3D,
                       GraphicsStack::moltenVK}) {
        EXPECT_EQ(activatorErrorOf([&] { GSA::requiredDLLOverrides(stack); }).description(),
                  "The graphics stack " + toString(stack) + " has no DLL activator.");
        EXPECT_TRUE(GSA::activeFileComponents(stack).empty());
    }
    EXPECT_EQ(GSA::activeFileComponents(GraphicsStack::dxmt).size(), 8u);
    EXPECT_EQ(GSA::activeFileComponents(GraphicsStack::vkd3d).size(), 10u);
}

TEST(GraphicsActivationRecords, ReceiptValidationRefusals) {
    // The four files are the two modules in both Windows folders, so files[3], used by the
    // wrong-owner row, is syswow64/d3d11.dll.
    auto valid = sampleReceipt();
    valid.files.clear();
    for (const char* folder : {"system32", "syswow64"})
        for (const char* module : {"d3d10core.dll", "d3d11.dll"})
            valid.files.push_back({std::string("drive_c/windows/") + folder + "/" + module,
                                   GraphicsComponentID::dxvkMacOS, "v", "src/" + std::string(module), 5,
                                   std::string(64, 'e')});
    valid.fingerprint = fingerprintOf(valid);
    EXPECT_NO_THROW(GSA::validateActivationReceipt(valid));

    // The three texts stand for three groups of checks, and a row's expected text shows which
    // group refuses it. The path in capitals with backslashes counts as a family error, so it gets
    // through the shape check. Changed overrides reach the last group because they differ from
    // what the stack requires, even though the fingerprint fits.
    const std::string shape = "unsupported schema, stack, duplicate, or unsafe file record";
    const std::string family = "the activated DLL family is incomplete or has incorrect component ownership";
    const std::string mismatch = "fingerprint or required DLL overrides do not match";
    const std::vector<std::tuple<const char*, std::function<void(GraphicsStackActivationReceipt&)>, std::string>> cases{
        {"schema 3", [](auto& r) { r.schemaVersion = 3; }, shape},
        {"wined3d", [](auto& r) { r.stack = GraphicsStack::wineD3D; }, shape},
        {"negative size", [](auto& r) { r.files[0].byteCount = -1; }, shape},
        {"63 digits", [](auto& r) { r.files[0].sha256.pop_back(); }, shape},
        {"upper-case path", [](auto& r) { r.files[0].destinationRelativePath = "DRIVE_C\\WINDOWS\\SYSTEM32\\d3d11.dll"; },
         family},
        {"missing file", [](auto& r) { r.files.pop_back(); }, family},
        {"wrong owner", [](auto& r) { r.files[3].componentID = GraphicsComponentID::dxvk; }, family},
        {"overrides", [](auto& r) { r.requiredDLLOverrides["dxgi"] = DLLOverrideMode::nativeThenBuiltin; }, mismatch},
    };
    for (const auto& [name, change, detail] : cases) {
        auto r = valid;
        change(r);
        r.fingerprint = fingerprintOf(r); // even a matching fingerprint does not save it
        EXPECT_EQ(activatorErrorOf([&] { GSA::validateActivationReceipt(r); }).description(),
                  "The existing graphics activation receipt is invalid: " + detail)
            << name;
    }
    auto sha = valid;
    sha.files[0].sha256 = "sha256:" + std::string(64, 'E');
    sha.fingerprint = fingerprintOf(sha);
    EXPECT_NO_THROW(GSA::validateActivationReceipt(sha));

    EXPECT_EQ(activatorErrorOf([] { GSA::decodeExistingReceipt(R"({"schemaVersion":2,"stack":"directx"})"); }).kind(),
              GraphicsStackActivatorError::Kind::invalidExistingReceipt);
}

TEST(GraphicsActivationRecords, TransactionIdentifiers) {
    EXPECT_TRUE(GSA::isValidTransactionID("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
    EXPECT_TRUE(GSA::isValidTransactionID("1b4e28ba-2fa1-11d2-883f-0016d3cca427"));
    // The last two have the full 36 characters with a path separator in place of the first hyphen,
    // so a check on length alone would let them through.
    for (const char* bad : {"1B4E28BA2FA111D2883F0016D3CCA427", "{1B4E28BA-2FA1-11D2-883F-0016D3CCA427}",
                            "1B4E28BA-2FA1-11D2-883F-0016D3CCA427 ", "../x", "1B4E28BA/2FA1-11D2-883F-0016D3CCA427",
                            "1B4E28BA\\2FA1-11D2-883F-0016D3CCA427"})
        EXPECT_FALSE(GSA::isValidTransactionID(bad)) << bad;
}

TEST(GraphicsActivationRecords, JournalOmitsAbsentKeys) {
    GSA::TransactionJournal journal;
    journal.transactionID = "1B4E28BA-2FA1-11D2-883F-0016D3CCA427";
    journal.targetFingerprint = "f";
    journal.targetBaselineSHA256 = std::string(64, '0');
    // A target that did not exist before has no earlier digest, no rollback copy and no published
    // digest yet; those three values are left empty.
    journal.targets.push_back({"drive_c/windows/system32/d3d12core.dll", false, {}, {}, {}});
    const auto text = GSA::encodedJSONData(json(journal));
    // Empty optionals must be left out, not written as null. Searching the whole text for null
    // works because no value in this journal contains that word.
    for (const char* key : {"previousReceiptRollbackRelativePath", "previousBaselineSHA256",
                            "previousBaselineRollbackRelativePath", "previousSHA256", "rollbackRelativePath",
                            "publishedSHA256", "null"})
        EXPECT_EQ(text.find(key), std::string::npos) << key;
    EXPECT_EQ(json::parse(text).get<GSA::TransactionJournal>(), journal);
}

// Every record of the folder reads through jsoncoding: a wrong type is a DecodingError naming
// the key, and the activator's own refusal carries that sentence.
TEST(GraphicsActivationRecords, AWrongTypeNamesTheKey) {
    auto receipt = sampleReceipt();
    receipt.implicitAbsentBaselineEvidence.push_back(
        {"drive_c/windows/system32/winemetal.dll", GraphicsComponentID::dxmt, "v", std::string(64, 'c')});
    GSA::TransactionJournal journal;
    journal.targets.push_back({"drive_c/windows/system32/d3d11.dll", true, std::string(64, 'a'), "rollback/x", {}});
    GSA::BaselineIndex baseline{1, {{"drive_c/windows/system32/d3d11.dll", 5, std::string(64, 'b'), "baseline/files/x"}}};
    WineD3DBaselineMigrationReceipt migration;
    migration.files.push_back({"drive_c/windows/system32/d3d11.dll", "lib/wine/x86_64-windows/d3d11.dll", {},
                               std::string(64, 'd'), 7});

    using Decode = std::function<void(const std::string&)>;
    // The sample serves for its type alone; its value is not used. Giving each decodeDocument
    // instantiation the same std::function signature lets one table hold records of four types.
    const auto decoder = [](auto sample) -> Decode {
        return [](const std::string& text) { jsoncoding::decodeDocument<decltype(sample)>(text); };
    };
    // The last column is the key the error must name. For nested objects it is the innermost
    // field, so files[0].byteCount gives byteCount, but a bad value inside the override map is
    // reported under requiredDLLOverrides, not dxgi. The value 7.5 checks that a fraction is not
    // accepted as an integer.
    const std::vector<std::tuple<const char*, json, Decode, std::function<void(json&)>, std::string>> cases{
        {"receipt schema", json(receipt), decoder(receipt), [](json& j) { j["schemaVersion"] = "2"; }, "schemaVersion"},
        {"receipt stack", json(receipt), decoder(receipt), [](json& j) { j["stack"] = 3; }, "stack"},
        {"file size", json(receipt), decoder(receipt), [](json& j) { j["files"][0]["byteCount"] = "10"; }, "byteCount"},
        {"file list", json(receipt), decoder(receipt), [](json& j) { j["files"] = json::object(); }, "files"},
        {"overrides", json(receipt), decoder(receipt), [](json& j) { j["requiredDLLOverrides"] = json::array(); },
         "requiredDLLOverrides"},
        {"override mode", json(receipt), decoder(receipt), [](json& j) { j["requiredDLLOverrides"]["dxgi"] = 1; },
         "requiredDLLOverrides"},
        {"evidence", json(receipt), decoder(receipt),
         [](json& j) { j["implicitAbsentBaselineEvidence"][0]["sha256"] = false; }, "sha256"},
        {"journal flag", json(journal), decoder(journal),
         [](json& j) { j["targets"][0]["previouslyExisted"] = "yes"; }, "previouslyExisted"},
        {"journal digest", json(journal), decoder(journal), [](json& j) { j["targetBaselineSHA256"] = 0; },
         "targetBaselineSHA256"},
        {"baseline size", json(baseline), decoder(baseline),
         [](json& j) { j["entries"][0]["originalByteCount"] = "5"; }, "originalByteCount"},
        {"migration files", json(migration), decoder(migration), [](json& j) { j["files"] = "d3d11.dll"; }, "files"},
        {"migration size", json(migration), decoder(migration),
         [](json& j) { j["files"][0]["replacementByteCount"] = 7.5; }, "replacementByteCount"},
    };
    for (const auto& [name, good, decode, change, key] : cases) {
        // The untouched document has to decode first, which ties the later failure to the one
        // change.
        EXPECT_NO_THROW(decode(good.dump())) << name;
        auto bad = good;
        change(bad);
        try {
            decode(bad.dump());
            ADD_FAILURE() << name << ": decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.key(), key) << name;
        }
    }

    auto bad = json(receipt);
    bad["files"][0]["byteCount"] = "10";
    EXPECT_EQ(activatorErrorOf([&] { GSA::decodeExistingReceipt(bad.dump()); }).description(),
              "The existing graphics activation receipt is invalid: Expected to decode a 64-bit integer for key "
              "\"byteCount\" but found another JSON type.");
}

} // namespace
} // namespace kw::test
