// Failures a person meets end in a sentence where they are, and leave the rest usable: a setup
// whose download fails says so in one sentence that ends and names what to check, without the
// download's story under it; a launcher's installation whose engine cannot fetch its components
// says what to check and offers the retry, never the network stack's words; one unreadable
// launcher record does not silence adding a launcher.

#include "E2E/Support/Road.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace kw::e2e {
namespace {

namespace fs = std::filesystem;

class FailureE2ETests : public Road {};

TEST_F(FailureE2ETests, ASetupDownloadThatFailsEndsInItsSentence) {
    start();
    ASSERT_TRUE(press(QStringLiteral("Get started"), 120s));
    ASSERT_TRUE(press(QStringLiteral("Continue")));
    {
        // The server answers, but has no installer: the download fails.
        LocalServer server(address());
        ASSERT_TRUE(press(QStringLiteral("Install")));
        ASSERT_TRUE(shows(QStringLiteral("Setup hit a snag"), 300s));
    }
    const auto nodes = ui().showing();
    const auto card = std::find_if(nodes.begin(), nodes.end(),
                                   [](const auto& node) {
                                       return node.role == QStringLiteral("label") &&
                                              node.name == QStringLiteral("Setup hit a snag");
                                   });
    ASSERT_NE(card, nodes.end());
    // The card's sentence is the text after its title.
    const auto sentence = std::find_if(card + 1, nodes.end(), [](const auto& node) {
        return node.role == QStringLiteral("label") && !node.name.isEmpty();
    });
    ASSERT_NE(sentence, nodes.end()) << report("setup failure");
    const std::string text = sentence->name.toStdString();
    EXPECT_TRUE(!text.empty() && text.back() == '.') << "the sentence does not end: \"" << text << "\"";
    EXPECT_NE(sentence->name.indexOf(QStringLiteral("network"), 0, Qt::CaseInsensitive), -1)
        << "the sentence names nothing to check: \"" << text << "\"";
    EXPECT_FALSE(ui().findPrefix(QString::fromUtf8("Downloading Steam\u2026")))
        << "the download's story still shows under the error " << report("setup failure");
    EXPECT_TRUE(ui().find(QStringLiteral("Retry install"))) << report("setup failure");
}

TEST_F(FailureE2ETests, ALauncherInstallationWhoseComponentsCannotBeFetchedEndsInItsSentence) {
    const fs::path installer = desktop().home() / "Downloads" / "LanternSetup.exe";
    fs::create_directories(installer.parent_path());
    fs::copy_file(windowsFixture("lantern.exe"), installer);
    start();
    ASSERT_TRUE(walkFirstRun());
    ASSERT_TRUE(shows(QStringLiteral("Steam library"), 120s));
    // Nothing listens where the components come from (no server at the road's address): every
    // fetch is refused.
    ASSERT_TRUE(addCustomLauncher(QStringLiteral("Lantern")));
    ASSERT_TRUE(press(QString::fromUtf8("Choose installer\u2026")));
    ASSERT_TRUE(choose(installer));
    ASSERT_TRUE(shows(QStringLiteral("Retry installation"), 300s));
    EXPECT_TRUE(shows(QString::fromUtf8(
        "A component the launcher\u2019s engine needs could not be downloaded, so check your network connection and "
        "choose Retry installation; what the installation already did is kept.")));
    for (const auto& node : ui().showing()) {
        for (const char* words : {"resolve", "connect to", "Connection refused", "curl"})
            EXPECT_EQ(node.name.indexOf(QString::fromUtf8(words), 0, Qt::CaseInsensitive), -1)
                << "the network stack's words show: \"" << node.name.toStdString() << "\"";
    }
    desktop().screenshot(fs::path(KW_TEST_BINARY_DIR) / "screenshots" / "e2e" / "launcher-component-failure.png");
    // The rest of the library stays usable.
    EXPECT_TRUE(ui().waitForEnabled(QStringLiteral("Add launcher"), 30s, QStringLiteral("push button")))
        << report("after the failure");
}

TEST_F(FailureE2ETests, AnUnreadableLauncherRecordLeavesAddingALauncherUsable) {
    start();
    ASSERT_TRUE(walkFirstRun());
    ASSERT_TRUE(shows(QStringLiteral("Steam library"), 120s));
    const fs::path records = desktop().supportRoot() / "Launchers";
    fs::create_directories(records);
    std::ofstream(records / "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0.json") << "{ not a record";
    ASSERT_TRUE(press(QStringLiteral("Add launcher"), 30s, QStringLiteral("push button")));
    ASSERT_TRUE(chooseInAddPopover(1));  // "Rockstar Games Launcher"
    // Either the launcher's sheet opens, or a sentence says why not; never nothing.
    const auto answer = firstOf({QStringLiteral("Manage launcher"), QStringLiteral("Download & install")}, 30s);
    EXPECT_TRUE(answer) << "choosing Rockstar did nothing that shows";
}

}  // namespace
}  // namespace kw::e2e
