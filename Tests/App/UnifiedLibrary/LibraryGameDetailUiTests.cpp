/*
 * Drives the game detail pane through its public widgets and checks what it shows and whom it
 * calls. Most tests build offers, wrap them in a `UnifiedGame`, pass that to `setGame` and read
 * the picker, buttons and labels back; table-driven cases do this on one pane, so each case also
 * replaces what the one before it left. Clicks end either in the fixture's recording vectors,
 * through the callbacks given to the pane, or in the launcher model, whose sheets and selection
 * are then inspected. Work that the models queue runs only when a test calls `drain` or `settle`,
 * so a state can be held in between and observed.
 */
#include "App/UnifiedLibrary/LibraryGameDetailFixture.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "UnifiedLibrary/LibraryGameDetail.hpp"

#include <QAbstractItemModel>
#include <QComboBox>
#include <QLabel>

namespace kw::app::test {
namespace {

// Serves as the launcher ID for offers of several kinds, Battle.net and Epic included. Where a
// test also registers a launcher record under it, the pane can match an offer to that record and
// its games.
constexpr char gogID[] = "C0000000-0000-4000-8000-00000000000C";

class LibraryGameDetailTest : public LibraryPaneFixture {
protected:
    // Builds the pane on first use and returns the same one until `pane_` is reset. `*state` is
    // dereferenced here, so the application state must exist before the first call. The callbacks
    // only record what they receive: no game is installed and no folder opened by them.
    LibraryGameDetail& pane() {
        if (!pane_) {
            pane_ = std::make_unique<LibraryGameDetail>(
                library(), *state, launchers(), [this](const LibraryOffer& offer) { installs.push_back(offer.id); },
                [this](const CompatProfile& profile) { compatibility.push_back(profile.title); });
            pane_->setArtSources(artSources());
            pane_->setFiles(LibraryGameFiles{[this](const std::filesystem::path& path) { openedFiles.push_back(path); },
                                             [this](const std::filesystem::path& path) { revealed.push_back(path); }});
            pane_->resize(900, 700);
        }
        return *pane_;
    }
    QStringList pickerItems() {
        QStringList items;
        for (int i = 0; i < pane().sourcePicker()->count(); ++i) items << pane().sourcePicker()->itemText(i);
        return items;
    }
    std::vector<std::string> installs;
    std::vector<std::string> compatibility;
    std::vector<std::filesystem::path> openedFiles;
    std::vector<std::filesystem::path> revealed;
    // Declared last so that it is destroyed first: the pane's callbacks write into the vectors
    // above, and it was built on the models that belong to the base fixture.
    std::unique_ptr<LibraryGameDetail> pane_;
};

// Takes the offer by value, so the caller's copy stays as it was. The observation reuses the
// offer's own ID and title; the default location serves tests that don't look at it.
LibraryOffer withObservation(LibraryOffer offer, bool installed, const std::string& location = "/games/x") {
    offer.observation = observed(offer.id, offer.title, installed);
    offer.observation->location = location;
    return offer;
}

TEST_F(LibraryGameDetailTest, WhichOfferShows) {
    const LibraryOffer store = steamOffer(1, "Game");
    const LibraryOffer installedEpic = withObservation(epicOffer(epicA, "Game", "Game"), true);
    LibraryOffer ownedEpic = epicOffer(epicA, "Game", "Game");
    ownedEpic.owned = true;
    const LibraryOffer other = steamOffer(2, "Game");
    // An empty `sourceID` means that no source was chosen; an empty `shown` means that no offer is
    // expected.
    struct Case {
        const char* name;
        std::vector<LibraryOffer> offers;
        std::string sourceID;
        std::optional<std::string> shown;
    };
    // The order of preference is the chosen source, then an installed offer, then an owned one,
    // then the first. `store` stands first in the installed and owned cases, so position alone
    // can't give the expected result. In the last case `steam:1` is no longer offered, and the
    // installed Epic offer wins over `steam:2` although that one is listed first.
    const std::vector<Case> cases{
        {"no offers", {}, "", std::nullopt},
        {"the first installed", {store, installedEpic}, "", installedEpic.id},
        {"the first owned", {store, ownedEpic}, "", ownedEpic.id},
        {"the first", {store, other}, "", store.id},
        {"the chosen", {store, installedEpic}, store.id, store.id},
        {"a choice no longer offered", {other, installedEpic}, store.id, installedEpic.id},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shown = LibraryGameDetail::shownOffer(UnifiedGame{"game", "Game", c.offers}, c.sourceID);
        EXPECT_EQ(shown ? std::optional<std::string>(shown->id) : std::nullopt, c.shown);
    }
    // The pane itself is never shown here, so `isVisible` would be false whatever it holds.
    // `isVisibleTo` tells whether the content would appear if the pane did.
    pane().setGame(UnifiedGame{"game", "Game", {}});
    EXPECT_FALSE(pane().content()->isVisibleTo(&pane()));
}

TEST_F(LibraryGameDetailTest, ThePickerNamesEachSourceAndAChoiceLastsForTheGame) {
    LibraryOffer local = localOffer(gogID, "G1", LauncherKind::gog, "Game");
    local.owned = false;  // a launcher game counts as installed by its game id alone
    LibraryOffer owned = epicOffer(epicA, "Game", "Game");
    owned.owned = true;
    const UnifiedGame game{"game", "Game", {steamOffer(1, "Game"), local, owned}};
    pane().setGame(game);
    EXPECT_EQ(pickerItems(), (QStringList{QString::fromUtf8("Steam \u00b7 Store"), QString::fromUtf8("GOG GALAXY \u00b7 Installed"),
                                          QString::fromUtf8("Epic Games \u00b7 In your library")}));
    EXPECT_EQ(pane().sourcePicker()->accessibleName(), QStringLiteral("Source"));
    // With no choice made, the picker points at the shown offer: the installed GOG game at 1,
    // ahead of the store offer at 0 and the owned one at 2.
    EXPECT_EQ(pane().sourcePicker()->currentIndex(), 1);
    EXPECT_EQ(pane().primaryButton()->text(), QStringLiteral("Play"));

    // `setCurrentIndex` doesn't emit `activated`, which Qt keeps for a user's choice, so the
    // signal is emitted by hand after the index is in place.
    pane().sourcePicker()->setCurrentIndex(0);
    Q_EMIT pane().sourcePicker()->activated(0);
    EXPECT_EQ(pane().sourceID(), "steam:1");
    EXPECT_EQ(pane().primaryButton()->text(), QString::fromUtf8("Install\u2026"));
    EXPECT_EQ(pane().art()->offer().id, "steam:1");

    // Publishes and the same game again leave the picker's items alone and keep the choice.
    int removed = 0;
    // Connected after the first fill, so only later changes count. Rebuilding the items would
    // remove rows first and raise the counter.
    QObject::connect(pane().sourcePicker()->model(), &QAbstractItemModel::rowsRemoved, &pane(), [&] { ++removed; });
    launchers().editOperation([](LauncherOperation&) {});
    pane().setGame(game);
    EXPECT_EQ(removed, 0);
    EXPECT_EQ(pane().sourceID(), "steam:1");
    EXPECT_EQ(pane().sourcePicker()->currentIndex(), 0);

    // Another game forgets it.
    pane().setGame(UnifiedGame{"other", "Other", {steamOffer(3, "Other"), withObservation(steamOffer(4, "Other"), true)}});
    // The empty ID shows that the choice was dropped, not merely left unmatched. The index is 1
    // because `steam:4` is the installed offer of the two.
    EXPECT_EQ(pane().sourceID(), "");
    EXPECT_EQ(pane().sourcePicker()->currentIndex(), 1);
}

TEST_F(LibraryGameDetailTest, ThePrimaryActionAndTheLauncherNote) {
    LibraryOffer battle = localOffer(gogID, "G1", LauncherKind::battlenet, "Game");
    battle.opensInLauncher = true;
    LibraryOffer battleStore = battle;
    // Without a game ID the launcher offer no longer counts as installed, so the button turns to
    // installing while the launcher note stays.
    battleStore.gameID.reset();
    LibraryOffer plain = localOffer(gogID, "G1", LauncherKind::gog, "Game");
    struct Case {
        const char* name;
        LibraryOffer offer;
        QString primary;
        // None means that the pane has no note label at all, and `launcherNote` returns null.
        std::optional<QString> note;
    };
    const std::vector<Case> cases{
        {"installed, opens in its launcher", battle, "Open launcher", QStringLiteral("Play in Battle.net")},
        {"installed", plain, "Play", std::nullopt},
        {"not installed, opens in its launcher", battleStore, QString::fromUtf8("Install\u2026"),
         QStringLiteral("Play in Battle.net")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pane().setGame(UnifiedGame{c.offer.id, "Game", {c.offer}});
        EXPECT_EQ(pane().primaryButton()->text(), c.primary);
        EXPECT_EQ(pane().primaryButton()->accessibleName(), c.primary);
        QLabel* note = pane().launcherNote();
        EXPECT_EQ(note ? std::optional<QString>(note->text()) : std::nullopt, c.note);
    }
}

TEST_F(LibraryGameDetailTest, WhenThePrimaryActionIsEnabled) {
    const LibraryOffer installed = withObservation(steamOffer(570, "Dota"), true);
    const LibraryOffer store = steamOffer(10, "Portal");
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::optional<bool> playEnabled;  // none: not this case's point
        bool installEnabled;
    };
    // Playing and installing are blocked by different things. A busy launcher operation stops
    // both, a launcher being stopped or a launch under way stops only Play, and an install being
    // handed over stops a further install.
    const std::vector<Case> cases{
        {"idle", [] {}, true, true},
        {"a launcher operation runs",
         [this] { launchers().editOperation([](LauncherOperation& operation) { operation.busy = true; }); }, false, false},
        {"a launcher is being stopped",
         [this] { launchers().editOperation([](LauncherOperation& operation) { operation.stoppingIDs = {gogID}; }); }, false,
         true},
        {"a launch is under way", [this] { state->launchGame(570); }, false, true},
        {"an install is being handed over", [this] { library().install(steamOffer(11, "Other"), *state, launchers()); },
         std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The pane goes first because it was built on the two models. Fresh models keep a busy or
        // stopping operation from leaking into the next case; `state` is not reset here.
        pane_.reset();
        launchers_.reset();
        library_.reset();
        // Creates the pane and its models before `arrange` runs, so the change reaches a pane that
        // already exists.
        pane();
        c.arrange();
        pane().setGame(UnifiedGame{"dota", "Dota", {installed}});
        if (c.playEnabled) {
            EXPECT_EQ(pane().primaryButton()->isEnabled(), *c.playEnabled);
        }
        pane().setGame(UnifiedGame{"portal", "Portal", {store}});
        EXPECT_EQ(pane().primaryButton()->isEnabled(), c.installEnabled);
        // Queued work runs only after both checks; draining earlier could finish the launch or the
        // install hand-over that the case needs to be pending.
        drain();
    }
}

TEST_F(LibraryGameDetailTest, PlayStartsTheGameAndInstallHandsTheOfferToTheHost) {
    const LauncherEntry gog = launcherRecord(gogID, "My GOG", LauncherKind::gog);
    const LauncherGame witcher{"G1", "Witcher", "Games/witcher.exe"};
    haveLaunchers({gog}, {gog.id}, {{gog.id, {witcher}}});
    pane().setGame(UnifiedGame{"witcher", "Witcher", {localOffer(gogID, "G1", LauncherKind::gog, "Witcher")}});
    pane().primaryButton()->click();
    // Play reaches the launcher services with launcher ID and game ID joined by a slash.
    EXPECT_EQ(played, std::vector<std::string>{std::string(gogID) + "/G1"});

    pane().setGame(UnifiedGame{"portal", "Portal", {steamOffer(10, "Portal")}});
    pane().primaryButton()->click();
    EXPECT_EQ(installs, std::vector<std::string>{"steam:10"});
    EXPECT_TRUE(library().requests().requests.empty()) << "the host installs, not the pane";
}

TEST_F(LibraryGameDetailTest, TheSettingsEntryFitsTheOffer) {
    const LauncherEntry gog = launcherRecord(gogID, "My GOG", LauncherKind::gog);
    const LauncherGame witcher{"G1", "Witcher", "Games/witcher.exe"};
    haveLaunchers({gog}, {gog.id}, {{gog.id, {witcher}}});
    CompatProfile profile;
    profile.title = "Witcher profile";
    LibraryOffer profiled = localOffer(gogID, "G1", LauncherKind::gog, "Witcher");
    profiled.profile = profile;
    // The launcher's games hold only `G1`, so `G9` finds the launcher but no game in it.
    LibraryOffer missingGame = localOffer(gogID, "G9", LauncherKind::gog, "Witcher");
    LibraryOffer byExecutable = epicOffer(gogID, "Witcher", "Witcher");
    // This Epic offer is tied to the launcher's game by its executable: the observed
    // `Games/witcher.exe` equals the path in the `G1` record.
    byExecutable.observation = observed("epic:Witcher", "Witcher", true, false, "Games/witcher.exe");
    struct Case {
        const char* name;
        LibraryOffer offer;
        std::optional<QString> title;
    };
    // The entry goes from the most specific target to the least: profile, game, launcher. With no
    // launcher there is no button, and `settingsButton` returns null.
    const std::vector<Case> cases{
        {"a profile wins over the launcher", profiled, QStringLiteral("Compatibility settings")},
        {"the launcher's game", localOffer(gogID, "G1", LauncherKind::gog, "Witcher"), QStringLiteral("Game settings")},
        {"the launcher's game by executable", byExecutable, QStringLiteral("Game settings")},
        {"a game the launcher no longer has", missingGame, QStringLiteral("Launcher settings")},
        {"no launcher", steamOffer(10, "Witcher"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pane().setGame(UnifiedGame{c.offer.id, "Witcher", {c.offer}});
        QAbstractButton* button = pane().settingsButton();
        EXPECT_EQ(button ? std::optional<QString>(button->text()) : std::nullopt, c.title);
        if (button) {
            EXPECT_EQ(button->accessibleName(), button->text());
        }
    }

    pane().setGame(UnifiedGame{"a", "Witcher", {profiled}});
    pane().settingsButton()->click();
    EXPECT_EQ(compatibility, std::vector<std::string>{"Witcher profile"});
    pane().setGame(UnifiedGame{"b", "Witcher", {localOffer(gogID, "G1", LauncherKind::gog, "Witcher")}});
    pane().settingsButton()->click();
    ASSERT_TRUE(launchers().sheets().gameSettings.has_value());
    EXPECT_EQ(launchers().sheets().gameSettings->identity(), std::string(gogID) + ":G1");
    // Checked before the third click, so that the detail sheet found open afterwards must come
    // from that click.
    EXPECT_FALSE(launchers().sheets().showDetail);
    pane().setGame(UnifiedGame{"c", "Witcher", {missingGame}});
    pane().settingsButton()->click();
    EXPECT_TRUE(launchers().sheets().showDetail);
    EXPECT_EQ(launchers().library().selectedID, std::optional<std::string>(gogID));
}

// An observed install opens its location; a launcher game's location, once the launcher model
// tells it, is revealed; without either there is no button.
TEST_F(LibraryGameDetailTest, ShowGameFilesInBothForms) {
    const LauncherEntry gog = launcherRecord(gogID, "My GOG", LauncherKind::gog);
    const LauncherGame witcher{"G1", "Witcher", "Games/witcher.exe"};
    haveLaunchers({gog}, {gog.id}, {{gog.id, {witcher}}});

    pane().setGame(UnifiedGame{"dota", "Dota", {withObservation(steamOffer(570, "Dota"), true, "/library/dota")}});
    ASSERT_NE(pane().filesButton(), nullptr);
    EXPECT_EQ(pane().filesButton()->accessibleName(), QStringLiteral("Show game files"));
    pane().filesButton()->click();
    EXPECT_EQ(openedFiles, std::vector<std::filesystem::path>{"/library/dota"});

    // The fake now answers that there is no location. After `settle` a missing button therefore
    // means an answer of none, while further down, before `settle`, it means no answer yet.
    launcherServices->location.reset();
    pane().setGame(UnifiedGame{"witcher", "Witcher", {localOffer(gogID, "G1", LauncherKind::gog, "Witcher")}});
    settle();
    EXPECT_EQ(pane().filesButton(), nullptr);

    // Setting the location changes nothing by itself, since the earlier answer for `G1` still
    // holds. The new executable in the record makes the pane's question go out again, and the fake
    // returns this path as it stands, which is why `witcher.exe` is revealed although the record
    // now says `witcher2.exe`.
    launcherServices->location = "/bottle/drive_c/Games/witcher.exe";
    pane().setGame(UnifiedGame{"witcher2", "Witcher", {localOffer(gogID, "G1", LauncherKind::gog, "Witcher")}});
    // Another game with the same launcher game asks nothing new; a changed record does.
    haveLaunchers({gog}, {gog.id}, {{gog.id, {LauncherGame{"G1", "Witcher", "Games/witcher2.exe"}}}});
    EXPECT_EQ(pane().filesButton(), nullptr) << "shown only once the answer came";
    settle();
    ASSERT_NE(pane().filesButton(), nullptr);
    pane().filesButton()->click();
    EXPECT_EQ(revealed, std::vector<std::filesystem::path>{"/bottle/drive_c/Games/witcher.exe"});
    // Still the one entry from the Dota click: revealing a file doesn't also go through the open
    // callback.
    EXPECT_EQ(openedFiles.size(), 1u);
}

TEST_F(LibraryGameDetailTest, TheEpicCataloguesDeveloperAndDescription) {
    struct Case {
        const char* name;
        std::optional<std::string> developer;
        std::optional<std::string> description;
        std::optional<QString> developerShown;
        std::optional<QString> descriptionShown;
    };
    // The two fields treat empty text differently. An empty developer still gets a label, with
    // empty text, while an empty description gets none; a missing value gives no label for either.
    const std::vector<Case> cases{
        {"both", "<b>Studio</b>", "A long <i>story</i>.", QStringLiteral("<b>Studio</b>"), QStringLiteral("A long <i>story</i>.")},
        {"empty developer, empty description", "", "", QString(), std::nullopt},
        {"neither", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryOffer offer = epicOffer(epicA, "Fern", "Fern");
        offer.epic->developer = c.developer;
        offer.epic->description = c.description;
        // The game ID is the same in every case, so the labels must follow the offer's content and
        // not just a change of game.
        pane().setGame(UnifiedGame{"fern", "Fern", {offer}});
        const QLabel* developer = pane().developerLabel();
        const QLabel* description = pane().descriptionLabel();
        EXPECT_EQ(developer ? std::optional<QString>(developer->text()) : std::nullopt, c.developerShown);
        EXPECT_EQ(description ? std::optional<QString>(description->text()) : std::nullopt, c.descriptionShown);
        // `text()returns the source string even for rich text, so comparing texts can't tell
        // whether the tags are rendered. The format check makes sure that `<b>` appears literally.
        for (const QLabel* label : {developer, description}) {
            if (label) {
                EXPECT_EQ(label->textFormat(), Qt::PlainText);
            }
        }
    }
}

}  // namespace
}  // namespace kw::app::test
