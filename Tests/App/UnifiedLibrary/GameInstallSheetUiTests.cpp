/*
 * Checks GameInstallSheet, the dialog that asks before an install, through its button texts, its
 * location lines, its keys and the sheets it opens afterwards. The tests build their sheets
 * through one fixture helper, whose callbacks write the confirmed offer ids and the number of
 * free-space reads back into the fixture. An action is followed by settle() when its effect
 * arrives later. Checks placed before settle() therefore pin down what must already be true at
 * once, such as the sheet being hidden before the launcher is chosen.
 */
#include "App/UnifiedLibrary/LibraryGameDetailFixture.hpp"

#include "Foundation/ByteCountText.hpp"
#include "UnifiedLibrary/GameInstallSheet.hpp"

#include <QTest>

namespace kw::app::test {
namespace {

class GameInstallSheetTest : public LibraryPaneFixture {
protected:
    // A sheet over the fixture's models, recording what it confirms.
    std::unique_ptr<GameInstallSheet> sheet(const LibraryOffer& offer, bool environment = true) {
        // The callbacks capture this fixture, so a sheet must not outlive the test that made it;
        // the tests hold each one in a local unique_ptr.
        auto made = std::make_unique<GameInstallSheet>(offer, [this](const LibraryOffer& chosen) {
            confirmed.push_back(chosen.id);
        });
        // Without an environment the sheet has no worker for the free-space question, so the
        // reader set below is expected not to run at all.
        if (environment) made->setEnvironment(*state, launchers());
        made->setArtSources(artSources());
        made->setFreeSpaceReader([this] {
            ++freeSpaceReads;
            return freeBytes;
        });
        return made;
    }
    std::vector<std::string> confirmed;
    // Handed out when the reader runs, so a test sets it before showing the sheet; an empty value
    // stands for free space that could not be read.
    std::optional<uint64_t> freeBytes;
    int freeSpaceReads = 0;
};

TEST_F(GameInstallSheetTest, TheConfirmingButtonNamesTheLauncherThatTakesTheInstall) {
    const std::string epicID = epicA;
    LibraryOffer steamWithMore = steamOffer(10, "Portal");
    // The Epic record and launcher id are added to a Steam offer to show that its Steam kind wins:
    // the button still reads "Continue in Steam".
    steamWithMore.epic = catalogue("Portal", "Portal");
    steamWithMore.launcherID = epicID;
    LibraryOffer epicWithoutLauncher = epicOffer(epicID, "Fern", "Fern");
    // With the record kept but the launcher id gone there is no launcher to continue in, so the
    // title changes from "Continue in" to "Set up".
    epicWithoutLauncher.launcherID.reset();
    epicWithoutLauncher.id = "epic:Fern";
    LibraryOffer launcherGame = localOffer(epicID, "G1", LauncherKind::gog, "Witcher");
    LibraryOffer gogWithEpicRecord = epicOffer(epicID, "Odd", "Odd");
    // Kind and record disagree here, and the record decides: the expected title names Epic Games,
    // although the kind says GOG.
    gogWithEpicRecord.kind = LauncherKind::gog;
    LibraryOffer epicWithSteamID = epicOffer(epicID, "Both", "Both");
    epicWithSteamID.steamID = 20;
    struct Case {
        const char* name;
        LibraryOffer offer;
        const char* title;
    };
    const std::vector<Case> cases{
        {"Steam, whatever else it carries", steamWithMore, "Continue in Steam"},
        {"Epic with record and launcher", epicOffer(epicID, "Fern", "Fern"), "Continue in Epic Games"},
        {"Epic record without launcher", epicWithoutLauncher, "Set up Epic Games"},
        {"launcher game without record", launcherGame, "Set up GOG GALAXY"},
        {"a confirmable offer of another kind", gogWithEpicRecord, "Continue in Epic Games"},
        {"a Steam id on a non-Steam kind", epicWithSteamID, "Continue in Epic Games"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = sheet(c.offer);
        EXPECT_EQ(shown->confirmButton()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(shown->confirmButton()->accessibleName(), QString::fromUtf8(c.title));
        EXPECT_EQ(shown->cancelButton()->text(), QStringLiteral("Cancel"));
    }
}

TEST_F(GameInstallSheetTest, TheLocationShowsFreeSpaceOnlyOnceItIsKnown) {
    const int64_t bytes = 123'456'789'012;
    struct Case {
        const char* name;
        std::optional<uint64_t> free;
        bool environment;
        QStringList lines;
    };
    // Built with the formatter from Foundation, so the expectation follows any change in how byte
    // counts are written.
    const QString available = QString::fromStdString(formattedByteCount(bytes)) + QStringLiteral(" available");
    const std::vector<Case> cases{
        {"known", static_cast<uint64_t>(bytes), true,
         {"Location", "GOG GALAXY environment", available, "Choose the final folder in GOG GALAXY."}},
        {"unreadable", std::nullopt, true, {"Location", "GOG GALAXY environment", "Choose the final folder in GOG GALAXY."}},
        {"no worker to ask", static_cast<uint64_t>(bytes), false,
         {"Location", "GOG GALAXY environment", "Choose the final folder in GOG GALAXY."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        freeBytes = c.free;
        freeSpaceReads = 0;
        auto shown = sheet(localOffer(epicA, "G1", LauncherKind::gog, "Witcher"), c.environment);
        shown->show();
        // Until the worker answers, three lines.
        EXPECT_EQ(shown->locationLines().size(), 3);
        // Only the "known" case gains a line here, going from three to four; the other two must
        // stay at three after the worker has had its turn.
        settle();
        EXPECT_EQ(shown->locationLines(), c.lines);
        // Read once per presentation, never again while it stays open.
        shown->hide();
        shown->show();
        settle();
        // The count covers both shows, so hiding and showing the same sheet again must not cause a
        // second read.
        EXPECT_EQ(freeSpaceReads, c.environment ? 1 : 0);
    }
}

TEST_F(GameInstallSheetTest, TitlesShowAsPlainText) {
    LibraryOffer offer = steamOffer(10, "<b>Bold</b> & <img src=/dev/zero>");
    auto shown = sheet(offer);
    shown->show();
    settle();
    // The title is compared character for character, so neither the tags nor the ampersand may be
    // interpreted or dropped.
    EXPECT_TRUE(shownTexts(*shown).contains(QString::fromStdString(offer.title)));
    // QLabel's default format guesses rich text from tags, so every label has to be set to plain
    // text explicitly.
    for (const QLabel* label : shown->findChildren<QLabel*>()) EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST_F(GameInstallSheetTest, ReturnConfirmsAndEscapeCancels) {
    auto shown = sheet(steamOffer(10, "Portal"));
    shown->show();
    settle();
    QTest::keyClick(shown.get(), Qt::Key_Return);
    EXPECT_EQ(confirmed, std::vector<std::string>{"steam:10"});
    // Confirming leaves the closing to the host.
    EXPECT_TRUE(shown->isVisible());

    // Removes the first sheet's confirmation, so that the empty check at the end speaks for Escape
    // alone.
    confirmed.clear();
    auto other = sheet(steamOffer(11, "Half"));
    other->show();
    settle();
    QTest::keyClick(other.get(), Qt::Key_Escape);
    EXPECT_FALSE(other->isVisible());
    EXPECT_EQ(other->result(), QDialog::Rejected);
    EXPECT_TRUE(confirmed.empty());
}

// "Set up …" closes the sheet, then chooses the launcher and opens its "Manage launcher" sheet once
// the choice landed on a launcher of that kind without an error.
TEST_F(GameInstallSheetTest, SetUpClosesFirstThenOpensTheLauncherItChose) {
    const LauncherEntry steam = launcherRecord("S0000000-0000-4000-8000-000000000001", "Steam", LauncherKind::steam);
    const LauncherEntry gog = launcherRecord("G0000000-0000-4000-8000-000000000002", "My GOG", LauncherKind::gog);
    struct Case {
        const char* name;
        bool installed;
        bool fails;
        bool opens;
    };
    for (const Case c : {Case{"installed environment", true, false, true}, Case{"not installed", false, false, true},
                         Case{"the choice fails", true, true, false}}) {
        SCOPED_TRACE(c.name);
        launchers_.reset();
        haveLaunchers({steam, gog}, c.installed ? std::set<std::string>{steam.id, gog.id} : std::set<std::string>{steam.id});
        // Steam starts out selected, which lets the last checks tell a successful choice (GOG
        // selected) from a failed one (still Steam).
        launchers().open(steam);
        // Clears the flag, so that a true value later can only come from the set-up path.
        launchers().editSheets([](LauncherSheets& sheets) { sheets.showDetail = false; });
        if (c.fails) launcherServices->failures["selectOrAdd"] = "The launcher library is in use.";
        else launcherServices->failures.clear();

        auto shown = sheet(localOffer(gog.id, "G1", LauncherKind::gog, "Witcher"));
        shown->show();
        settle();
        QTest::keyClick(shown.get(), Qt::Key_Return);
        EXPECT_FALSE(shown->isVisible());
        // Checked before settle(): the sheet is already hidden, but the choice must still be
        // waiting to run.
        EXPECT_EQ(launcherServices->count("selectOrAdd"), 0) << "chosen only after the sheet has gone";
        settle();
        // Setting up is not confirming an install, so the confirm callback must stay silent even
        // though Return pressed the same button.
        EXPECT_TRUE(confirmed.empty());
        EXPECT_EQ(launcherServices->count("selectOrAdd"), 1);
        EXPECT_EQ(launchers().sheets().showDetail, c.opens);
        EXPECT_EQ(launchers().library().selectedID, c.fails ? steam.id : gog.id);
        if (c.fails) {
            EXPECT_TRUE(launchers().operation().error.has_value()) << "the reported failure stays";
        }
        // The recorded calls would otherwise carry over and break the next case's check for zero
        // "selectOrAdd" calls.
        launcherServices->calls.clear();
    }
}

}  // namespace
}  // namespace kw::app::test
