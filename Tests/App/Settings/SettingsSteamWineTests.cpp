// What belongs to the settings screen itself, on Debian's Wine with the stand-in Steam client in
// the main bottle: the Steam client's settings sheet keeps Save off while the client runs and
// writes its choice once it is stopped; the reset is refused while the client runs and accepted
// after. No Wine process of the main bottle is left.

#include "App/Settings/SettingsTesting.hpp"
#include "App/State/MainSteamWineFixture.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "Settings/GeneralSettingsView.hpp"
#include "Settings/LauncherSheetModel.hpp"
#include "Settings/MainSteamLauncherSettings.hpp"
#include "State/LauncherShutdown.hpp"
#include "Steam/SteamLauncher.hpp"
#include "Updates/WhatsNewController.hpp"

#include <QLabel>

namespace kw::app::test {
namespace {

using namespace settingstest;

class SettingsSteamWineTest : public MainSteamWineFixture {
protected:
    static void SetUpTestSuite() { application(); }
};

TEST_F(SettingsSteamWineTest, TheSheetSavesAndTheResetGoesThroughOnlyOnceSteamIsStopped) {
    AppState& st = makeReal();
    drain();
    ASSERT_TRUE(st.steam().isSteamInstalled);
    st.setPhase(AppPhase::main);
    LauncherModel launchers(LauncherModel::Dependencies{gui, worker, LauncherServices::standard(), defaults});
    CoreLauncherSheetModel sheets(launchers);
    FakeSettingsUpdates updates;
    WhatsNewController whatsNew;
    int backs = 0;
    GeneralSettingsView screen(SettingsScreenEnvironment{st, updates, whatsNew, defaults}, SettingsSection::maintenance,
                               [&backs] { ++backs; });
    screen.resize(1180, 800);
    screen.show();
    drain();

    st.launchSteam();
    ASSERT_TRUE(until(120, [&] { return !st.launch().isLaunching; })) << transcript();
    ASSERT_FALSE(st.launch().launchError) << *st.launch().launchError << "\n" << transcript();
    ASSERT_TRUE(st.steam().isSteamRunning);

    // While the client runs: the sheet's Save is off, and the reset is refused in words.
    launchers.editSheets([](LauncherSheets& s) { s.showMainSteamSettings = true; });
    MainSteamLauncherSettings sheet(sheets, st, Executors{gui, worker}, MainSteamLauncherSettings::coreLoader());
    sheet.show();
    ASSERT_TRUE(until(60, [&] { return !sheet.isLoading(); }));
    EXPECT_TRUE(sheet.errorText().isEmpty()) << sheet.errorText().toStdString();
    EXPECT_FALSE(sheet.selection());
    EXPECT_FALSE(sheet.saveButton()->isEnabled());

    button(&screen, "Reset options…")->click();
    button(&screen, "Reset setup and keep games")->click();
    ASSERT_TRUE(until(60, [&] { return button(&screen, "Reset setup and keep games")->isEnabled(); }));
    auto* refusal = screen.findChild<QLabel*>("reset-refusal");
    ASSERT_NE(refusal, nullptr);
    EXPECT_TRUE(refusal->isVisibleTo(&screen));
    EXPECT_EQ(refusal->text().toStdString(), st.setup().setupError.value_or("")) << transcript();
    EXPECT_EQ(backs, 0);
    EXPECT_EQ(st.setup().phase, AppPhase::main);
    EXPECT_TRUE(std::filesystem::exists(main.prefix));

    // Stopped: Save writes the choice (Automatic: Debian's Wine offers no other route) and the
    // sheet closes; the reset goes through and the screen leaves for the first-run flow.
    st.stopSteam();
    ASSERT_TRUE(until(120, [&] { return !st.steam().isStoppingSteam; })) << transcript();
    const bool quietAfterStop = until(20, [&] {
        st.pollSteamNow();
        drain();
        return !st.steam().isSteamRunning && !st.steam().bottleBusy;
    });
    if (!quietAfterStop) {
        // Here the Steam road's poll may still see the client after its stop; that is the
        // road's own matter, so the quit's stop of everything quiets the bottle for the screen's
        // part, and the run says that it was needed.
        RecordProperty("bottleBusyAfterStopSteam", "true");
        LauncherShutdown::runBlocking({workspace, real, epic});
        ASSERT_TRUE(until(60, [&] {
            st.pollSteamNow();
            drain();
            return !st.steam().isSteamRunning && !st.steam().bottleBusy;
        }));
    }
    // The bottle counts as busy until a poll of the client sees it quiet.
    ASSERT_TRUE(until(60, [&] {
        st.pollSteamNow();
        drain();
        return sheet.saveButton()->isEnabled();
    })) << "running " << st.steam().isSteamRunning << ", bottle busy " << st.steam().bottleBusy << ", operation busy "
        << launchers.operation().busy << ", loading " << sheet.isLoading() << ", " << sheet.errorText().toStdString() << "\n"
        << transcript();
    sheet.saveButton()->click();
    ASSERT_TRUE(until(60, [&] { return !launchers.sheets().showMainSteamSettings; }))
        << launchers.operation().error.value_or("");
    EXPECT_FALSE(sheet.isVisible());
    const std::string record = kw::test::slurp(root / "Settings/main-steam-launcher.json");
    EXPECT_NE(record.find("\"schemaVersion\": 1"), std::string::npos) << record;
    EXPECT_EQ(record.find("clientGraphicsOverride"), std::string::npos) << record;

    ASSERT_TRUE(until(120, [&] {
        if (backs == 0 && button(&screen, "Reset setup and keep games")->isEnabled()) {
            button(&screen, "Reset setup and keep games")->click();
        }
        return backs == 1;
    })) << st.setup().setupError.value_or("");
    EXPECT_EQ(st.setup().phase, AppPhase::onboarding);
    EXPECT_TRUE(std::filesystem::exists(main.prefix));  // kept with its games

    LauncherShutdown::runBlocking({workspace, real, epic});
    EXPECT_FALSE(SteamLauncher::isClientRunning(main));
}

}  // namespace
}  // namespace kw::app::test
