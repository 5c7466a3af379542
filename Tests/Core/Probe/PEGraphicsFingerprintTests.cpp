/*
 * Checks how imported DLL names become graphics API hints, which ids those values carry, and how
 * the result travels through JSON. The first test sends import lists through three construction
 * routes and expects equal values. The second pins ids, enum order and the disclaimer text. The
 * third writes hand-made hints, reads them back and feeds the decoder broken documents.
 */
#include "Foundation/JSONCoding.hpp"
#include "Probe/PEGraphicsFingerprint.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

using API = PEGraphicsFingerprint::API;
using Confidence = PEGraphicsFingerprint::Confidence;
using Hint = PEGraphicsFingerprint::Hint;
using json = nlohmann::json;

TEST(PEGraphicsFingerprint, FromImportsInTableOrder) {
    struct Row {
        std::vector<std::string> imports;
        std::vector<Hint> hints;
    };
    const Row rows[] = {
        {{}, {}},
        {{"kernel32.dll", "user32.dll"}, {}},
        {{"C:\\Windows\\System32\\D3D11.DLL", "d3d11.dll", "DXGI.DLL", "advapi32.dll"},
         {{API::direct3D11, "d3d11.dll", Confidence::medium}, {API::dxgi, "dxgi.dll", Confidence::low}}},
        {{"vulkan-1.dll", "d3d9.dll"},
         {{API::direct3D9, "d3d9.dll", Confidence::medium}, {API::vulkan, "vulkan-1.dll", Confidence::medium}}},
        {{"VUL\u212AAN-1.DLL"}, {{API::vulkan, "vulkan-1.dll", Confidence::medium}}},
        {{"d3d9.dll", "D3D8.dll"},
         {{API::direct3D8, "d3d8.dll", Confidence::medium}, {API::direct3D9, "d3d9.dll", Confidence::medium}}},
    };
    for (const auto& row : rows) {
        const PEGraphicsFingerprint fingerprint(row.imports);
        EXPECT_EQ(fingerprint.hints, row.hints);
        EXPECT_EQ(fingerprint, PEGraphicsFingerprint(GraphicsAPIFingerprint(row.imports)));
        // The architecture must leave no trace: the result equals a fingerprint built from the
        // names alone.
        EXPECT_EQ(peGraphicsFingerprint(PEImportScanResult{WindowsExecutableArchitecture::x86, row.imports}), fingerprint);
        EXPECT_FALSE(fingerprint.isConclusive());
    }
    const PEGraphicsFingerprint all(std::vector<std::string>{"d3d8.dll", "d3d9.dll", "d3d10.dll", "d3d11.dll", "d3d12.dll",
                                                             "dxgi.dll", "vulkan-1.dll", "opengl32.dll"});
    EXPECT_EQ(all.hints.size(), 8u);
    EXPECT_FALSE(all.isConclusive());
}

TEST(PEGraphicsFingerprint, DisclaimerAndIds) {
    EXPECT_EQ(PEGraphicsFingerprint::disclaimer,
              "PE imports are non-conclusive compatibility hints; runtime evidence is required.");
    EXPECT_EQ(PEGraphicsFingerprint::disclaimer.size(), 80u);
    const char* apiIds[] = {"d3d8", "d3d9", "d3d10", "d3d11", "d3d12", "dxgi", "vulkan-1", "opengl32"};
    for (std::size_t i = 0; i < std::size(apiIds); ++i)
        EXPECT_EQ(toString(allCases<API>()[i]), apiIds[i]);
    // Parsing takes the exact id: vulkan lacks the -1, opengl lacks the 32, and D3D11 differs in
    // case.
    for (const char* id : {"vulkan", "opengl", "D3D11"}) EXPECT_FALSE(tryParse<API>(id)) << id;
    EXPECT_EQ(allCases<Confidence>(), (std::vector<Confidence>{Confidence::low, Confidence::medium}));
    const char* architectureIds[] = {"x86", "x86_64", "arm64"};
    for (std::size_t i = 0; i < std::size(architectureIds); ++i)
        EXPECT_EQ(toString(allCases<WindowsExecutableArchitecture>()[i]), architectureIds[i]);
    EXPECT_FALSE(tryParse<WindowsExecutableArchitecture>("X86"));
}

TEST(PEGraphicsFingerprint, JSONHoldsOnlyTheHints) {
    // Hints passed in directly are kept as given, including the repeated entry, the custom.dll
    // name and an order that differs from the table's.
    const PEGraphicsFingerprint fingerprint(std::vector<Hint>{{API::direct3D11, "d3d11.dll", Confidence::medium},
                                                              {API::direct3D9, "custom.dll", Confidence::low},
                                                              {API::direct3D9, "custom.dll", Confidence::low}});
    const json written = fingerprint;
    // nlohmann::json sorts object keys, so the text can be compared whole.
    EXPECT_EQ(written.dump(),
              R"({"hints":[{"api":"d3d11","confidence":"medium","importedDLL":"d3d11.dll"},)"
              R"({"api":"d3d9","confidence":"low","importedDLL":"custom.dll"},)"
              R"({"api":"d3d9","confidence":"low","importedDLL":"custom.dll"}]})");
    EXPECT_EQ(jsoncoding::decodeDocument<PEGraphicsFingerprint>(written.dump()), fingerprint);
    EXPECT_EQ(jsoncoding::decodeDocument<PEGraphicsFingerprint>(R"({"hints":[],"disclaimer":"x"})"), PEGraphicsFingerprint());

    struct Bad {
        const char* text;
        DecodingError::Case kind;
    };
    // A missing key, outer or inner, is keyNotFound; a string that names no enum case, such as
    // high or vulkan, is dataCorrupted; an object in place of the array is typeMismatch.
    const Bad bad[] = {
        {R"({})", DecodingError::Case::keyNotFound},
        {R"({"hints":[{"api":"d3d9","importedDLL":"d3d9.dll","confidence":"high"}]})", DecodingError::Case::dataCorrupted},
        {R"({"hints":[{"api":"vulkan","importedDLL":"vulkan-1.dll","confidence":"low"}]})", DecodingError::Case::dataCorrupted},
        {R"({"hints":[{"api":"d3d9","confidence":"low"}]})", DecodingError::Case::keyNotFound},
        {R"({"hints":{}})", DecodingError::Case::typeMismatch},
    };
    for (const auto& row : bad) {
        try {
            (void)jsoncoding::decodeDocument<PEGraphicsFingerprint>(row.text);
            ADD_FAILURE() << row.text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), row.kind) << row.text;
        }
    }
}

} // namespace
} // namespace kw
