/*
 * Pins the text ids of the launch enums, their JSON form and the tables that say which graphics
 * stack works with which API and runtime. A shared helper takes each enum through text and JSON
 * and back, and also proves that enumerator values equal list positions, which the compatibility
 * matrices use as indexes. Later tests cover strict parsing, the legacy backend name and the JSON
 * object of the MoltenVK choice.
 */
#include "Values/CompatibilityResolverError.hpp"
#include "Foundation/DecodingError.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "Values/LauncherCompatibilityRecipeID.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kw;
using nlohmann::json;

namespace {

template <Vocabulary E> void expectRoundTrip(std::size_t expectedCount) {
    SCOPED_TRACE(std::string(VocabularyTraits<E>::typeName));
    const auto& cases = allCases<E>();
    // A mismatch leaves just this helper, so the remaining enums are still checked by the caller.
    ASSERT_EQ(cases.size(), expectedCount);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Values must run from 0 without gaps, in list order; StackProperties casts them to row
        // and column numbers.
        EXPECT_EQ(static_cast<std::size_t>(cases[i]), i);
        const std::string& id = toString(cases[i]);
        EXPECT_EQ(tryParse<E>(id), cases[i]);
        // In JSON a value is its bare id string, not a number or an object.
        EXPECT_EQ(json(cases[i]), json(id));
        EXPECT_EQ(json(id).get<E>(), cases[i]);
    }
}

} // namespace

// The counts are written out by hand, so adding or removing a case of an enum means changing its
// number here.
TEST(LaunchVocabulary, EveryIdRoundTripsAndCountsMatch) {
    expectRoundTrip<GraphicsAPI>(7);
    expectRoundTrip<GraphicsStack>(8);
    expectRoundTrip<SyncMode>(5);
    expectRoundTrip<WindowsVersion>(3);
    expectRoundTrip<RuntimePreference>(5);
    expectRoundTrip<RayTracingMode>(3);
    expectRoundTrip<MoltenVKSelection::Source>(3);
    expectRoundTrip<LaunchRole>(4);
    expectRoundTrip<GameLaunchStrategy>(2);
    expectRoundTrip<PrelaunchReadiness>(1);
    expectRoundTrip<DLLOverrideMode>(5);
    expectRoundTrip<KeyboardInputMode>(2);
    expectRoundTrip<LauncherCompatibilityRecipeID>(1);

    EXPECT_EQ(toString(GraphicsStack::d3dMetalUser), "d3dmetal-user");
    EXPECT_EQ(toString(DLLOverrideMode::builtinThenNative), "builtin,native");
    EXPECT_EQ(toString(KeyboardInputMode::usPhysical), "us-physical");
    EXPECT_EQ(toString(LauncherCompatibilityRecipeID::rockstarSocialClubVisibleSignIn),
              "rockstar-social-club-visible-sign-in-v2");
    // The token for Wine comes from its own function, separate from toString.
    EXPECT_EQ(wineVersionToken(WindowsVersion::windows10), "win10");
}

TEST(LaunchVocabulary, ParsingIsExact) {
    EXPECT_EQ(tryParse<SyncMode>("msync"), SyncMode::mSync);
    // No trimming and no case folding: even the enumerator's spelling mSync is refused, because
    // the id is msync.
    for (const char* text : {"MSync", "mSync", " msync", "msync ", "", "automatic"})
        EXPECT_FALSE(tryParse<SyncMode>(text).has_value()) << text;
    EXPECT_EQ(tryParse<DLLOverrideMode>("builtin,native"), DLLOverrideMode::builtinThenNative);
    EXPECT_FALSE(tryParse<DLLOverrideMode>("builtin, native").has_value());

    EXPECT_THROW(parse<GraphicsStack>("DXVK"), DecodingError);
    // Caught by hand rather than with EXPECT_THROW so that the kind and message can be examined;
    // the message must name both the enum and the refused text.
    try {
        json("dx11").get<GraphicsStack>();
        FAIL() << "unknown id accepted";
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Case::dataCorrupted);
        EXPECT_NE(std::string(error.what()).find("GraphicsStack"), std::string::npos);
        EXPECT_NE(std::string(error.what()).find("dx11"), std::string::npos);
    }
    try {
        json(3).get<SyncMode>();
        FAIL() << "number accepted";
    } catch (const DecodingError& error) {
        // A JSON value that is not a string is a type mismatch, while a string with an unknown id
        // is corrupted data.
        EXPECT_EQ(error.kind(), DecodingError::Case::typeMismatch);
    }
}

TEST(LaunchVocabulary, StackProperties) {
    const auto& selectable = gameSelectableGraphicsStacks();
    // Vector equality fixes the order as well as the members.
    EXPECT_EQ(selectable, (std::vector<GraphicsStack>{GraphicsStack::dxmt, GraphicsStack::d3dMetalUser,
                                                      GraphicsStack::dxvk, GraphicsStack::vkd3d,
                                                      GraphicsStack::wineD3D, GraphicsStack::moltenVK}));
    EXPECT_EQ(publicRuntimePickerCases(),
              (std::vector<RuntimePreference>{RuntimePreference::automatic, RuntimePreference::upstreamWineHQ}));

    // API matrix, rows in GraphicsAPI order, columns in GraphicsStack order.
    const char* matrix[] = {
        "11111111", // auto
        "00010010", // d3d9
        "01011010", // d3d10
        "01111010", // d3d11
        "00100100", // d3d12
        "00000001", // vulkan
        "00000010", // opengl
    };
    // The enum values index the strings directly, so a new API needs a row and a new stack a
    // column in every row, or the lookup runs past the end. For example, the vulkan row has a
    // single 1 at index 7, so just the last stack accepts Vulkan.
    for (auto api : allCases<GraphicsAPI>())
        for (auto stack : allCases<GraphicsStack>())
            EXPECT_EQ(supports(stack, api), matrix[static_cast<int>(api)][static_cast<int>(stack)] == '1')
                << toString(stack) << " / " << toString(api);

    // Runtime families, rows in GraphicsStack order, columns in RuntimePreference order.
    const char* runtimes[] = {"01000", "11110", "11100", "11110", "01000", "11110", "11110", "11110"};
    // The stack now selects the row, not the column as above. Index 1 is set in all eight rows and
    // index 4 in none, so every stack accepts the second runtime preference and no stack the last.
    for (auto stack : allCases<GraphicsStack>())
        for (auto runtime : allCases<RuntimePreference>())
            EXPECT_EQ(supports(stack, runtime), runtimes[static_cast<int>(stack)][static_cast<int>(runtime)] == '1')
                << toString(stack) << " / " << toString(runtime);

    // Each stack's defaults are values it accepts.
    for (auto stack : allCases<GraphicsStack>()) {
        EXPECT_TRUE(supports(stack, defaultGraphicsAPIPreference(stack))) << toString(stack);
        EXPECT_TRUE(supports(stack, defaultRuntimePreference(stack))) << toString(stack);
    }
    EXPECT_EQ(defaultRuntimePreference(GraphicsStack::dxvkMacOS), RuntimePreference::upstreamWineHQ);
    EXPECT_EQ(defaultGraphicsAPIPreference(GraphicsStack::moltenVK), GraphicsAPI::vulkan);
}

TEST(LaunchVocabulary, LegacyBackendAcceptsOnlyExactStackIds) {
    EXPECT_EQ(graphicsStackFromLegacyBackend("wined3d"), GraphicsStack::wineD3D);
    try {
        graphicsStackFromLegacyBackend("WineD3D");
        FAIL() << "accepted another letter case";
    } catch (const CompatibilityResolverError& error) {
        // The error must carry the text as it was given, not a lowercased form.
        EXPECT_EQ(error, CompatibilityResolverError::unknownGraphicsBackend("WineD3D"));
    }
}

TEST(LaunchVocabulary, MoltenVKSelectionJSON) {
    EXPECT_EQ(json::parse(R"({"source":"installed"})").get<MoltenVKSelection>(), MoltenVKSelection::installed());
    // A null version reads like an absent one, and unknown keys are ignored.
    EXPECT_EQ(json::parse(R"({"source":"auto","version":null,"extra":1})").get<MoltenVKSelection>(),
              MoltenVKSelection::automatic());
    EXPECT_EQ(json::parse(R"({"source":"bundled","version":"1.2.10"})").get<MoltenVKSelection>(),
              (MoltenVKSelection{MoltenVKSelection::Source::bundled, "1.2.10"}));
    // The source is required, and a bare id string is no substitute for the object.
    EXPECT_THROW(json::parse(R"({"version":"1.2"})").get<MoltenVKSelection>(), DecodingError);
    EXPECT_THROW(json::parse(R"("auto")").get<MoltenVKSelection>(), DecodingError);
    // An unset version is left out when writing, not written as null.
    EXPECT_EQ(json(MoltenVKSelection::automatic()).dump(), R"({"source":"auto"})");
    EXPECT_NE(MoltenVKSelection::installed("1"), MoltenVKSelection::installed());
}
