#include "Probe/GraphicsStackLadder.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

using API = GraphicsAPIFingerprint::API;
using S = GraphicsStack;

TEST(GraphicsStackLadder, CandidatesPerAPIAndImport) {
    struct Case {
        std::optional<API> api;
        std::vector<S> withoutToolkit;
        std::vector<S> withToolkit;
    };
    const std::vector<S> general{S::dxmt, S::dxvk, S::wineD3D};
    const std::vector<Case> cases{
        {API::direct3D8, {S::dxvk, S::wineD3D}, {S::dxvk, S::wineD3D}},
        {API::direct3D9, {S::dxvk, S::wineD3D}, {S::dxvk, S::wineD3D}},
        {API::direct3D10, general, {S::d3dMetalUser, S::dxmt, S::dxvk, S::wineD3D}},
        {API::direct3D11, general, {S::d3dMetalUser, S::dxmt, S::dxvk, S::wineD3D}},
        {API::direct3D12, {S::vkd3d}, {S::d3dMetalUser, S::vkd3d}},
        {API::dxgi, general, general},
        {API::vulkan, general, general},
        {API::openGL, general, general},
        {std::nullopt, general, general},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.api ? toString(*c.api) : "none");
        EXPECT_EQ(GraphicsStackLadder::candidates(c.api, false), c.withoutToolkit);
        EXPECT_EQ(GraphicsStackLadder::candidates(c.api, true), c.withToolkit);
    }
}

TEST(GraphicsStackLadder, SanitizedDropsUnservableStacksAndRepeats) {
    const std::vector<S> input{S::moltenVK, S::wineD3D, S::d3dMetalUser, S::softwareCEF, S::dxvkMacOS,
                               S::dxvk,     S::wineD3D, S::d3dMetalUser};
    EXPECT_EQ(GraphicsStackLadder::sanitized(input, false), (std::vector<S>{S::wineD3D, S::dxvk}));
    EXPECT_EQ(GraphicsStackLadder::sanitized(input, true), (std::vector<S>{S::wineD3D, S::d3dMetalUser, S::dxvk}));
    EXPECT_TRUE(GraphicsStackLadder::sanitized({}, true).empty());
}

} // namespace
} // namespace kw
