/*
 * Checks how compatibility schemes and per-user overrides are read from JSON and written back.
 * JSON literals pass through decode, and the results are compared by value or by the JSON they
 * produce. The two types treat a missing field in opposite ways: a scheme fills in its default and
 * writes it out, while an override leaves the field unset and omits it. Input that breaks the
 * format has to end in a DecodingError, with no partly filled value returned. The tests share no
 * state and can run in any order.
 */
#include "Compatibility/CompatibilityScheme.hpp"
#include "Compatibility/CompatibilityUserOverride.hpp"
#include "Foundation/DecodingError.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace kw;
using nlohmann::json;

namespace {
// Syntax and meaning fail in different places: json::parse throws the library's own parse error,
// while get<T>() runs the conversion of the type. A literal used to provoke a DecodingError must
// therefore be well-formed JSON.
template <class T> T decode(const char* text) { return json::parse(text).get<T>(); }
// Encodes the value, decodes the result and compares the two with operator==, so a field lost on
// the way is noticed if it takes part in that comparison. EXPECT_EQ does not end the test, so the
// caller still gets the JSON to look at single keys.
template <class T> json roundTrip(const T& value) {
    const json encoded = value;
    EXPECT_EQ(encoded.get<T>(), value);
    return encoded;
}
} // namespace

TEST(CompatibilityScheme, EmptyObjectTakesEveryDefaultAndWritesAllKeys) {
    const auto scheme = decode<CompatibilityScheme>("{}");
    // Ties the defaults of the decoder to those of the constructor: a default changed in only one
    // of the two places fails here.
    EXPECT_EQ(scheme, CompatibilityScheme());
    // Comparing parsed JSON ignores key order and spacing, but a missing or additional key still
    // fails. A new scheme field has to be added here.
    EXPECT_EQ(json(scheme), json::parse(R"({
        "graphics_api": "auto", "graphics_stack": "dxmt", "sync_mode": "auto", "runtime": "managed",
        "windows_version": "win10", "ray_tracing": "auto", "molten_vk": {"source": "auto"}, "metal_hud": false,
        "skip_media_decoding": false, "keyboard_input": "current-layout", "executable_rules": [], "dependencies": []
    })"));
}

TEST(CompatibilityScheme, RuntimeFollowsTheStackOnlyWhenAbsent) {
    struct Case {
        const char* json;
        GraphicsStack stack;
        RuntimePreference runtime;
    };
    // Null counts as absent. In the second case the null runtime follows dxvk-macos to the
    // upstream one, just as a missing key does in the first. An explicit value wins over the
    // stack: software-cef with "managed" stays managed. In the last case the null stack becomes
    // dxmt, while "auto" is kept as automatic.
    const Case cases[] = {
        {R"({"graphics_stack":"software-cef"})", GraphicsStack::softwareCEF, RuntimePreference::upstreamWineHQ},
        {R"({"graphics_stack":"dxvk-macos","runtime":null})", GraphicsStack::dxvkMacOS,
         RuntimePreference::upstreamWineHQ},
        {R"({"graphics_stack":"software-cef","runtime":"managed"})", GraphicsStack::softwareCEF,
         RuntimePreference::managed},
        {R"({"graphics_stack":null,"runtime":"auto"})", GraphicsStack::dxmt, RuntimePreference::automatic},
    };
    for (const auto& c : cases) {
        const auto scheme = decode<CompatibilityScheme>(c.json);
        EXPECT_EQ(scheme.graphicsStack, c.stack) << c.json;
        EXPECT_EQ(scheme.runtime, c.runtime) << c.json;
    }
    // The constructor follows the same rule when the runtime is std::nullopt, so a scheme built in
    // code and one read from JSON agree.
    EXPECT_EQ(CompatibilityScheme(GraphicsAPI::automatic, GraphicsStack::dxvkMacOS, SyncMode::automatic, std::nullopt,
                                  WindowsVersion::windows10, RayTracingMode::automatic, MoltenVKSelection::automatic(),
                                  false, false, KeyboardInputMode::currentLayout)
                  .runtime,
              RuntimePreference::upstreamWineHQ);
}

TEST(CompatibilityScheme, RulesAndDependenciesRoundTrip) {
    const auto minimal = decode<ExecutableRule>(R"({"executable":"Bin\\Game.EXE","role":"game"})");
    EXPECT_FALSE(minimal.arguments.has_value());
    EXPECT_FALSE(minimal.graphicsStack.has_value());
    // The id joins role and path with a colon and lower-cases the path, so two spellings of one
    // executable get the same id. The backslash stays as it is, and the executable field itself
    // keeps its original case.
    EXPECT_EQ(minimal.id(), "game:bin\\game.exe");
    // Unset optional fields are omitted, but the three containers are written even when they are
    // empty.
    EXPECT_EQ(json(minimal), json::parse(R"({"executable":"Bin\\Game.EXE","role":"game","environment":{},
                                             "required_services":[],"dll_overrides":{}})"));
    EXPECT_EQ(ExecutableRule::routing("Bin\\Game.EXE", LaunchRole::game), minimal);
    // A routing rule sets its graphics choice and nothing else.
    EXPECT_EQ(json(ExecutableRule::routing("g.exe", LaunchRole::game, GraphicsAPI::direct3D12, GraphicsStack::vkd3d,
                                           RuntimePreference::managed)),
              json::parse(R"({"executable":"g.exe","role":"game","graphics_api":"d3d12","graphics_stack":"vkd3d",
                              "runtime":"managed","environment":{},"required_services":[],"dll_overrides":{}})"));

    // Sets every optional field plus one unknown key, so the round trip below covers each of them.
    const auto full = decode<ExecutableRule>(R"({
        "executable": "launcher.exe", "role": "launcher", "graphics_api": "d3d11", "graphics_stack": "dxvk",
        "sync_mode": "msync", "runtime": "winehq-upstream", "windows_version": "win7", "ray_tracing": "disabled",
        "molten_vk": {"source": "installed", "version": "1.2"}, "arguments": [], "environment": {"A": "1"},
        "working_directory": "bin", "required_services": ["svc"], "prelaunch_readiness": "rockstar-launcher-online",
        "dll_overrides": {"dxgi": "native,builtin", "D3D11": "builtin"}, "comment": "ignored"})");
    // ASSERT stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(full.arguments.has_value());
    EXPECT_TRUE(full.arguments->empty());
    const json written = roundTrip(full);
    // An empty list is not the same as no list: the minimal rule had no arguments at all, while
    // this one has an explicit [] that must survive writing.
    EXPECT_EQ(written["arguments"], json::array());
    // Unknown keys do not fail the decode, and they are gone after writing.
    EXPECT_FALSE(written.contains("comment"));
    EXPECT_EQ(written["dll_overrides"]["dxgi"], "native,builtin");

    const auto dependency = decode<CompatibilityDependency>(R"({"id":"vcredist2022","required":null})");
    // Null falls back to the default, which is true, and the default is then written out.
    EXPECT_TRUE(dependency.required);
    EXPECT_EQ(json(dependency), json::parse(R"({"id":"vcredist2022","required":true})"));
    const auto pinned = decode<CompatibilityDependency>(R"({"id":"x","version":"14","required":false,"sha256":"ab"})");
    EXPECT_FALSE(pinned.required);
    roundTrip(pinned);

    auto scheme = decode<CompatibilityScheme>(R"({"executable_rules":[{"executable":"a.exe","role":"game"},
        {"executable":"b.exe","role":"helper","environment":{"X":"1","Y":"2"}}],"dependencies":[{"id":"x"}]})");
    roundTrip(scheme);
    // Rule order matters, environment order does not.
    auto swapped = scheme;
    // std::swap exchanges whole rules, so the content is the same and only the order differs.
    std::swap(swapped.executableRules[0], swapped.executableRules[1]);
    EXPECT_NE(swapped, scheme);
    EXPECT_EQ(decode<ExecutableRule>(R"({"executable":"b.exe","role":"helper","environment":{"Y":"2","X":"1"}})"),
              scheme.executableRules[1]);
}

TEST(CompatibilityScheme, MalformedInputFailsTheWholeDecode) {
    // Each literal is well-formed JSON. Names are matched exactly, so "DXVK" fails where "dxvk" is
    // accepted, and "native, builtin" fails because of its blank. An error deep inside is not
    // skipped: one good rule followed by one without an executable still rejects the whole scheme.
    const char* bad[] = {
        R"({"graphics_stack":"dx11"})",
        R"({"graphics_stack":"DXVK"})",
        R"({"metal_hud":"yes"})",
        R"({"executable_rules":[{"executable":"a.exe","role":"game"},{"role":"game"}]})",
        R"({"executable_rules":[{"executable":null,"role":"game"}]})",
        R"({"executable_rules":[{"executable":"a.exe","role":"game","arguments":[1]}]})",
        R"({"executable_rules":[{"executable":"a.exe","role":"game","environment":{"A":1}}]})",
        R"({"executable_rules":[{"executable":"a.exe","role":"game","dll_overrides":{"d3d11":"native, builtin"}}]})",
        R"({"executable_rules":"a.exe"})",
        R"({"dependencies":[{"version":"1"}]})",
        R"({"molten_vk":{"version":"1"}})",
        R"([])",
    };
    // EXPECT_THROW checks the type, so an exception of the JSON library that slips through
    // unconverted fails as well.
    for (const char* text : bad) EXPECT_THROW(decode<CompatibilityScheme>(text), DecodingError) << text;
}

TEST(CompatibilityUserOverride, UnsetFieldsStayUnsetAndAreNotWritten) {
    EXPECT_EQ(decode<CompatibilityUserOverride>("{}"), CompatibilityUserOverride::none);
    EXPECT_TRUE(decode<CompatibilityUserOverride>("{}").isEmpty());
    // Compared as text because a JSON null would print as "null"; an empty override must still be
    // an object.
    EXPECT_EQ(json(CompatibilityUserOverride::none).dump(), "{}");
    // Null means unset for each of these keys, so it cannot be used to express a choice.
    const auto allNull = decode<CompatibilityUserOverride>(R"({"graphics_api":null,"graphics_stack":null,
        "sync_mode":null,"runtime":null,"windows_version":null,"ray_tracing":null,"molten_vk":null,"metal_hud":null,
        "skip_media_decoding":null,"keyboard_input":null,"executable_rules":null,"dependencies":null})");
    EXPECT_TRUE(allNull.isEmpty());

    struct Case {
        const char* json;
    };
    // Each of these is a set choice: not empty, and written back exactly as read.
    const char* setValues[] = {
        R"({"executable_rules":[]})",
        R"({"metal_hud":false})",
        R"({"graphics_stack":"dxvk"})",
        R"({"sync_mode":"auto"})",
        R"({"dependencies":[{"id":"vcredist2022","required":true}]})",
        R"({"graphics_api":"d3d12","runtime":"winehq-upstream","windows_version":"win11","ray_tracing":"enabled",
            "molten_vk":{"source":"bundled"},"skip_media_decoding":true,"keyboard_input":"us-physical"})",
    };
    // Even a value equal to the scheme's default counts as a choice: {"sync_mode":"auto"} is not
    // empty and is written back.
    for (const char* text : setValues) {
        const auto value = decode<CompatibilityUserOverride>(text);
        EXPECT_FALSE(value.isEmpty()) << text;
        EXPECT_NE(value, CompatibilityUserOverride::none) << text;
        EXPECT_EQ(json(value), json::parse(text)) << text;
    }
    const auto stackOnly = decode<CompatibilityUserOverride>(R"({"graphics_stack":"dxvk"})");
    // A scheme would derive a runtime from its stack; an override must not, or choosing a stack
    // would silently pin the runtime too.
    EXPECT_FALSE(stackOnly.runtime.has_value());
    // Only the override's own fields stay unset. A dependency inside it still takes its own
    // defaults.
    EXPECT_TRUE(decode<CompatibilityUserOverride>(R"({"dependencies":[{"id":"x"}]})").dependencies->front().required);

    // Being optional does not relax the checks on a value that is present: unknown names and the
    // number 1 for a boolean are errors.
    EXPECT_THROW(decode<CompatibilityUserOverride>(R"({"graphics_stack":"metal"})"), DecodingError);
    EXPECT_THROW(decode<CompatibilityUserOverride>(R"({"metal_hud":1})"), DecodingError);
}
