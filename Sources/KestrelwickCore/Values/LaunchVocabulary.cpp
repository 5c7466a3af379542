/*
 * Holds the rules that tie graphics stacks to graphics APIs and Wine runtimes, the lists of
 * choices derived from them, and the JSON forms of the vocabulary. For the stacks named here, each
 * default API and default runtime is a pair that the matching supports() overload accepts, so a
 * change to one side has to be checked against the other. Ids are turned into values by tryParse
 * or asId and back into text by toString.
 */
#include "Values/LaunchVocabulary.hpp"

#include "Values/CompatibilityResolverError.hpp"
#include "Foundation/JSONCoding.hpp"

namespace kw {

RuntimePreference defaultRuntimePreference(GraphicsStack stack) {
    switch (stack) {
    case GraphicsStack::softwareCEF:
    case GraphicsStack::dxvkMacOS:
        return RuntimePreference::upstreamWineHQ;
    // Also catches a stack added later, which would silently get the managed runtime.
    default:
        return RuntimePreference::managed;
    }
}

GraphicsAPI defaultGraphicsAPIPreference(GraphicsStack stack) {
    switch (stack) {
    case GraphicsStack::softwareCEF:
        return GraphicsAPI::automatic;
    case GraphicsStack::d3dMetalUser:
    case GraphicsStack::vkd3d:
        return GraphicsAPI::direct3D12;
    case GraphicsStack::moltenVK:
        return GraphicsAPI::vulkan;
    // Covers dxmt, dxvkMacOS, dxvk and wineD3D, all of which support Direct3D 11 below. A new
    // stack without it needs its own branch.
    default:
        return GraphicsAPI::direct3D11;
    }
}

const std::vector<GraphicsStack>& gameSelectableGraphicsStacks() {
    // Built once, on the first call, in the order of allCases; the returned reference stays valid
    // until static objects are destroyed at exit.
    static const std::vector<GraphicsStack> stacks = [] {
        std::vector<GraphicsStack> out;
        for (auto stack : allCases<GraphicsStack>())
            if (stack != GraphicsStack::softwareCEF && stack != GraphicsStack::dxvkMacOS) out.push_back(stack);
        return out;
    }();
    return stacks;
}

bool supports(GraphicsStack stack, GraphicsAPI api) {
    // Answered before the stack is looked at, so even softwareCEF accepts automatic, which is also
    // its default; its false below concerns concrete APIs only.
    if (api == GraphicsAPI::automatic) return true;
    switch (stack) {
    case GraphicsStack::softwareCEF:
        return false;
    case GraphicsStack::dxmt:
    case GraphicsStack::dxvkMacOS:
        return api == GraphicsAPI::direct3D10 || api == GraphicsAPI::direct3D11;
    case GraphicsStack::d3dMetalUser:
        return api == GraphicsAPI::direct3D11 || api == GraphicsAPI::direct3D12;
    case GraphicsStack::dxvk:
        return api == GraphicsAPI::direct3D9 || api == GraphicsAPI::direct3D10 || api == GraphicsAPI::direct3D11;
    case GraphicsStack::vkd3d:
        return api == GraphicsAPI::direct3D12;
    case GraphicsStack::wineD3D:
        return api == GraphicsAPI::direct3D9 || api == GraphicsAPI::direct3D10 ||
               api == GraphicsAPI::direct3D11 || api == GraphicsAPI::openGL;
    case GraphicsStack::moltenVK:
        return api == GraphicsAPI::vulkan;
    }
    // Reached only by a stack without a branch above, which then supports nothing but automatic.
    return false;
}

bool supports(GraphicsStack stack, RuntimePreference runtime) {
    switch (stack) {
    case GraphicsStack::softwareCEF:
    case GraphicsStack::dxvkMacOS:
        // Even automatic is refused here: these two stacks need upstreamWineHQ named outright.
        return runtime == RuntimePreference::upstreamWineHQ;
    case GraphicsStack::d3dMetalUser:
        return runtime == RuntimePreference::automatic || runtime == RuntimePreference::upstreamWineHQ ||
               runtime == RuntimePreference::managed;
    default:
        // The remaining stacks take any runtime except userInstalledGPTK, and d3dMetalUser above
        // does not list that one either.
        return runtime != RuntimePreference::userInstalledGPTK;
    }
}

GraphicsStack graphicsStackFromLegacyBackend(const std::string& backend) {
    if (auto stack = tryParse<GraphicsStack>(backend)) return *stack;
    // An unknown id raises an error carrying the text unchanged; no fallback stack is chosen.
    throw CompatibilityResolverError::unknownGraphicsBackend(backend);
}

bool isEligibleForPublicRuntimePicker(RuntimePreference runtime) {
    return runtime == RuntimePreference::automatic || runtime == RuntimePreference::upstreamWineHQ;
}

// Filtered through the predicate above, so the list and the eligibility test cannot disagree.
const std::vector<RuntimePreference>& publicRuntimePickerCases() {
    static const std::vector<RuntimePreference> cases = [] {
        std::vector<RuntimePreference> out;
        for (auto runtime : allCases<RuntimePreference>())
            if (isEligibleForPublicRuntimePicker(runtime)) out.push_back(runtime);
        return out;
    }();
    return cases;
}

// The token is the id text itself, so changing that text changes the token too.
const std::string& wineVersionToken(WindowsVersion version) { return toString(version); }

// ---- JSON ------------------------------------------------------------------------------

KW_VOCABULARY_JSON_BODY(GraphicsAPI)
KW_VOCABULARY_JSON_BODY(GraphicsStack)
KW_VOCABULARY_JSON_BODY(SyncMode)
KW_VOCABULARY_JSON_BODY(WindowsVersion)
KW_VOCABULARY_JSON_BODY(RuntimePreference)
KW_VOCABULARY_JSON_BODY(RayTracingMode)
KW_VOCABULARY_JSON_BODY(LaunchRole)
KW_VOCABULARY_JSON_BODY(GameLaunchStrategy)
KW_VOCABULARY_JSON_BODY(PrelaunchReadiness)
KW_VOCABULARY_JSON_BODY(DLLOverrideMode)
KW_VOCABULARY_JSON_BODY(KeyboardInputMode)
KW_VOCABULARY_JSON_BODY(MoltenVKSelection::Source)

void to_json(nlohmann::json& json, const MoltenVKSelection& value) {
    // Starts from a fresh object, so keys already in `json` do not survive.
    json = nlohmann::json::object();
    json["source"] = toString(value.source);
    // Without a version the key is left out; null is not written.
    if (value.version) json["version"] = *value.version;
}

void from_json(const nlohmann::json& json, MoltenVKSelection& value) {
    using namespace jsoncoding;
    expectObject(json, "molten_vk");
    // Filled aside and moved into `value` last, so an exception on the way leaves the caller's
    // value as it was.
    MoltenVKSelection out;
    out.source = asId<MoltenVKSelection::Source>(requiredValue(json, "source"), "source");
    if (const auto* version = optionalValue(json, "version")) out.version = asString(*version, "version");
    value = std::move(out);
}

} // namespace kw
