/*
 * Pins down the order in which graphics stacks are tried for each graphics API, with and without
 * the imported toolkit. The candidates tests fix the plain ladder and the one led by a preferred
 * stack, sanitized is checked for dropping stacks and repeats, and next is checked one step at a
 * time. The last test ties them together over each API and toolkit setting: a ladder must survive
 * sanitized unchanged, and repeated next calls must rebuild it from its front.
 */
#include "Probe/GraphicsStackLadder.hpp"

#include <gtest/gtest.h>

#include <algorithm>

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
    // Shared by the rows where the API does not narrow the choice. For dxgi, vulkan, openGL and an
    // absent API the toolkit flag changes nothing; only direct3D10, 11 and 12 gain d3dMetalUser at
    // the front.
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
    // The first occurrence of a stack sets its place, so wineD3D stays ahead of dxvk although the
    // plain ladders have them the other way round. Only d3dMetalUser depends on the flag here: it
    // is dropped now and sits between the two in the next check.
    EXPECT_EQ(GraphicsStackLadder::sanitized(input, false), (std::vector<S>{S::wineD3D, S::dxvk}));
    EXPECT_EQ(GraphicsStackLadder::sanitized(input, true), (std::vector<S>{S::wineD3D, S::d3dMetalUser, S::dxvk}));
    EXPECT_TRUE(GraphicsStackLadder::sanitized({}, true).empty());
}

TEST(GraphicsStackLadder, PreferredStackComesFirstUnlessNeverUsable) {
    struct Row {
        S preferred;
        std::optional<API> api;
        bool gptkImported;
        std::vector<S> ladder;
    };
    // A preferred stack need not be on the API's plain ladder: dxmt is put before dxvk and wineD3D
    // for direct3D9. moltenVK, softwareCEF, dxvkMacOS and, without the toolkit, d3dMetalUser are
    // ignored as preferences, which leaves the plain ladder as it was.
    const Row rows[] = {
        {S::moltenVK, API::direct3D11, false, {S::dxmt, S::dxvk, S::wineD3D}},
        {S::wineD3D, API::direct3D9, false, {S::wineD3D, S::dxvk}},
        {S::d3dMetalUser, API::direct3D12, false, {S::vkd3d}},
        {S::d3dMetalUser, API::direct3D12, true, {S::d3dMetalUser, S::vkd3d}},
        {S::vkd3d, API::direct3D12, true, {S::vkd3d, S::d3dMetalUser}},
        {S::dxmt, API::direct3D9, false, {S::dxmt, S::dxvk, S::wineD3D}},
        {S::softwareCEF, std::nullopt, true, {S::dxmt, S::dxvk, S::wineD3D}},
        {S::dxvkMacOS, API::vulkan, false, {S::dxmt, S::dxvk, S::wineD3D}},
        {S::dxvk, std::nullopt, false, {S::dxvk, S::dxmt, S::wineD3D}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(toString(row.preferred) + " " + (row.api ? toString(*row.api) : "none"));
        EXPECT_EQ(GraphicsStackLadder::candidates(row.preferred, row.api, row.gptkImported), row.ladder);
    }
}

// next takes no preferred stack, so dxmt under direct3D9 has no successor even though candidates
// can put it first there. A stack missing from the ladder and the last stack on it both give
// nullopt, which ends the walk.
TEST(GraphicsStackLadder, NextWalksThePlainLadder) {
    struct Row {
        S after;
        std::optional<API> api;
        bool gptkImported;
        std::optional<S> next;
    };
    const Row rows[] = {
        {S::dxmt, API::direct3D11, true, S::dxvk},
        {S::d3dMetalUser, API::direct3D11, true, S::dxmt},
        {S::wineD3D, API::direct3D11, true, std::nullopt},
        {S::wineD3D, API::direct3D11, false, std::nullopt},
        {S::d3dMetalUser, API::direct3D11, false, std::nullopt},
        {S::dxmt, API::direct3D9, false, std::nullopt},
        {S::dxmt, API::direct3D9, true, std::nullopt},
        {S::dxvk, API::direct3D8, false, S::wineD3D},
        {S::vkd3d, API::direct3D12, true, std::nullopt},
        {S::moltenVK, API::vulkan, true, std::nullopt},
        {S::dxmt, std::nullopt, false, S::dxvk},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(toString(row.after) + " " + (row.api ? toString(*row.api) : "none") +
                     (row.gptkImported ? " toolkit" : ""));
        EXPECT_EQ(GraphicsStackLadder::next(row.after, row.api, row.gptkImported), row.next);
    }
}

TEST(GraphicsStackLadder, EveryLadderIsUsableAndWalkable) {
    std::vector<std::optional<API>> keys{std::nullopt};
    for (const auto api : allCases<API>()) keys.push_back(api);
    for (const auto& api : keys)
        for (const bool gptkImported : {false, true}) {
            SCOPED_TRACE((api ? toString(*api) : "none") + (gptkImported ? " toolkit" : ""));
            const auto ladder = GraphicsStackLadder::candidates(api, gptkImported);
            // Fatal, because front() below would be undefined on an empty ladder.
            ASSERT_FALSE(ladder.empty());
            EXPECT_EQ(GraphicsStackLadder::sanitized(ladder, gptkImported), ladder); // no repeats, nothing excluded
            for (const auto stack : {S::softwareCEF, S::dxvkMacOS, S::moltenVK})
                EXPECT_EQ(std::count(ladder.begin(), ladder.end(), stack), 0);
            EXPECT_TRUE(gptkImported || std::count(ladder.begin(), ladder.end(), S::d3dMetalUser) == 0);
            std::vector<S> walked{ladder.front()};
            while (const auto next = GraphicsStackLadder::next(walked.back(), api, gptkImported)) {
                walked.push_back(*next);
                // Bounds the loop: if next ever led back to an earlier stack, the walk would
                // otherwise never end.
                ASSERT_LE(walked.size(), ladder.size());
            }
            EXPECT_EQ(walked, ladder);
            // A preferred stack on the ladder moves to the front; the rest keep their order.
            for (const auto preferred : ladder) {
                auto expected = ladder;
                std::erase(expected, preferred);
                expected.insert(expected.begin(), preferred);
                EXPECT_EQ(GraphicsStackLadder::candidates(preferred, api, gptkImported), expected);
            }
        }
}

} // namespace
} // namespace kw
