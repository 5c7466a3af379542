/*
 * Builds a real ApplicationShell on fake services, once with the preview argument and once
 * without, and checks that the update commands it exposes are backed by the core update
 * controller. The test first reads the controller's status and the two answers the menu and banner
 * depend on. It then changes the automatic engine switch in the core and follows that outwards, to
 * one `changed` signal and to a stored value in the UserDefaults object the shell was given.
 */
#include "App/State/FakeServices.hpp"

#include "Shell/ApplicationShell.hpp"
#include "Updates/AppUpdateController.hpp"

#include <QApplication>

namespace kw::app::test {
namespace {

class AppUpdateWiringUiTests : public ::testing::Test {
protected:
    // Qt keeps referring to argc and argv for the application's whole life, hence the statics. A
    // process may hold only one application object, so an existing one is reused.
    AppUpdateWiringUiTests() {
        static int argc = 1;
        static char name[] = "kestrelwick";
        static char* argv[] = {name, nullptr};
        if (QCoreApplication::instance() == nullptr) new QApplication(argc, argv);
    }
    AppState::Services services() {
        return {std::make_shared<FakeLaunchServices>(), std::make_shared<FakeSetupServices>(),
                std::make_shared<FakeGraphicsServices>(), std::make_shared<FakeEpicServices>(),
                std::make_shared<FakeHostServices>(), std::make_shared<FakeWorkspaceServices>(),
                std::make_shared<UserDefaults>("update-wiring-tests", prefs.path()), nullptr};
    }
    kw::test::TempSupportRoot root{"update-wiring"};
    kw::test::TempDir prefs{"update-wiring-prefs"};
};

// The menu and the banner ask the core controller, which knows the preview and the program's own
// update settings, and keeps the automatic engine switch in the application's preferences.
TEST_F(AppUpdateWiringUiTests, TheShellsCommandsComeFromTheCoreController) {
    for (bool preview : {true, false}) {
        SCOPED_TRACE(preview ? "preview" : "normal");
        const auto shellServices = services();
        ApplicationShell shell(preview ? std::vector<std::string>{"kestrelwick", "--motion-lab"}
                                       : std::vector<std::string>{"kestrelwick"},
                               shellServices);
        auto* updates = dynamic_cast<AppUpdateController*>(&shell.updateCommands());
        ASSERT_NE(updates, nullptr);
        // Compared with `preview`, so the preview status must appear with the flag and must be
        // absent without it.
        EXPECT_EQ(updates->controller().appUpdateStatusDetail() == kw::UpdateController::motionLabStatus, preview);
        EXPECT_FALSE(updates->canCheckForAppUpdates());
        EXPECT_FALSE(updates->appInstallDeferred());
        int changes = 0;
        QObject::connect(updates, &AppUpdateCommands::changed, [&] { ++changes; });
        updates->controller().setAutomaticEngineUpdates(false);
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(shellServices.defaults->booleanValue(kw::UpdateController::automaticEngineUpdatesKey), false);
        // Both rounds use the same preferences folder, so the value written here must not carry
        // over into the second one.
        shellServices.defaults->remove(kw::UpdateController::automaticEngineUpdatesKey.name);
    }
}

}  // namespace
}  // namespace kw::app::test
