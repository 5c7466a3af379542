// Pictures of the loading stories, the splash and the motion lab in the "system" appearance and in
// light and dark switched at run time, written to <build>/screenshots for a person to look at.
// The tests check what each picture must show by recording and by accessible name, not by pixels.

#include "App/AppTesting.hpp"
#include "App/Onboarding/StoryTesting.hpp"
#include "Concurrency/Executor.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "Onboarding/LoadingStoryFrame.hpp"
#include "Onboarding/MotionLabView.hpp"
#include "Onboarding/StartupSplashView.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QPainter>

#include <cmath>
#include <memory>

namespace kw::app {
namespace {

// Paints the loading stories onto contact sheets and grabs the splash and the motion lab as
// widgets, saving each picture under a name built from its subject, appearance and width. The
// story test works on images alone, checking each frame's pixels and its recorded drawing before
// placing it on the sheet. The widget tests share a fixture whose fake uptime stands still while
// shoot() changes palette and size, so the pictures of one subject show the same moment. The
// palette and reduced motion belong to the whole application and are put back afterwards.
constexpr double storySeconds[] = {0, 2.25, 4.5, 6.75};

// The pixels of a frame that something covers (not transparent), and how many are dark.
struct Coverage {
    int covered = 0;
    int dark = 0;
};
// The two counts overlap: a nearly opaque black pixel adds to both, while a black one at alpha 128
// is covered but not dark. Faint shadows therefore do not pass for figures.
Coverage coverageOf(const QImage& image) {
    Coverage c;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (qAlpha(p) > 0) ++c.covered;
            if (qAlpha(p) > 200 && qGray(p) < 60) ++c.dark;
        }
    }
    return c;
}

TEST(StoryScreenshotsUiTests, EveryStoryAtFourMomentsOnBothPlayerWidths) {
    test::application();
    for (const auto& [appearance, palette] : test::appearances()) {
        const StoryColors colors = StoryColors::resolved(palette);
        for (double width : {190.0, 600.0}) {
            // The height is 0.52 of the width, so the two sizes are 190 by 98.8 and 600 by 312.
            const QSizeF size(width, 0.52 * width);
            const double gap = 12;
            // Four columns and five rows with a gap before each and one after the last. At width
            // 190 that is 4 * 202 + 12 = 820 wide and 5 * 110.8 + 12 = 566 high, in points.
            const QSizeF sheetSize(4 * (size.width() + gap) + gap, 5 * (size.height() + gap) + gap);
            QImage sheet((sheetSize * 2).toSize(), QImage::Format_ARGB32_Premultiplied);
            // The image has twice the pixels of sheetSize, and this ratio lets the painter below
            // place frames in points.
            sheet.setDevicePixelRatio(2);
            sheet.fill(DS::canvas.resolved(palette));
            QPainter painter(&sheet);
            StoryFramePainter frames;
            for (size_t row = 0; row < LoadingStories::allCases.size(); ++row) {
                const LoadingStory story = LoadingStories::allCases[row];
                for (size_t column = 0; column < 4; ++column) {
                    const double t = storySeconds[column];
                    SCOPED_TRACE(std::string(LoadingStories::rawValue(story)) + " at " + std::to_string(t));
                    const QImage& frame = frames.paint(story, t, size, 2, colors);
                    // A fractional height rounds up to a whole pixel: 2 * 98.8 = 197.6 gives 198
                    // rows, so the narrow frame is 380 by 198.
                    ASSERT_EQ(frame.size(), QSize(static_cast<int>(2 * width), static_cast<int>(std::ceil(2 * size.height()))));
                    // The stage's corners stay clear; the figures (or the mark) stand out in black.
                    EXPECT_EQ(qAlpha(frame.pixel(0, 0)), 0);
                    const Coverage coverage = coverageOf(frame);
                    // Multiplying before dividing keeps the integer bound close to nine tenths:
                    // 380 * 198 * 9 / 10 = 67716 pixels.
                    EXPECT_GT(coverage.covered, frame.width() * frame.height() * 9 / 10);
                    EXPECT_GT(coverage.dark, 20);
                    // What the frame is: the logo card at the loop's ends, the story in between.
                    const auto recording = test::recordFrame(story, t, size.width(), size.height());
                    // Of the four moments, 0 and 6.75 s fall on the logo card, and 2.25 and 4.5 s
                    // in the story.
                    const bool card = t <= 0.16 || t >= 6.6;
                    // The card is recognised by its ten recorded drawing steps, so a story frame
                    // must record some other number. A step added to the card has to change this
                    // count too.
                    EXPECT_EQ(recording.size() == 10, card);
                    EXPECT_GE(test::figureFills(recording).size(), 3u);
                    painter.drawImage(QPointF(gap + column * (size.width() + gap), gap + row * (size.height() + gap)), frame);
                }
            }
            // Painting ends before the sheet is read for saving.
            painter.end();
            const QString file = test::screenshotFolder() + QStringLiteral("/loading-stories-%1-%2.png")
                                                                .arg(static_cast<int>(width))
                                                                .arg(appearance);
            ASSERT_TRUE(sheet.save(file)) << file.toStdString();
        }
    }
}

struct ScreenFixture : ::testing::Test {
    QApplication& app = test::application();
    test::AnimationsOn animated;
    ManualExecutor timeline;
    double uptime() const { return 777 + std::chrono::duration<double>(timeline.now().time_since_epoch()).count(); }
    // Runs after a failed test too, so an early return from shoot() cannot leave the next test
    // with a changed palette.
    ~ScreenFixture() override {
        QApplication::setPalette(test::systemPalette());
        DesignEnvironment::setReduceMotion(qApp, false);
    }
    // `widget` in the "system" appearance it was made in, then in light and dark.
    void shoot(QWidget& widget, const QString& name, std::vector<QSize> sizes) {
        for (const auto& [appearance, palette] : test::appearances()) {
            QApplication::setPalette(palette);
            for (const QSize size : sizes) {
                widget.resize(size);
                // Lets the palette and size changes reach the widget before it is grabbed.
                QApplication::processEvents();
                // Only the width goes into the name, so two sizes of equal width in one call would
                // overwrite each other.
                const QString file = test::screenshotFolder() + "/" + name + "-" + appearance + "-" +
                                     QString::number(size.width()) + ".png";
                // A failed save returns from shoot() alone; the calling test carries on.
                ASSERT_TRUE(widget.grab().toImage().save(file)) << file.toStdString();
            }
        }
        QApplication::setPalette(test::systemPalette());
    }
};

TEST_F(ScreenFixture, SplashAtChosenMomentsAndStill) {
    struct Shot {
        const char* name;
        double seconds;
        bool still;
    };
    for (const Shot& shot : {Shot{"entering", 0.3, false}, Shot{"ring", 0.6, false}, Shot{"sheen", 1.0, false},
                             Shot{"breathing", 3.0, false}, Shot{"still", 0, true}}) {
        SCOPED_TRACE(shot.name);
        // Set before the splash is made, so it starts in the mode its shot asks for.
        DesignEnvironment::setReduceMotion(qApp, shot.still);
        StartupSplashView splash(StartupSplashView::Clock{[this] { return uptime(); }, &timeline}, nullptr);
        splash.resize(1040, 680);
        splash.show();
        // The timeline is shared by the shots and not rewound: "ring" begins with the 300 ms of
        // "entering" already on it. Each shot makes a new splash and advances by its own time.
        timeline.advance(std::chrono::milliseconds(static_cast<int>(shot.seconds * 1000)));
        QApplication::processEvents();
        // The expected look is computed from the time the splash itself reports, so this checks
        // that the mark agrees with its splash at that moment.
        EXPECT_EQ(splash.mark()->look(), SplashLook::at(splash.seconds(), shot.still));
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&splash);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->text(QAccessible::Name), QStringLiteral("Halvorn Duro is starting"));
        shoot(splash, QStringLiteral("splash-") + QString::fromUtf8(shot.name), {QSize(1040, 680)});
    }
}

TEST_F(ScreenFixture, MotionLabLiveScrubbingAndWithAStory) {
    struct Shot {
        const char* name;
        std::function<void(MotionLabView&)> set;
        QString caption;
    };
    // "scrubbing" expects the playlist's caption because no story was chosen, even though a single
    // frame is shown.
    const std::vector<Shot> shots = {
        {"live", [](MotionLabView&) {}, QStringLiteral("Stories rotate on exact seven-second boundaries")},
        {"scrubbing",
         [](MotionLabView& lab) {
             lab.toggleScrubbing();
             lab.setScrubSeconds(2.25);
         },
         QStringLiteral("Stories rotate on exact seven-second boundaries")},
        {"story", [](MotionLabView& lab) { lab.chooseStory(LoadingStory::bossParry); },
         QStringLiteral("A precise guard redirects a heavy blow")},
    };
    for (const Shot& shot : shots) {
        SCOPED_TRACE(shot.name);
        MotionLabView lab(LoadingStoryPlayer::Clock{[this] { return uptime(); }, &timeline}, nullptr);
        lab.resize(1180, 800);
        lab.show();
        QApplication::processEvents();
        shot.set(lab);
        // Done after the shot's setting, since choosing a story restarts the live player. While
        // scrubbing, the live player is left alone.
        if (lab.livePlayer() && !lab.isScrubbing()) lab.livePlayer()->setScenePhase(ScenePhase::active);
        // No time passes before this, so the live shots stand 2.25 s after their start, the same
        // moment the scrubbing shot sets by hand.
        timeline.advance(std::chrono::milliseconds(2250));
        EXPECT_EQ(lab.captionText(), shot.caption);
        // Every control a person reaches is there by name.
        QStringList names;
        for (auto* button : lab.findChildren<QAbstractButton*>()) {
            // The filter leaves out the jump buttons while live, which exist but are hidden.
            if (button->isVisibleTo(&lab)) names << button->accessibleName();
        }
        for (const char* name : {"Auto playlist", "Sentinel Duel", "Portal Run", "Ember Forge", "Orbital Relay", "Boss Parry"}) {
            EXPECT_TRUE(names.contains(QString::fromUtf8(name))) << name;
        }
        EXPECT_TRUE(names.contains(lab.isScrubbing() ? QStringLiteral("Play live") : QStringLiteral("Scrub timing")));
        // "Seam" answers for the jump row: its name must be present while scrubbing and absent
        // while live.
        EXPECT_EQ(names.contains(QStringLiteral("Seam")), lab.isScrubbing());
        // The two sizes differ in width, so each gets a file of its own.
        shoot(lab, QStringLiteral("motion-lab-") + QString::fromUtf8(shot.name), {QSize(1180, 800), QSize(1040, 680)});
    }
}

}  // namespace
}  // namespace kw::app
