// The settings screen's Help & feedback page: the feedback pane itself, sending to a local HTTPS
// server through the screen's environment.

#include "App/Settings/SettingsTesting.hpp"
#include "App/State/FakeServices.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/TextField.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Settings/GeneralSettingsView.hpp"
#include "Support/HttpsServer.hpp"
#include "Updates/FeedbackSettingsView.hpp"
#include "Updates/WhatsNewController.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QPlainTextEdit>

#include <memory>

namespace kw::app {
namespace {

using namespace settingstest;

// Drives the feedback page of a real settings screen against a local HTTPS server. The fixture's
// open() builds the app state, puts a client aimed at that server into the screen's environment
// and shows the screen at the feedback section. The test then fills in the pane, clicks send and
// compares what the server received with what the pane reports. Listing this struct as the first
// base makes application() run before AppStateFixture and the fixture's members are constructed.
struct SettingsFeedbackApplicationFirst {
    SettingsFeedbackApplicationFirst() { test::application(); }
};

class SettingsFeedbackTest : private SettingsFeedbackApplicationFirst, public test::AppStateFixture {
protected:
    std::unique_ptr<GeneralSettingsView> open() {
        AppState& st = make();
        drain();
        SettingsScreenEnvironment environment{st, updates, whatsNew, defaults};
        // The ull suffix matters: 8 << 30 is 2^33 = 8589934592, too large for a 32-bit int.
        FeedbackSettingsView::Facts facts{"2.0.0-duro.29", "2000072", {"Debian GNU/Linux 12 (bookworm)", std::nullopt, 8ull << 30},
                                          "Bundled compatibility engine"};
        // The facts are captured by value because the lambda is stored in the environment and can
        // run after open() has returned.
        environment.feedback =
            FeedbackSettingsView::Environment{FeedbackClient{server.url("/contact"), server.transport()}, [facts] { return facts; }};
        auto view = std::make_unique<GeneralSettingsView>(environment, SettingsSection::feedback, [] {});
        view->resize(1180, 800);
        view->show();
        drain();
        return view;
    }

    // These members outlive the view, which is a local of the test body and so is destroyed before
    // the fixture.
    kw::test::HttpsServer server;
    FakeSettingsUpdates updates;
    WhatsNewController whatsNew;
};

TEST_F(SettingsFeedbackTest, ThePageIsThePaneAloneAndSendsThroughTheScreensClient) {
    server.serve("/contact", "thanks");
    auto view = open();
    auto* pane = qobject_cast<FeedbackSettingsView*>(view->page());
    ASSERT_NE(pane, nullptr);
    // Its own heading only: no page title of the screen above it.
    int headings = 0;
    // The search starts at the page's parent, so a title placed beside the page is counted too,
    // while hidden labels are not.
    for (QLabel* label : view->page()->parentWidget()->findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Help & feedback") && label->isVisibleTo(view.get())) ++headings;
    }
    EXPECT_EQ(headings, 1);

    pane->emailField()->setText("player@example.com");
    pane->messageEditor()->setPlainText("The settings screen sends this.");
    ASSERT_TRUE(pane->sendButton()->isEnabled());
    pane->sendButton()->click();
    drain();
    // Asserted, not just expected, because received()[0] is read next.
    ASSERT_EQ(server.received().size(), 1u);
    // Spaces arrive as %20, not as +, and the full stop stays as it is.
    EXPECT_NE(server.received()[0].body.find("message=The%20settings%20screen%20sends%20this."), std::string::npos)
        << server.received()[0].body;
    EXPECT_EQ(pane->phase(), FeedbackSettingsView::Phase::sent);
    EXPECT_EQ(pane->statusLabel()->text(), QStringLiteral("Feedback sent. Thank you."));

    // Another section and back: a fresh pane, and nothing is sent again.
    view->selectSection(SettingsSection::about);
    view->selectSection(SettingsSection::feedback);
    drain();
    auto* again = qobject_cast<FeedbackSettingsView*>(view->page());
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->phase(), FeedbackSettingsView::Phase::idle);
    // The server's list still holds the first request, so a second send would make this 2.
    EXPECT_EQ(server.received().size(), 1u);
}

}  // namespace
}  // namespace kw::app
