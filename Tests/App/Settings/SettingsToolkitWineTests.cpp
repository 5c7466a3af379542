/*
 * Drives the settings page by its accessible names, from choosing a disk image to deleting the
 * imported component. Real images are built on disk and real graphics services do the import,
 * while the update controller is faked and the file chooser is replaced by a direct answer. Each
 * drain() lets posted work finish before the page, the state and the folder are checked.
 */
#include "App/Settings/SettingsTesting.hpp"
#include "App/State/FakeServices.hpp"
#include "GraphicsComponents/GPTKImporter.hpp"
#include "Services/GraphicsServices.hpp"
#include "Settings/GeneralSettingsView.hpp"
#include "Support/ToolkitImage.hpp"
#include "Updates/WhatsNewController.hpp"

#include <QCheckBox>

namespace kw::app {
namespace {

using namespace settingstest;

// The Apple graphics page over the real importer: a toolkit disk image chosen through the page
// is imported into the temporary support folder, and removed again after the alert.
class SettingsToolkitTest : public test::AppStateFixture {
protected:
    static void SetUpTestSuite() { test::application(); }
    kw::test::TempDir work{"settings-toolkit-image"};
};

TEST_F(SettingsToolkitTest, AnImageImportedThroughThePageIsRemovedAfterTheAlert) {
    kw::test::writeToolkitLibrary(work / "inner/Evaluation environment/redist/lib", "3.0b2");
    // The toolkit image sits inside a second image, so the import has to open both to reach the
    // libraries.
    kw::test::makeDiskImage(work / "inner", work / "outer/Evaluation environment for Windows games.dmg");
    kw::test::makeDiskImage(work / "outer", work / "Game_Porting_Toolkit_3.0.dmg");
    AppState& st = make(nullptr, nullptr, std::make_shared<CoreGraphicsServices>());
    drain();
    FakeSettingsUpdates updates;
    WhatsNewController whatsNew;
    SettingsScreenEnvironment environment{st, updates, whatsNew, defaults};
    // Answers before returning, so no file dialog opens.
    environment.chooseFile = [this](const FileRequest&, QWidget*, const FileAnswer& answer) {
        answer(work.path() / "Game_Porting_Toolkit_3.0.dmg");
    };
    GeneralSettingsView view(environment, SettingsSection::appleGraphics, [] {});
    view.resize(1180, 800);
    view.show();
    drain();

    qobject_cast<QCheckBox*>(shown(&view, "I downloaded it from Apple and accepted Apple's licence"))->click();
    button(&view, "Choose GPTK DMG…")->click();
    // Looked up before drain(), while the import is still under way.
    EXPECT_NE(shown(&view, "Importing…"), nullptr);
    drain();
    ASSERT_TRUE(st.toolkit().gptkImport) << st.toolkit().gptkImportError.value_or("");
    // The version comes from the contents: 3.0b2, though the chosen file is named 3.0.
    EXPECT_NE(shown(&view, "Imported component 3.0b2"), nullptr);
    EXPECT_NE(shown(&view, "Game_Porting_Toolkit_3.0.dmg"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(root / "GPTK/3.0b2/lib"));

    // Cancel keeps it; Remove deletes it.
    button(&view, "Remove")->click();
    alertButton(openAlert(&view), "Cancel")->click();
    drain();
    EXPECT_TRUE(std::filesystem::exists(root / "GPTK/3.0b2/lib"));
    button(&view, "Remove")->click();
    // Searched among the alert's own buttons, since the page has a "Remove" too.
    alertButton(openAlert(&view), "Remove")->click();
    drain();
    EXPECT_FALSE(st.toolkit().gptkImport);
    EXPECT_FALSE(GPTKImporter::currentImport());
    EXPECT_FALSE(std::filesystem::exists(root / "GPTK/3.0b2"));
    EXPECT_NE(shown(&view, "Set up in three steps"), nullptr);
}

}  // namespace
}  // namespace kw::app
