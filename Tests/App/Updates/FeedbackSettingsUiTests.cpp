// The feedback pane as a person meets it: what enables sending, the counter and the hint, the
// technical summary, the sending state, leaving while a report travels, the keyboard and the
// screenshots. The reports themselves go to a local server in FeedbackSettingsNetTests.

#include "App/AppTesting.hpp"
#include "App/State/FakeServices.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/TextField.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Updates/FeedbackSettingsView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QKeySequence>
#include <QTextCursor>
#include <QPlainTextEdit>
#include <QTest>

#include <memory>

namespace kw::app {
namespace {

// FeedbackPaneTest names this base before AppStateFixture, and C++ builds bases in the order they
// are listed. The application therefore exists before the fixture and the pane do, which Qt
// requires of any widget. Swapping the two bases would break that order.
struct FeedbackApplicationFirst {
    FeedbackApplicationFirst() { test::application(); }
};

// Every field is filled, so a test can clear the ones it wants missing. The memory is 16 × 2^30
// bytes, which the summary prints as "16 GB".
FeedbackSettingsView::Facts feedbackFacts() {
    return {"2.0.0-duro.29", "2000072", {"Debian GNU/Linux 12 (bookworm)", "Standard PC (Q35 + ICH9, 2009)", 17179869184ull},
            "Bundled compatibility engine"};
}

// The view is a member of this class, so it is destroyed before the AppStateFixture base and
// whatever state that base holds.
class FeedbackPaneTest : private FeedbackApplicationFirst, public test::AppStateFixture {
protected:
    // Each call builds a new state and a new pane, and the previous pane is destroyed when `view`
    // is reassigned. A reference from an earlier call must not be used after that. The drains let
    // queued work finish, so tests start from a settled pane.
    FeedbackSettingsView& pane(FeedbackSettingsView::Facts facts = feedbackFacts()) {
        AppState& appState = make();
        drain();
        // The facts are captured by value, because the pane may ask for them after this function's
        // parameter is gone.
        FeedbackSettingsView::Environment environment{FeedbackClient{"https://127.0.0.1:9/contact", DownloadTransport{}},
                                                      [facts] { return facts; }};
        view = std::make_unique<FeedbackSettingsView>(appState, environment);
        view->resize(640, 900);
        // isVisible() is true only inside a shown window, so the visibility checks in the tests
        // depend on this call.
        view->show();
        drain();
        return *view;
    }
    // Both setters replace the whole content, so one table case never builds on the text of the
    // one before.
    static void type(FeedbackSettingsView& view, const QString& email, const QString& message) {
        view.emailField()->setText(email);
        view.messageEditor()->setPlainText(message);
    }
    std::unique_ptr<FeedbackSettingsView> view;
};

TEST_F(FeedbackPaneTest, StartsEmptyWithItsNamesAndTheCommunityLink) {
    FeedbackSettingsView& v = pane();
    EXPECT_EQ(v.phase(), FeedbackSettingsView::Phase::idle);
    EXPECT_EQ(v.category(), FeedbackSubmission::Category::bug);
    QStringList segments;
    for (const auto category : {FeedbackSubmission::Category::bug, FeedbackSubmission::Category::gameCompatibility,
                                FeedbackSubmission::Category::idea, FeedbackSubmission::Category::other}) {
        segments << v.categoryButton(category)->text();
    }
    EXPECT_EQ(segments, (QStringList{"Bug", "Game compatibility", "Idea", "Other"}));
    EXPECT_EQ(v.gameField()->accessibleName(), QStringLiteral("Game, optional"));
    EXPECT_EQ(v.gameField()->placeholderText(), QStringLiteral("Game title"));
    EXPECT_EQ(v.emailField()->accessibleName(), QStringLiteral("Customer email"));
    EXPECT_EQ(v.messageEditor()->accessibleName(), QStringLiteral("Feedback message"));
    EXPECT_EQ(v.diagnosticsSwitch()->text(), QStringLiteral("Include technical details"));
    EXPECT_FALSE(v.diagnosticsSwitch()->isChecked());
    EXPECT_FALSE(v.summaryBox()->isVisible());
    EXPECT_EQ(v.discordButton()->accessibleDescription(),
              QStringLiteral("Opens the public Halvorn Discord community in your browser"));
    EXPECT_EQ(v.counterLabel()->text(), QStringLiteral("0 / 5,000"));
    EXPECT_EQ(v.sendButton()->text(), QStringLiteral("Send feedback"));
    EXPECT_FALSE(v.sendButton()->isEnabled());
    // The click is checked through the URLs that the fixture's host records.
    v.discordButton()->click();
    EXPECT_EQ(host->openedURLs, std::vector<std::string>{"https://discord.gg/halvorn"});
}

// The send button, the counter and the hint follow what is typed; the counter counts what the
// client counts (grapheme clusters, the blanks included), the button what the client accepts.
TEST_F(FeedbackPaneTest, WhatIsTypedDecidesTheButtonTheCounterAndTheHint) {
    FeedbackSettingsView& v = pane();
    // The two colour flags are separate from canSend: a message that is too short blocks sending
    // but turns neither the counter nor the hint to the bad colour.
    struct Case {
        const char* name;
        QString email;
        QString message;
        bool canSend;
        QString counter;
        bool counterBad;
        bool hintBad;
    };
    // Each cluster is a thumb plus a skin tone: two code points, or four UTF-16 units. The
    // string's size() is therefore 40 while the counter must say 10, so counting QChars would fail
    // this case.
    const QString tenThumbs = QString::fromUtf8("\U0001F44D\U0001F3FD").repeated(10);
    // In the first case 3 + 8 + 3 characters are counted as 14, yet the eight letters left without
    // the blanks are too few to send. In the "321 characters" case, 319 letters plus "@b" exceed
    // what is accepted for an address.
    const std::vector<Case> cases{
        {"blanks around eight letters", "a@b", "   abcdefgh   ", false, "14 / 5,000", false, false},
        {"exactly ten", "a@b", "abcdefghij", true, "10 / 5,000", false, false},
        {"ten clusters of two code points each", "a@b", tenThumbs, true, "10 / 5,000", false, false},
        {"5,000", "a@b", QString(5000, 'x'), true, "5,000 / 5,000", false, false},
        {"5,001", "a@b", QString(5001, 'x'), false, "5,001 / 5,000", true, false},
        {"empty e-mail", "", "A long enough message.", false, "22 / 5,000", false, true},
        {"no @", "support.example", "A long enough message.", false, "22 / 5,000", false, true},
        {"leading @", "@example.com", "A long enough message.", false, "22 / 5,000", false, true},
        {"trailing @", "me@", "A long enough message.", false, "22 / 5,000", false, true},
        {"321 characters", QString(319, 'a') + "@b", "A long enough message.", false, "22 / 5,000", false, true},
        {"blanks around a valid address", "  me@example.com  ", "A long enough message.", true, "22 / 5,000", false, false},
    };
    // One pane serves all cases, so their order also tests recovery: the counter has to leave the
    // bad colour after 5,001 characters, and the hint after the last refused address.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        type(v, c.email, c.message);
        EXPECT_EQ(v.canSend(), c.canSend);
        EXPECT_EQ(v.sendButton()->isEnabled(), c.canSend);
        EXPECT_EQ(v.counterLabel()->text(), c.counter);
        EXPECT_EQ(v.counterLabel()->textColor(), (c.counterBad ? DS::bad : DS::inkSecondary).resolved(v.counterLabel()));
        // The hint's wording stays the same for good and bad addresses; only its colour changes.
        EXPECT_EQ(v.emailHint()->text(), QStringLiteral("Enter a valid email so support can reply."));
        EXPECT_EQ(v.emailHint()->textColor(), (c.hintBad ? DS::bad : DS::inkSecondary).resolved(v.emailHint()));
    }
}

// The summary: five lines, "Development" and "Unknown" where the bundle says nothing, text from
// the system shown as it reads.
TEST_F(FeedbackPaneTest, TheSummaryShowsBelowTheSwitch) {
    // pane() takes its own copy, so the edits further down do not reach the first pane.
    FeedbackSettingsView::Facts facts = feedbackFacts();
    FeedbackSettingsView& v = pane(facts);
    v.diagnosticsSwitch()->setChecked(true);
    EXPECT_TRUE(v.summaryBox()->isVisible());
    EXPECT_EQ(v.summaryLabel()->text(), QStringLiteral("Halvorn: 2.0.0-duro.29 (2000072)\n"
                                                       "macOS: Debian GNU/Linux 12 (bookworm)\n"
                                                       "Mac model: Standard PC (Q35 + ICH9, 2009)\n"
                                                       "Memory: 16 GB\n"
                                                       "Engine: Bundled compatibility engine"));
    EXPECT_TRUE(v.summaryLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    v.diagnosticsSwitch()->setChecked(false);
    EXPECT_FALSE(v.summaryBox()->isVisible());

    // An absent version reads "Development", while an absent build or model reads "Unknown".
    facts.version.reset();
    facts.build.reset();
    facts.host.model.reset();
    facts.host.systemName = "<b>Linux</b><img src=\"/dev/zero\">";
    // One byte short of a gibibyte prints as "0 GB", so the amount is cut down to whole gibibytes
    // rather than rounded to the nearest.
    facts.host.memoryBytes = (1ull << 30) - 1;
    const QString odd = FeedbackSettingsView::diagnosticSummary(facts);
    EXPECT_EQ(odd, QStringLiteral("Halvorn: Development (Unknown)\nmacOS: <b>Linux</b><img src=\"/dev/zero\">\n"
                                  "Mac model: Unknown\nMemory: 0 GB\nEngine: Bundled compatibility engine"));
    // This replaces the first pane, so `v` must not be used from here on.
    FeedbackSettingsView& shown = pane(facts);
    shown.diagnosticsSwitch()->setChecked(true);
    EXPECT_EQ(shown.summaryLabel()->text(), odd);
    // text() returns the raw string whatever the format, so the comparison above cannot show how
    // the label draws it. Under QLabel's automatic detection the tags could be taken as rich text
    // and the image source looked up.
    EXPECT_EQ(shown.summaryLabel()->textFormat(), Qt::PlainText);
}

// While a report travels the button says so and cannot be pressed; a pane left meanwhile takes
// no answer (its report still goes).
// A megabyte pasted into the message keeps its first 10,000 characters (room to trim it to the
// limit) and says so: the editor never holds more than anyone writes, so it costs nothing idle.
TEST_F(FeedbackPaneTest, AHugePasteIsCutAndSaid) {
    FeedbackSettingsView& v = pane();
    // isVisibleTo() asks whether the label would show if the pane were shown, so it tests the
    // label's own state.
    EXPECT_FALSE(v.pasteCutLabel()->isVisibleTo(&v));
    v.messageEditor()->setFocus();
    QApplication::clipboard()->setText(QString(1'000'000, QChar(u'x')));
    // The platform's paste shortcut sends the text through the editor's own paste handling, which
    // setPlainText would bypass.
    QTest::keySequence(v.messageEditor(), QKeySequence::Paste);
    EXPECT_EQ(v.messageEditor()->toPlainText().size(), FeedbackSettingsView::editorLimit);
    EXPECT_TRUE(v.pasteCutLabel()->isVisibleTo(&v));
    EXPECT_EQ(v.pasteCutLabel()->text(), QStringLiteral("Only the first 10,000 characters were kept."));
    EXPECT_FALSE(v.sendButton()->isEnabled());
    // Typing at the bound is refused the same way; once trimmed below it the sentence goes.
    QTest::keyClick(v.messageEditor(), Qt::Key_A);
    EXPECT_EQ(v.messageEditor()->toPlainText().size(), FeedbackSettingsView::editorLimit);
    // setPlainText leaves the cursor at the start, hence the move to the end before the next
    // paste, whose text is expected last.
    v.messageEditor()->setPlainText(QStringLiteral("Short enough now."));
    EXPECT_FALSE(v.pasteCutLabel()->isVisibleTo(&v));
    // A paste that fits goes in whole.
    v.messageEditor()->moveCursor(QTextCursor::End);
    QApplication::clipboard()->setText(QStringLiteral(" And more."));
    QTest::keySequence(v.messageEditor(), QKeySequence::Paste);
    EXPECT_TRUE(v.messageEditor()->toPlainText().endsWith(QStringLiteral(" And more.")));
    EXPECT_FALSE(v.pasteCutLabel()->isVisibleTo(&v));
}

// The click only queues the report on the fixture's worker. Nothing runs until drain(), so the
// sending state holds still while it is examined.
TEST_F(FeedbackPaneTest, SendingShowsAndLeavingMidSendIsSafe) {
    FeedbackSettingsView& v = pane();
    type(v, "me@example.com", "The game stutters after the intro.");
    v.sendButton()->click();
    EXPECT_EQ(v.phase(), FeedbackSettingsView::Phase::sending);
    EXPECT_EQ(v.sendButton()->text(), QString::fromUtf8("Sending\u2026"));
    EXPECT_TRUE(v.sendButton()->showsSpinner());
    EXPECT_FALSE(v.sendButton()->isEnabled());
    EXPECT_FALSE(v.statusLabel()->isVisible());
    // Calling send() directly gets past the disabled button and shows that the method itself
    // refuses a second report: the worker still holds one job, not two.
    v.send();
    EXPECT_EQ(worker.readyCount(), 1u);
    // The pane is destroyed while its job is still queued, and only then does drain() run the job.
    // Its completion must therefore not touch the pane, and no work may be left behind.
    view.reset();
    drain();
    EXPECT_EQ(worker.pendingCount(), 0u);
}

// Tab walks the pane in reading order and leaves the message editor rather than typing a tab; the
// type is one stop, its segments chosen with the arrow keys.
TEST_F(FeedbackPaneTest, TabWalksThePane) {
    FeedbackSettingsView& v = pane();
    // Valid input enables the send button. Tab skips disabled widgets, so without this the last
    // expected stop would be missing.
    type(v, "me@example.com", "A long enough message.");
    v.activateWindow();
    // focusWidget() is null until a window of the application is active, and the key clicks below
    // need a real target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&v, 10000));
    v.discordButton()->setFocus();
    std::vector<QWidget*> order{v.discordButton()};
    // Six Tabs from the first widget give the seven stops compared below.
    for (int step = 0; step < 6; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order.push_back(QApplication::focusWidget());
    }
    const std::vector<QWidget*> expected{v.discordButton(),
                                         v.categoryButton(FeedbackSubmission::Category::bug),
                                         v.gameField(),
                                         v.emailField(),
                                         v.messageEditor(),
                                         v.diagnosticsSwitch(),
                                         v.sendButton()};
    EXPECT_EQ(order, expected);
    // A Tab taken as text would have changed the message.
    EXPECT_EQ(v.messageEditor()->toPlainText(), QStringLiteral("A long enough message."));
    // Right moves along the segments and Space presses the focused one; the test requires only
    // that the two together select the next category.
    v.categoryButton(FeedbackSubmission::Category::bug)->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(v.category(), FeedbackSubmission::Category::gameCompatibility);
}

TEST_F(FeedbackPaneTest, Screenshots) {
    FeedbackSettingsView& v = pane();
    const auto shoot = [&](const QString& state) {
        for (const auto& [appearance, palette] : test::appearances()) {
            QApplication::setPalette(palette);
            // Lets the palette change reach the widgets before they are measured and drawn.
            QApplication::processEvents();
            for (QWidget* named : std::initializer_list<QWidget*>{v.sendButton(), v.emailField(), v.messageEditor()}) {
                // mapTo() gives the widget's position in the pane's coordinates. The whole
                // rectangle must fit, so a widget cut off at an edge fails even if part of it
                // shows.
                EXPECT_TRUE(QRect(QPoint(0, 0), v.size()).contains(QRect(named->mapTo(&v, QPoint(0, 0)), named->size())))
                    << named->accessibleName().toStdString();
            }
            ASSERT_TRUE(v.grab().toImage().save(test::screenshotFolder() + "/feedback-" + state + "-" + appearance + ".png"));
        }
        // The palette belongs to the whole application, so it is put back for whatever runs next.
        QApplication::setPalette(test::systemPalette());
    };
    shoot("empty");
    v.gameField()->setText("Hades");
    type(v, "me@example.com", "The game stutters after the intro.");
    // Opening the summary gives the pane more to lay out, so the second round checks that the
    // button and fields still fit in 640 by 900.
    v.diagnosticsSwitch()->setChecked(true);
    shoot("filled");
}

}  // namespace
}  // namespace kw::app
