#include "Probe/GraphicsStackLadder.hpp"

#include <algorithm>

namespace kw::GraphicsStackLadder {

namespace {

using API = GraphicsAPIFingerprint::API;

std::vector<GraphicsStack> ladder(std::optional<API> api) {
    static const std::vector<GraphicsStack> general{GraphicsStack::dxmt, GraphicsStack::dxvk, GraphicsStack::wineD3D};
    if (!api) return general;
    switch (*api) {
    case API::direct3D8:
    case API::direct3D9: return {GraphicsStack::dxvk, GraphicsStack::wineD3D};
    case API::direct3D10:
    case API::direct3D11:
        return {GraphicsStack::d3dMetalUser, GraphicsStack::dxmt, GraphicsStack::dxvk, GraphicsStack::wineD3D};
    case API::direct3D12: return {GraphicsStack::d3dMetalUser, GraphicsStack::vkd3d};
    case API::dxgi:
    case API::vulkan:
    case API::openGL: return general;
    }
    return general;
}

} // namespace

std::vector<GraphicsStack> candidates(std::optional<GraphicsAPIFingerprint::API> api, bool gptkImported) {
    return sanitized(ladder(api), gptkImported);
}

std::vector<GraphicsStack> candidates(GraphicsStack preferred, std::optional<GraphicsAPIFingerprint::API> api,
                                      bool gptkImported) {
    std::vector<GraphicsStack> stacks{preferred};
    const auto ladder = candidates(api, gptkImported);
    stacks.insert(stacks.end(), ladder.begin(), ladder.end());
    return sanitized(stacks, gptkImported);
}

std::optional<GraphicsStack> next(GraphicsStack after, std::optional<GraphicsAPIFingerprint::API> api,
                                  bool gptkImported) {
    const auto ladder = candidates(api, gptkImported);
    const auto found = std::find(ladder.begin(), ladder.end(), after);
    if (found == ladder.end() || found + 1 == ladder.end()) return std::nullopt;
    return *(found + 1);
}

std::vector<GraphicsStack> sanitized(const std::vector<GraphicsStack>& stacks, bool gptkImported) {
    std::vector<GraphicsStack> kept;
    for (auto stack : stacks) {
        if (stack == GraphicsStack::softwareCEF || stack == GraphicsStack::dxvkMacOS ||
            stack == GraphicsStack::moltenVK)
            continue;
        if (stack == GraphicsStack::d3dMetalUser && !gptkImported) continue;
        if (std::find(kept.begin(), kept.end(), stack) != kept.end()) continue;
        kept.push_back(stack);
    }
    return kept;
}

} // namespace kw::GraphicsStackLadder
