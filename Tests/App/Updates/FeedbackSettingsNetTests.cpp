// The feedback pane sending to a local HTTPS server: a report accepted, one refused with 500, a
// transfer that fails, and text typed while the answer is on its way.

#include "App/AppTesting.hpp"
#include "App/State/FakeServices.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/TextField.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Support/HttpsServer.hpp"
#include "Updates/FeedbackSettingsView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <memory>

namespace kw::app {
namespace {

// Bases are constructed in the order they are listed, so naming this one first makes the Qt
// application exist before AppStateFixture and any widget.
struct FeedbackNetApplicationFirst {
    FeedbackNetApplicationFirst() { test::application(); }
};

class FeedbackSendTest : private FeedbackNetApplicationFirst, public test::AppStateFixture {
protected:
    // Returns a pane whose form is already filled in, with diagnostics on, so that a test only has
    // to press send. The client is real and posts to the local server; the transport passed in
    // decides whether that connection can succeed. Passing nullopt for version or build exercises
    // the fallback words in the report.
    FeedbackSettingsView& pane(DownloadTransport transport, std::optional<std::string> version = "2.0.0-duro.29",
                               std::optional<std::string> build = "2000072") {
        AppState& appState = make();
        drain();
        // The memory is in bytes: 8 << 30 is 8589934592, which the summary shows as 8 GB. The
        // absent second host value comes out as "Unknown" on the model line.
        FeedbackSettingsView::Facts facts{version, build, {"Debian GNU/Linux 12 (bookworm)", std::nullopt, 8ull << 30},
                                          "Bundled compatibility engine"};
        view = std::make_unique<FeedbackSettingsView>(
            appState, FeedbackSettingsView::Environment{FeedbackClient{server.url("/contact"), std::move(transport)},
                                                        [facts] { return facts; }});
        drain();
        view->categoryButton(FeedbackSubmission::Category::gameCompatibility)->click();
        view->gameField()->setText("Hades");
        view->emailField()->setText("player@example.com");
        view->messageEditor()->setPlainText("Stutters after the intro.");
        view->diagnosticsSwitch()->setChecked(true);
        return *view;
    }

    // Members are destroyed in reverse order, so the view goes before the server its client points
    // at.
    kw::test::HttpsServer server;
    std::unique_ptr<FeedbackSettingsView> view;
};

TEST_F(FeedbackSendTest, AnAcceptedReportEmptiesTheMessageAndKeepsTheRest) {
    server.serve("/contact", "<html>thanks</html>");
    FeedbackSettingsView& v = pane(server.transport());
    // Read before sending, because an accepted report switches diagnostics off again.
    const QString summary = v.summaryLabel()->text();
    v.sendButton()->click();
    drain();
    EXPECT_EQ(v.phase(), FeedbackSettingsView::Phase::sent);
    ASSERT_EQ(server.received().size(), 1u);
    const std::string body = server.received()[0].body;
    EXPECT_NE(body.find("category=game-compatibility"), std::string::npos) << body;
    // The trailing & pins the end of the value, so a longer version that merely starts with this
    // one would not match.
    EXPECT_NE(body.find("app-version=2.0.0-duro.29&"), std::string::npos) << body;
    EXPECT_NE(body.find("app-build=2000072&"), std::string::npos) << body;
    EXPECT_NE(body.find("game=Hades&"), std::string::npos) << body;
    // Exactly the summary shown is what is sent.
    EXPECT_NE(body.find("diagnostics=Halvorn:%202.0.0-duro.29%20(2000072)%0AmacOS:%20Debian%20GNU/Linux%2012%20"
                        "(bookworm)%0AMac%20model:%20Unknown%0AMemory:%208%20GB%0AEngine:%20Bundled%20compatibility%20"
                        "engine&"),
              std::string::npos)
        << body;
    // Five lines (program, system, model, memory, engine) are parted by four line breaks.
    EXPECT_EQ(summary.count('\n'), 4);
    // Only the message and the consent to diagnostics are reset; category, game and address stay
    // for a further report.
    EXPECT_TRUE(v.messageEditor()->toPlainText().isEmpty());
    EXPECT_FALSE(v.diagnosticsSwitch()->isChecked());
    EXPECT_EQ(v.category(), FeedbackSubmission::Category::gameCompatibility);
    EXPECT_EQ(v.gameField()->text(), QStringLiteral("Hades"));
    EXPECT_EQ(v.emailField()->text(), QStringLiteral("player@example.com"));
    EXPECT_TRUE(v.statusLabel()->isVisibleTo(&v));
    EXPECT_EQ(v.statusLabel()->text(), QStringLiteral("Feedback sent. Thank you."));
    EXPECT_FALSE(v.sendButton()->isEnabled());  // nothing left to send
}

// Sent from the keyboard inside the window, the pane keeps the focus (the button it was on is
// disabled while the report travels and once nothing is left to send), and the thanks read on
// one line beside the button.
TEST_F(FeedbackSendTest, SendingKeepsTheFocusInThePaneAndTheThanksOnOneLine) {
    server.serve("/contact", "ok");
    QWidget window;
    auto* row = new QHBoxLayout(&window);
    // Gives the focus somewhere to go outside the pane when the send button is disabled.
    auto* library = new QPushButton(QStringLiteral("Library"), &window);
    row->addWidget(library);
    FeedbackSettingsView& v = pane(server.transport());
    // Left in the unique_ptr, the pane would be deleted twice, once by the window and once by the
    // fixture.
    view.release();  // the window owns it now
    v.setParent(&window);
    row->addWidget(&v, 1);
    window.resize(900, 900);
    window.show();
    window.activateWindow();
    // A widget gets keyboard focus only in an active window, so the focus checks mean nothing
    // before this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window, 10000));
    v.sendButton()->setFocus();
    QTest::keyClick(v.sendButton(), Qt::Key_Space);
    // The request is still queued until drain() runs, which lets the test look at the pane halfway
    // through sending.
    EXPECT_EQ(v.phase(), FeedbackSettingsView::Phase::sending);
    // isAncestorOf is false for a null widget and for the pane itself, so the focus must sit on
    // something inside the pane.
    EXPECT_TRUE(v.isAncestorOf(QApplication::focusWidget())) << "focus went to "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->accessibleName().toStdString() : "nothing");
    drain();
    QApplication::processEvents();
    ASSERT_EQ(v.phase(), FeedbackSettingsView::Phase::sent);
    EXPECT_FALSE(library->hasFocus());
    EXPECT_TRUE(v.isAncestorOf(QApplication::focusWidget()));
    // Lets pending layout events settle before the label is measured.
    QApplication::processEvents();
    const int line = v.statusLabel()->fontMetrics().lineSpacing();
    // A height below two line spacings means one line: at a spacing of 16, a wrapped text would
    // need 32.
    EXPECT_LT(v.statusLabel()->heightForWidth(v.statusLabel()->width()), 2 * line)
        << "the thanks wrap: " << v.statusLabel()->width() << " wide in a pane " << v.width() << " wide";
    // The label must also be as wide as its text, so the single line is not cut off.
    EXPECT_GE(v.statusLabel()->width(), v.statusLabel()->fontMetrics().horizontalAdvance(v.statusLabel()->text()));
}

// Refused or failed, the form keeps everything for another try and says why in a sentence.
TEST_F(FeedbackSendTest, AFailureKeepsTheFormAndSaysWhy) {
    struct Case {
        const char* name;
        bool trusted;
        int status;
        const char* text;
    };
    // The last case is served with 200, so its failure can only come from the connection and not
    // from the server's answer.
    for (const Case& c : {Case{"500", true, 500, "Support could not accept the feedback right now. Please try again later."},
                          Case{"404", true, 404, "Support could not accept the feedback right now. Please try again later."},
                          Case{"untrusted certificate", false, 200, FeedbackSettingsView::sendFailedText}}) {
        SCOPED_TRACE(c.name);
        server.serve("/contact", "", c.status);
        // Each round builds a new, freshly filled pane, so nothing from the previous failure
        // carries over.
        FeedbackSettingsView& v = pane(c.trusted ? server.transport() : DownloadTransport{});
        v.sendButton()->click();
        drain();
        EXPECT_EQ(v.phase(), FeedbackSettingsView::Phase::failed);
        EXPECT_EQ(v.statusLabel()->text(), QString::fromUtf8(c.text));
        // As plain text, any markup in a failure sentence would be shown literally and not
        // rendered.
        EXPECT_EQ(v.statusLabel()->textFormat(), Qt::PlainText);
        EXPECT_EQ(v.messageEditor()->toPlainText(), QStringLiteral("Stutters after the intro."));
        EXPECT_TRUE(v.diagnosticsSwitch()->isChecked());
        EXPECT_TRUE(v.sendButton()->isEnabled());
    }
}

// Text typed while the report is on its way is not what was sent: it stays, with its summary.
TEST_F(FeedbackSendTest, TypingDuringTheAnswerIsKept) {
    server.serve("/contact", "ok");
    // Without a version and build, the report has to fall back on its own words for both, checked
    // at the end.
    FeedbackSettingsView& v = pane(server.transport(), std::nullopt, std::nullopt);
    v.sendButton()->click();
    // No drain() here: the two executors are run by hand below, so the edit falls between the
    // click and the answer.
    ASSERT_EQ(v.phase(), FeedbackSettingsView::Phase::sending);
    v.messageEditor()->setPlainText("Stutters after the intro. Also in the menus.");
    // The request goes now; its answer comes back after the edit.
    worker.runReady();
    // The server has the report by now, but the pane learns of it only when the gui executor runs.
    EXPECT_EQ(server.received().size(), 1u);
    gui.runReady();
    EXPECT_EQ(v.phase(), FeedbackSettingsView::Phase::sent);
    EXPECT_EQ(v.messageEditor()->toPlainText(), QStringLiteral("Stutters after the intro. Also in the menus."));
    // In the accepted case above this switch is turned off; here it stays on because the edited
    // message is still unsent.
    EXPECT_TRUE(v.diagnosticsSwitch()->isChecked());
    const std::string body = server.received()[0].body;
    // The & directly after "intro." shows that the sentence added later was not part of the
    // report.
    EXPECT_NE(body.find("message=Stutters%20after%20the%20intro.&"), std::string::npos) << body;
    EXPECT_NE(body.find("app-build=Unknown&app-version=Development&"), std::string::npos) << body;
}

}  // namespace
}  // namespace kw::app
