/*
 * Feeds one library state a run of discovery results and checks which games, issues and owners
 * remain after each, then checks how an install is tied to the launcher that owns it. The first
 * test is one sequence: each apply builds on what the call before it left, so its steps cannot be
 * reordered or dropped. The second keeps no state and works only on ids and download flags.
 */
#include "Launchers/LauncherLibraryState.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

const std::string one = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE01";
const std::string two = "0B1C2D3E-4F50-4617-8899-AABBCCDDEE02";

LauncherGame game(const std::string& id, const std::string& name) { return {id, name, "g.exe"}; }

// The empty second member is the list of issues; a snapshot without issues counts as a complete
// read.
const LauncherGameDiscoverySnapshot complete(std::vector<LauncherGame> games) { return {std::move(games), {}}; }
const LauncherGameDiscoverySnapshot partial(std::vector<LauncherGame> games) {
    return {std::move(games), {"Could not read Steam's installed-game record (appmanifest_1.acf)."}};
}

TEST(LauncherLibraryStateTests, PartialScansNeverDropGames) {
    LauncherLibraryState state;
    EXPECT_TRUE(state.games().empty() && state.issues().empty() && state.observedOwners().empty());

    state.apply({{one, complete({game("A", "a"), game("B", "b")})}, {two, complete({})}}, {one, two});
    EXPECT_EQ(state.games().at(two).size(), 0u);
    EXPECT_EQ(state.observedOwners(), (std::set<std::string>{one, two}));

    // B and C were seen but the read reported an issue, so the missing A proves nothing: A stays,
    // B takes its new name in its old place and C goes to the end.
    state.apply({{one, partial({game("B", "b2"), game("C", "c")})}}, {one, two});
    EXPECT_EQ(state.games().at(one), (std::vector<LauncherGame>{game("A", "a"), game("B", "b2"), game("C", "c")}));
    EXPECT_EQ(state.issues().at(one).size(), 1u);
    EXPECT_EQ(state.games().at(two).size(), 0u); // no snapshot: unchanged

    // A complete read replaces the list, so A and B go, and the issue of the partial read is
    // cleared.
    state.apply({{one, complete({game("C", "c")})}}, {one, two});
    EXPECT_EQ(state.games().at(one), std::vector<LauncherGame>{game("C", "c")});
    EXPECT_FALSE(state.issues().count(one));

    // A launcher leaving the owners loses everything; a snapshot of a launcher not owned is ignored.
    state.apply({{one, partial({game("D", "d")})}}, {two});
    EXPECT_FALSE(state.games().count(one));
    EXPECT_FALSE(state.issues().count(one));
    EXPECT_EQ(state.observedOwners(), std::set<std::string>{two});

    // First read incomplete: discovery order, a later repeated id replaces the earlier in its place;
    // a complete read keeps repeats as they came.
    state.apply({{one, partial({game("X", "x1"), game("Y", "y"), game("X", "x2")})}}, {one, two});
    EXPECT_EQ(state.games().at(one), (std::vector<LauncherGame>{game("X", "x2"), game("Y", "y")}));
    state.apply({{one, complete({game("X", "x1"), game("X", "x2")})}}, {one, two});
    EXPECT_EQ(state.games().at(one).size(), 2u);

    // With no owners left, even a complete snapshot is ignored.
    state.apply({{one, complete({game("A", "a")})}}, {});
    EXPECT_TRUE(state.games().empty() && state.issues().empty() && state.observedOwners().empty());
}

TEST(LauncherLibraryStateTests, OwnedInstallIdentityAndCompletion) {
    LibraryInstallObservation epic;
    epic.sourceID = "epic:Fortnite";
    epic.installed = true;
    // The owner is given in lower case, and id() must still match the upper-case form in one.
    const LauncherOwnedInstallObservation owned{"0b1c2d3e-4f50-4617-8899-aabbccddee01", epic};
    EXPECT_EQ(owned.id(), "launcher:" + one + ":epic:Fortnite");
    EXPECT_EQ(LauncherOwnedInstallObservation::sourceID(one, "epic:Fortnite"), owned.id());

    using O = LauncherOwnedInstallObservation;
    EXPECT_FALSE(O::completedRequest(owned.id(), {}));
    EXPECT_TRUE(O::completedRequest(owned.id(), {owned}));
    LibraryInstallObservation downloading = epic;
    downloading.downloading = true;
    // Both observations have the same id, and one is still downloading, so the request is not
    // complete.
    EXPECT_FALSE(O::completedRequest(owned.id(), {{one, downloading}, owned}));
    EXPECT_TRUE(O::completedRequest("epic:Fortnite", {owned}));
    // A bare source id is accepted while a single launcher reports it; with two owners it is
    // ambiguous and counts as not complete.
    EXPECT_FALSE(O::completedRequest("epic:Fortnite", {owned, {two, epic}}));
}

} // namespace
} // namespace kw
