/*
 * Builds library inputs by hand, passes them to unifiedGames and compares the resulting list with
 * what is expected. A table of cases covers which offers each source yields, with offerLines
 * flattening the games to text so that one comparison checks ids, flags and order together. The
 * remaining tests look at how titles are grouped and sorted. Inputs are made afresh in each case
 * or test; the one thing shared is ICU's default locale, which the last test changes and puts
 * back.
 */
#include "App/UnifiedLibraryModel/UnifiedLibraryFixture.hpp"

#include "UnifiedLibraryModel/LibraryOffer.hpp"

#include <gtest/gtest.h>

#include <unicode/locid.h>

namespace kw::app::test {
namespace {

constexpr const char* legacyEpicID = legacyEpicLauncherID;
constexpr char battle[] = "C0000000-0000-4000-8000-00000000000C";
constexpr char gameX[] = "D0000000-0000-4000-8000-00000000000D";

// The display name is the first four characters of the id, "C000" for the Battle.net one; the
// expected offers never mention it.
LauncherEntry environment(const std::string& id, LauncherKind kind) { return LauncherEntry(id, id.substr(0, 4), kind); }

// The offers of the whole list, in list order, as "id kind owned installed [gameID]".
std::vector<std::string> offerLines(const std::vector<UnifiedGame>& games) {
    std::vector<std::string> lines;
    for (const auto& game : games) {
        for (const auto& offer : game.offers) {
            // A flag is written only when it is set, so an expected "steam:10 steam installed"
            // also demands that the offer is not owned and has no game id.
            lines.push_back(offer.id + " " + toString(offer.kind) + (offer.owned ? " owned" : "") +
                            (offer.installed() ? " installed" : "") + (offer.gameID ? " game=" + *offer.gameID : ""));
        }
    }
    return lines;
}

// The launcher id goes both into the observation and beside it, so the two agree. The observation
// is a copy of the caller's, changed before it is moved.
LauncherOwnedInstallObservation ownedBy(const std::string& launcherID, LibraryInstallObservation observation) {
    observation.launcherID = launcherID;
    return LauncherOwnedInstallObservation{launcherID, std::move(observation)};
}

// Each source's rules, one input each, with the offers the list holds.
TEST(UnifiedGameList, OffersFollowTheirSourcesRules) {
    // arrange fills inputs that start out empty, and offers must match in full and in order, so an
    // extra offer fails a case just as a missing one does.
    struct Case {
        const char* name;
        std::function<void(LibraryInputs&)> arrange;
        std::vector<std::string> offers;
    };
    const auto twoEpic = [](LibraryInputs& in) {
        in.installedEntries = {environment(epicA, LauncherKind::epic), environment(epicB, LauncherKind::epic)};
    };
    const std::vector<Case> cases{
        {"nothing at all", [](LibraryInputs&) {}, {}},
        {"a profile seen by the scan gives one offer carrying the install",
         [](LibraryInputs& in) {
             // The profile and the observation meet on app id 10 and become one offer. Being seen
             // on disk makes it installed but not owned.
             in.curatedGames = {profileNamed(10, "Portal")};
             in.observations = {observed("steam:10", "Portal")};
         },
         {"steam:10 steam installed"}},
        {"the same app seen twice, and an app id of letters",
         [](LibraryInputs& in) {
             // Equal ids collapse into one offer, while "steam:abc" is kept although its app id is
             // not a number.
             in.observations = {observed("steam:20", "Hades"), observed("steam:20", "Hades"),
                                observed("steam:abc", "Odd")};
         },
         {"steam:20 steam installed", "steam:abc steam installed"}},
        {"an owned game installed in the only Epic environment: one offer, owned",
         [](LibraryInputs& in) {
             // With a single Epic environment the account's game takes that environment's id, the
             // same id the observed install has, so the two merge and the offer is both owned and
             // installed.
             in.installedEntries = {environment(epicA, LauncherKind::epic)};
             in.isEpicConnected = true;
             in.epicNativeGames = {EpicNativeGame{"Fir", "Fir"}};
             in.epicMetadata = {catalogue("Fir", "Fir")};
             in.ownedObservations = {ownedBy(epicA, observed("epic:Fir", "Fir"))};
         },
         {std::string("launcher:") + epicA + ":epic:Fir epic owned installed"}},
        {"owned, installed only in a second environment, with a legacy primary",
         [](LibraryInputs& in) {
             // The account's game goes to the legacy environment and the install stays with epicA.
             // The ids differ, so ownership and installation end up on two offers of one game, the
             // installed one first.
             LauncherEntry legacy = environment(legacyEpicID, LauncherKind::epic);
             legacy.legacyEnvironment = LegacyLauncherEnvironment::epic;
             in.installedEntries = {legacy, environment(epicA, LauncherKind::epic)};
             in.isEpicConnected = true;
             in.epicNativeGames = {EpicNativeGame{"Fir", "Fir"}};
             in.epicMetadata = {catalogue("Fir", "Fir")};
             in.ownedObservations = {ownedBy(epicA, observed("epic:Fir", "Fir"))};
         },
         {std::string("launcher:") + epicA + ":epic:Fir epic installed",
          std::string("launcher:") + legacyEpicID + ":epic:Fir epic owned"}},
        {"two environments, none legacy: every account game again under epic:",
         [twoEpic](LibraryInputs& in) {
             // With two environments and no legacy one, the account's game is given to neither and
             // keeps the bare id epic:Fir. That third offer alone is owned; the two installs are
             // not.
             twoEpic(in);
             in.isEpicConnected = true;
             in.epicNativeGames = {EpicNativeGame{"Fir", "Fir"}};
             in.epicMetadata = {catalogue("Fir", "Fir")};
             in.ownedObservations = {ownedBy(epicA, observed("epic:Fir", "Fir")),
                                     ownedBy(epicB, observed("epic:Fir", "Fir"))};
         },
         {std::string("launcher:") + epicA + ":epic:Fir epic installed",
          std::string("launcher:") + epicB + ":epic:Fir epic installed", "epic:Fir epic owned"}},
        {"Epic not connected: no account games, nothing owned",
         [](LibraryInputs& in) {
             // isEpicConnected keeps its default here. The account's lists are filled and still
             // ignored: Oak yields no offer, and Fir appears only because its install was
             // observed.
             in.installedEntries = {environment(epicA, LauncherKind::epic)};
             in.epicNativeGames = {EpicNativeGame{"Fir", "Fir"}};
             in.epicMetadata = {catalogue("Fir", "Fir"), catalogue("Oak", "Oak")};
             in.ownedObservations = {ownedBy(epicA, observed("epic:Fir", "Fir"))};
         },
         {std::string("launcher:") + epicA + ":epic:Fir epic installed"}},
        {"an owned game installed nowhere",
         [](LibraryInputs& in) {
             // Ownership is enough for an offer: Oak has no observation, yet it gets the id it
             // would have if installed in the only environment.
             in.installedEntries = {environment(epicA, LauncherKind::epic)};
             in.isEpicConnected = true;
             in.epicNativeGames = {EpicNativeGame{"Oak", "Oak"}};
             in.epicMetadata = {catalogue("Oak", "Oak")};
         },
         {std::string("launcher:") + epicA + ":epic:Oak epic owned"}},
        {"a game added by hand with an Epic install's executable is that install's game",
         [](LibraryInputs& in) {
             in.installedEntries = {environment(epicA, LauncherKind::epic)};
             // The titles differ, "Fir by hand" against "Fir", so the match rests on the
             // executable path. The result is one offer with the install's id and the added game's
             // id, and no separate local: offer.
             in.installedGames[epicA] = {LauncherGame{gameX, "Fir by hand", "Games/Fir/Fir.exe"}};
             in.ownedObservations = {
                 ownedBy(epicA, observed("epic:Fir", "Fir", false, true, std::string("Games/Fir/Fir.exe")))};
         },
         {std::string("launcher:") + epicA + ":epic:Fir epic installed game=" + gameX}},
        {"a Battle.net game is a launcher game, owned and installed; an uninstalled record adds nothing",
         [](LibraryInputs& in) {
             // The offer id is made of local:, the launcher's id and the game's id. Ghost is filed
             // under epicB, which is not among the installed entries, and must leave no trace in
             // the list.
             in.installedEntries = {environment(battle, LauncherKind::battlenet)};
             LauncherGame game{gameX, "Overwatch", "Overwatch/Overwatch.exe", true};
             in.installedGames[battle] = {game};
             in.installedGames[epicB] = {LauncherGame{"E", "Ghost", "g.exe"}};
         },
         {std::string("local:") + battle + ":" + gameX + " battlenet owned installed game=" + gameX}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryInputs inputs;
        c.arrange(inputs);
        EXPECT_EQ(offerLines(unifiedGames(inputs)), c.offers);
    }
}

// Titles meet under their folded key; the group keeps the first offer's title and the offers'
// order; the list sorts as a file browser would, ties by key.
TEST(UnifiedGameList, GroupsByFoldedTitleAndSortsLikeFileNames) {
    LibraryInputs inputs;
    // The two spellings of the café title differ in case, spacing, trade mark signs and in how the
    // accent is encoded (one code point or a combining mark). All of it folds to "cafe racer".
    inputs.curatedGames = {profileNamed(1, "Game 10"), profileNamed(2, "game 2"), profileNamed(3, "Caf\u00e9\u2122  Racer")};
    inputs.observations = {observed("steam:4", "CAFE\u0301 racer\u00ae"), observed("steam:5", "alpha")};
    const auto games = unifiedGames(inputs);
    std::vector<std::string> titles;
    for (const auto& game : games) titles.push_back(game.title + " (" + std::to_string(game.offers.size()) + ")");
    // Digits compare as numbers, so 2 comes before 10, and case does not matter, so "game 2" comes
    // before "Game 10".
    EXPECT_EQ(titles, (std::vector<std::string>{"alpha (1)", "Caf\u00e9\u2122  Racer (2)", "game 2 (1)", "Game 10 (1)"}));
    // The profile's offer precedes the observed one, which is why the group shows the profile's
    // spelling of the title.
    EXPECT_EQ(games[1].offers[0].id, "steam:3");
    EXPECT_EQ(games[1].offers[1].id, "steam:4");
    EXPECT_EQ(games[1].id, GameLibrarySnapshot::titleKey("cafe racer"));
}

// A library of plain ASCII titles sorts without the collator, one with any other title through it:
// the same titles come out in the same order either way, ties included.
TEST(UnifiedGameList, PlainTitlesSortAsTheCollatorSortsThem) {
    // Chosen for near ties: numbers with a leading zero, a dash against a space, differences of
    // case alone, and titles that begin with a digit or a sign. Titles that differ only in case
    // share a group, so the list is shorter than these fourteen titles.
    const std::vector<std::string> plain = {"Game 10", "game 2", "Game 02", "Half-Life 2", "Half Life", "HALF-LIFE 2",
                                            "alpha", "Alpha", "x-com", "X COM", "2064", "$ales", "_under", "[bracket]"};
    LibraryInputs inputs;
    int64_t appID = 1;
    for (const auto& title : plain) inputs.observations.push_back(observed("steam:" + std::to_string(appID++), title));
    std::vector<std::string> alone;
    // The key is compared along with the title, so a tie broken differently shows up.
    for (const auto& game : unifiedGames(inputs)) alone.push_back(game.id + " " + game.title);
    // One title outside ASCII sends the whole list through the collator. The loop above used ids 1
    // to 14, so this one is steam:15.
    inputs.observations.push_back(observed("steam:" + std::to_string(appID), "\u00C9clair"));
    std::vector<std::string> throughCollator;
    // The added title is left out again, so that both lists hold the same games.
    for (const auto& game : unifiedGames(inputs))
        if (game.title != "\u00C9clair") throughCollator.push_back(game.id + " " + game.title);
    // This compares the two ways of sorting with each other and fixes no particular order.
    EXPECT_EQ(alone, throughCollator);
}

// The order is the same whatever the machine's locale: the C locale (ICU's en_US_POSIX) would put
// every capital first, a Swedish one "ä" after "z".
TEST(UnifiedGameList, SortsTheSameUnderEveryLocale) {
    LibraryInputs inputs;
    inputs.curatedGames = {profileNamed(1, "The Witcher 3"), profileNamed(2, "alpha centauri"),
                           profileNamed(3, "Ära"), profileNamed(4, "Zeta")};
    // Kept as a copy, because the default is about to be replaced.
    const icu::Locale before = icu::Locale::getDefault();
    for (const char* locale : {"en_US_POSIX", "en_US", "sv_SE", "de_DE", "ja_JP"}) {
        SCOPED_TRACE(locale);
        // ICU calls do nothing when they are handed a failed status, so each call starts from a
        // fresh one.
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale::setDefault(icu::Locale(locale), status);
        std::vector<std::string> titles;
        for (const auto& game : unifiedGames(inputs)) titles.push_back(game.title);
        // An expectation that fails does not leave the loop, so the remaining locales are tried
        // and the old default is still restored.
        EXPECT_EQ(titles, (std::vector<std::string>{"alpha centauri", "Ära", "The Witcher 3", "Zeta"}));
    }
    UErrorCode status = U_ZERO_ERROR;
    // The default locale belongs to the whole process; without this, later tests would run under
    // ja_JP.
    icu::Locale::setDefault(before, status);
}

}  // namespace
}  // namespace kw::app::test
