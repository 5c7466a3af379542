// The motion lab: its start, each action of its controls, the time label and slider, the live
// player's restarts on a fake uptime, reduced motion, and the keyboard.

#include "App/AppTesting.hpp"
#include "App/Onboarding/StoryTesting.hpp"
#include "Concurrency/Executor.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Onboarding/LoadingStoryFrame.hpp"
#include "Onboarding/MotionLabView.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <functional>
#include <memory>

namespace kw::app {
namespace {

// Drives a MotionLabView through its buttons, slider, direct calls and key presses, then checks
// the selected story, the scrub time, the restart token and which widgets show. Time comes from
// one ManualExecutor: uptime() adds its elapsed seconds to a fixed base and the lab is given that
// same clock, so a test moves time by advancing the timeline. The timeline is declared before the
// lab, so the lab, which is handed a pointer to it, is destroyed first. Reduced motion is set on
// the shared application, so the destructor turns it off for the next test.
struct LabFixture : ::testing::Test {
    QApplication& app = test::application();
    test::AnimationsOn animated;
    ManualExecutor timeline;
    double uptime() const { return 9000.25 + std::chrono::duration<double>(timeline.now().time_since_epoch()).count(); }
    std::unique_ptr<MotionLabView> lab;
    LabFixture() {
        lab = std::make_unique<MotionLabView>(LoadingStoryPlayer::Clock{[this] { return uptime(); }, &timeline}, nullptr);
        lab->resize(1180, 800);
        lab->show();
        QApplication::processEvents();
    }
    ~LabFixture() override { DesignEnvironment::setReduceMotion(qApp, false); }
    QStringList shownTexts() const {
        QStringList texts;
        for (auto* label : lab->findChildren<TokenLabel*>()) {
            // isVisibleTo asks whether the label would show if the lab did, so the answer does not
            // depend on the window being on screen.
            if (label->isVisibleTo(lab.get())) texts << label->text();
        }
        return texts;
    }
    // The toggle is named without a visibility check, then the jump buttons that show: one name
    // while live, five while scrubbing.
    std::vector<QString> controlsRow() const {
        std::vector<QString> names{lab->scrubToggle()->text()};
        for (QPushButton* jump : lab->jumpButtons()) {
            if (jump->isVisibleTo(lab.get())) names.push_back(jump->text());
        }
        return names;
    }
    // Gives null when no picker has exactly this text. The tests dereference the result at once,
    // so they must pass a title the lab has.
    LabButton* picker(const QString& text) const {
        for (LabButton* b : lab->pickerButtons()) {
            if (b->text() == text) return b;
        }
        return nullptr;
    }
};

TEST_F(LabFixture, StartsOnTheAutomaticPlaylistPlayingLive) {
    EXPECT_EQ(lab->selectedStory(), std::nullopt);
    EXPECT_FALSE(lab->isScrubbing());
    EXPECT_EQ(lab->scrubSeconds(), 0);
    EXPECT_TRUE(shownTexts().contains(QStringLiteral("Halvorn Zodevu Rez")));
    EXPECT_TRUE(shownTexts().contains(QString::fromUtf8("Five production renderers \u00b7 7 seconds each \u00b7 60 fps")));
    EXPECT_EQ(lab->titleText(), QStringLiteral("Automatic five-story playlist"));
    EXPECT_EQ(lab->captionText(), QStringLiteral("Stories rotate on exact seven-second boundaries"));
    // Stops the test on a wrong count, since the loop below indexes six entries: the playlist and
    // five stories.
    ASSERT_EQ(lab->pickerButtons().size(), 6u);
    const QStringList names{"Auto playlist", "Sentinel Duel", "Portal Run", "Ember Forge", "Orbital Relay", "Boss Parry"};
    for (size_t i = 0; i < 6; ++i) {
        LabButton* button = lab->pickerButtons()[i];
        EXPECT_EQ(button->text(), names[static_cast<int>(i)]);
        EXPECT_EQ(button->isSelected(), i == 0);
        // The look follows the selection through the widget's class, so a selected entry is a
        // different kind of button and not a restyled one.
        EXPECT_EQ(qobject_cast<TintedButton*>(button->shownButton()) != nullptr, i == 0) << i;
        EXPECT_EQ(qobject_cast<SecondaryButton*>(button->shownButton()) != nullptr, i != 0) << i;
    }
    EXPECT_EQ(controlsRow(), std::vector<QString>{QStringLiteral("Scrub timing")});
    ASSERT_NE(lab->livePlayer(), nullptr);
    EXPECT_TRUE(lab->livePlayer()->isVisibleTo(lab.get()));
    EXPECT_EQ(lab->livePlayer()->clock().playlist.size(), 5u);
    // The height is 0.52 of the width: 600 * 0.52 = 312.
    EXPECT_EQ(lab->livePlayer()->size(), QSize(600, 312));
    EXPECT_FALSE(lab->slider()->isVisibleTo(lab.get()));
    EXPECT_EQ(lab->timeLabelText(), QStringLiteral("0.00 s"));
}

TEST_F(LabFixture, EachControlDoesWhatItsRowSays) {
    // One row: setUp brings a new lab to a state, act works one control, and the other fields are
    // what must hold afterwards. A story of nullopt means the automatic playlist; newToken tells
    // whether act changed the restart token.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        std::function<void()> act;
        std::optional<LoadingStory> story;
        bool scrubbing;
        double seconds;
        bool newToken;
    };
    // The story, the mode and the time all differ from a new lab's, so a row can tell a kept value
    // from one reset to its default.
    const auto scrub = [&] {
        lab->chooseStory(LoadingStory::emberForge);
        lab->toggleScrubbing();
        lab->setScrubSeconds(1.5);
    };
    const auto jump = [&](const char* text) {
        // The text is captured by copy because the action runs after jump has returned and its
        // parameter is gone. The buttons are looked up at the click; a title that matches none
        // leaves the time at 1.5 s, which fails the row.
        return [&, text] {
            for (QPushButton* b : lab->jumpButtons()) {
                if (b->text() == QString::fromUtf8(text)) b->click();
            }
        };
    };
    // Picking a story or the playlist leaves scrubbing, keeps 1.5 s and changes the token. The
    // toggle changes the token on leaving scrubbing but not on entering it. The slider counts
    // hundredths of a second, so 321 becomes 3.21 s.
    const std::vector<Case> cases = {
        {"auto playlist", scrub, [&] { picker("Auto playlist")->shownButton()->click(); }, std::nullopt, false, 1.5, true},
        {"a story", scrub, [&] { picker("Boss Parry")->shownButton()->click(); }, LoadingStory::bossParry, false, 1.5, true},
        {"scrub timing", [] {}, [&] { lab->scrubToggle()->click(); }, std::nullopt, true, 0, false},
        {"play live", scrub, [&] { lab->scrubToggle()->click(); }, LoadingStory::emberForge, false, 1.5, true},
        {"0 s", scrub, jump("0 s"), LoadingStory::emberForge, true, 0, false},
        {"action", scrub, jump("Action"), LoadingStory::emberForge, true, 2.25, false},
        {"recovery", scrub, jump("Recovery"), LoadingStory::emberForge, true, 4.5, false},
        {"seam", scrub, jump("Seam"), LoadingStory::emberForge, true, 6.75, false},
        {"slider", scrub, [&] { lab->slider()->setValue(321); }, LoadingStory::emberForge, true, 3.21, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets its own lab, so nothing carries over. The actions reach it through the
        // fixture's member when they run, so they act on this one.
        lab = std::make_unique<MotionLabView>(LoadingStoryPlayer::Clock{[this] { return uptime(); }, &timeline}, nullptr);
        lab->show();
        c.setUp();
        // Read after setUp, so that a token changed by the preparation does not count as act's
        // doing.
        const QUuid token = lab->restartToken();
        c.act();
        EXPECT_EQ(lab->selectedStory(), c.story);
        EXPECT_EQ(lab->isScrubbing(), c.scrubbing);
        EXPECT_NEAR(lab->scrubSeconds(), c.seconds, 1e-12);
        EXPECT_EQ(lab->restartToken() != token, c.newToken);
        EXPECT_EQ(lab->scrubToggle()->text(), c.scrubbing ? QStringLiteral("Play live") : QStringLiteral("Scrub timing"));
        EXPECT_EQ(controlsRow().size(), c.scrubbing ? 5u : 1u);
    }
}

TEST_F(LabFixture, ScrubbingShowsTheChosenFrameAndKeepsItsTime) {
    lab->toggleScrubbing();
    lab->setScrubSeconds(2.25);
    ASSERT_NE(lab->scrubbedFrame(), nullptr);
    EXPECT_TRUE(lab->scrubbedFrame()->isVisibleTo(lab.get()));
    EXPECT_FALSE(lab->livePlayer()->isVisibleTo(lab.get()));
    EXPECT_EQ(lab->scrubbedFrame()->story(), LoadingStory::sentinelDuel); // none chosen
    EXPECT_EQ(lab->scrubbedFrame()->seconds(), 2.25);
    EXPECT_EQ(lab->timeLabelText(), QStringLiteral("2.25 s"));
    // The time survives story changes and leaving and re-entering scrubbing.
    lab->chooseStory(LoadingStory::orbitalRelay);
    // Choosing the story left scrubbing, so this toggle enters it again.
    lab->toggleScrubbing();
    EXPECT_EQ(lab->scrubSeconds(), 2.25);
    EXPECT_EQ(lab->scrubbedFrame()->story(), LoadingStory::orbitalRelay);
    lab->slider()->setValue(lab->slider()->maximum());
    EXPECT_EQ(lab->timeLabelText(), QStringLiteral("7.00 s"));
    EXPECT_EQ(lab->scrubbedFrame()->seconds(), 7.0);
    lab->slider()->setValue(lab->slider()->minimum());
    EXPECT_EQ(lab->timeLabelText(), QStringLiteral("0.00 s"));
}

TEST_F(LabFixture, ANewTokenIsANewPlayerWithANewClock) {
    LoadingStoryPlayer* first = lab->livePlayer();
    // Kept as a number because the later check compares start times, not player addresses.
    const double firstEpoch = first->clock().epochUptime;
    timeline.advance(std::chrono::milliseconds(2500));
    lab->toggleScrubbing();
    EXPECT_EQ(lab->livePlayer(), first); // entering scrubbing keeps the token
    lab->toggleScrubbing();
    ASSERT_NE(lab->livePlayer(), nullptr);
    // 2.5 s passed between the two starts, so the epochs differ by 2.5 whatever base uptime()
    // adds.
    EXPECT_NEAR(lab->livePlayer()->clock().epochUptime - firstEpoch, 2.5, 1e-9);
    // A story chosen plays alone, from 0 s of its slot, slot after slot.
    timeline.advance(std::chrono::milliseconds(1000));
    lab->chooseStory(LoadingStory::portalRun);
    EXPECT_EQ(lab->livePlayer()->currentFrame(), (StoryFrameChoice{LoadingStory::portalRun, 0}));
    lab->livePlayer()->setScenePhase(ScenePhase::active);
    // Each step is one whole slot of 7 s. The five-story playlist would rotate at each of these
    // boundaries; a playlist of one comes back to the same story.
    for (int slot = 0; slot < 3; ++slot) {
        timeline.advance(std::chrono::milliseconds(7000));
        EXPECT_EQ(lab->livePlayer()->currentFrame().story, LoadingStory::portalRun);
    }
}

TEST_F(LabFixture, ReducedMotionStillsTheLivePlayerButNotTheScrubbedFrame) {
    DesignEnvironment::setReduceMotion(qApp, true);
    lab->chooseAutoPlaylist();
    // Taken after the choice, because choosing restarts the live player.
    LoadingStoryPlayer* player = lab->livePlayer();
    player->setScenePhase(ScenePhase::active);
    // Ten seconds is past one slot: with full motion the frame would stand at 10 - 7 = 3 s of the
    // next story, so a time of 0 shows that the player is held still.
    timeline.advance(std::chrono::seconds(10));
    EXPECT_EQ(player->currentFrame().seconds, 0);
    EXPECT_EQ(player->tickCount(), 0);
    lab->toggleScrubbing();
    lab->slider()->setValue(450);
    EXPECT_EQ(lab->scrubbedFrame()->seconds(), 4.5);
}

TEST_F(LabFixture, KeyboardReachesEveryControlInReadingOrder) {
    // Scrubbing brings the slider and the jump buttons into view, so the Tab walk can reach them.
    lab->toggleScrubbing();
    lab->activateWindow();
    QApplication::processEvents();
    lab->slider()->setFocus(Qt::TabFocusReason);
    std::vector<QString> order;
    // Twelve stops: the slider, six pickers, the toggle and four jump buttons. The name is
    // recorded before Tab is pressed, so the slider is the first entry.
    for (int i = 0; i < 12; ++i) {
        QWidget* focus = QApplication::focusWidget();
        ASSERT_NE(focus, nullptr);
        order.push_back(focus->accessibleName());
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    const std::vector<QString> expected{"Time in the story", "Auto playlist", "Sentinel Duel", "Portal Run",
                                        "Ember Forge", "Orbital Relay", "Boss Parry", "Play live", "0 s",
                                        "Action", "Recovery", "Seam"};
    EXPECT_EQ(order, expected);
    // The slider moves on the arrow keys, a hundredth of a second a step.
    lab->slider()->setFocus(Qt::TabFocusReason);
    // The slider still stands at 0 after the walk, so two steps of 0.01 s give 0.02 s.
    QTest::keyClick(lab->slider(), Qt::Key_Right);
    QTest::keyClick(lab->slider(), Qt::Key_Right);
    EXPECT_NEAR(lab->scrubSeconds(), 0.02, 1e-12);
    QTest::keyClick(lab->slider(), Qt::Key_End);
    EXPECT_EQ(lab->timeLabelText(), QStringLiteral("7.00 s"));
    // Space presses the focused button, and the keyboard stays on it when its look changes.
    StyledButton* portal = picker("Portal Run")->shownButton();
    portal->setFocus(Qt::TabFocusReason);
    QTest::keyClick(portal, Qt::Key_Space);
    EXPECT_EQ(lab->selectedStory(), LoadingStory::portalRun);
    EXPECT_FALSE(lab->isScrubbing());
    // The picker is asked again because selection swaps the shown button for one of another class;
    // the pointer taken before the key press is the old look.
    EXPECT_EQ(QApplication::focusWidget(), picker("Portal Run")->shownButton());
    EXPECT_NE(qobject_cast<TintedButton*>(QApplication::focusWidget()), nullptr);
}

}  // namespace
}  // namespace kw::app
