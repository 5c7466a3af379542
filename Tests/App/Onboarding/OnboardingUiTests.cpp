// The first-run flow as a person meets it: the moves between its pages, each page's states as
// tables over the application state (fakes behind it, manual executors), the keyboard, and
// screenshots of every state in the three appearances at both window sizes.

#include "App/AppTesting.hpp"
#include "App/State/FakeServices.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Engine/SetupError.hpp"
#include "DesignSystem/FileChooser.hpp"
#include "Onboarding/OnboardingPages.hpp"
#include "Onboarding/OnboardingView.hpp"
#include "Platform/HostTranslation.hpp"
#include "Shell/MainWindow.hpp"
#include "Support/TempDir.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QRegularExpression>
#include <QTest>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace kw::app {
namespace {

struct OnboardingApplicationFirst {
    OnboardingApplicationFirst() { test::application(); }
};

// The open panel: records each request and closes at once with `answer`, or, while `hold` is set,
// keeps the answer in `held` for the test to give.
struct FakeDiskImageChooser {
    std::optional<std::filesystem::path> answer;
    bool hold = false;
    FileAnswer held;
    std::vector<FileRequest> requests;

    static FileChooser over(std::shared_ptr<FakeDiskImageChooser> fake) {
        return [fake](const FileRequest& request, QWidget*, FileAnswer given) {
            fake->requests.push_back(request);
            if (fake->hold)
                fake->held = std::move(given);
            else
                given(fake->answer);
        };
    }
};

using Page = OnboardingView::Page;

QStringList visibleTexts(QWidget* root) {
    QStringList texts;
    for (auto* label : root->findChildren<QLabel*>()) {
        if (label->isVisibleTo(root) && !label->text().isEmpty()) texts << label->text();
    }
    return texts;
}

QString rowValue(StatusRow* row) {
    const auto labels = row->findChildren<TokenLabel*>();
    return labels.size() >= 2 ? labels.at(1)->text() : QString();
}

class OnboardingTest : private OnboardingApplicationFirst, public test::AppStateFixture {
protected:
    OnboardingTest() {
        setup->facts.architecture = "x86_64";
        setup->facts.macOSVersion = "6.1.0";
        setup->facts.rosettaInstalled = true;
        setup->facts.freeDiskGB = 120;
        launch->steamInstalled = true;
    }
    ~OnboardingTest() override { flow.reset(); }

    OnboardingView& open() {
        AppState& appState = make();
        drain();
        flow = std::make_unique<OnboardingView>(appState, FakeDiskImageChooser::over(picker));
        flow->resize(MainWindow::defaultSize);
        flow->show();
        drain();
        return *flow;
    }
    void next() {
        ASSERT_TRUE(flow->nextButton()->isEnabled()) << flow->nextButton()->text().toStdString();
        flow->nextButton()->click();
        drain();
    }
    void back() {
        flow->backButton()->click();
        drain();
    }
    template <class PageType>
    PageType& page() {
        auto* shown = dynamic_cast<PageType*>(flow->pageWidget());
        EXPECT_NE(shown, nullptr);
        return *shown;
    }
    void signIn(bool signedIn) {
        launch->loggedIn = signedIn;
        launch->bootstrapped = signedIn;
        state->pollSteamNow();
        drain();
    }

    // Every named control of the page lies inside the window, then a picture at both sizes in
    // "system", light and dark.
    void shoot(const QString& name) {
        for (const auto& [appearance, palette] : test::appearances()) {
            QApplication::setPalette(palette);
            for (const QSize size : {MainWindow::defaultSize, MainWindow::minimumContentSize}) {
                flow->resize(size);
                QApplication::processEvents();
                for (auto* button : flow->findChildren<QAbstractButton*>()) {
                    if (!button->isVisibleTo(flow.get()) || button->accessibleName().isEmpty()) continue;
                    if (button->window() != flow.get()) continue;
                    const QRect inside(button->mapTo(flow.get(), QPoint(0, 0)), button->size());
                    // Controls of the page may lie below the fold of the scrolling page area.
                    const bool inPage = flow->pageWidget()->isAncestorOf(button);
                    if (!inPage) {
                        EXPECT_TRUE(flow->rect().contains(inside)) << name.toStdString() << " "
                                                                  << button->accessibleName().toStdString();
                    }
                }
                const QString file = test::screenshotFolder() + "/onboarding-" + name + "-" + appearance + "-" +
                                     QString::number(size.width()) + ".png";
                ASSERT_TRUE(flow->grab().toImage().save(file)) << file.toStdString();
            }
        }
        QApplication::setPalette(test::systemPalette());
        flow->resize(MainWindow::defaultSize);
    }

    // A managed runtime whose wineserver can run: the D3DMetal route's engine is ready.
    WineRuntime managedRuntime() {
        for (const char* tool : {"wine", "wineserver"}) {
            const auto file = runtimeFolder.path() / tool;
            std::ofstream(file) << "#!/bin/sh\n";
            std::filesystem::permissions(file, std::filesystem::perms::owner_all);
        }
        return test::fakeRuntime(runtimeFolder.path().string());
    }

    kw::test::TempDir runtimeFolder{"onboarding-runtime"};
    std::shared_ptr<FakeDiskImageChooser> picker = std::make_shared<FakeDiskImageChooser>();
    std::unique_ptr<OnboardingView> flow;
};

// The frame: dots, Back, the next buttons and the moves of a first run.
TEST_F(OnboardingTest, AFirstRunWalksTheSixPages) {
    setup->run = [this](const SetupServices::ProgressHandler& progress) {
        progress({SetupStep::done, 6, 1.0, "Ready"});
        setup->complete = true;
    };
    setup->complete = false;
    OnboardingView& f = open();
    ASSERT_EQ(f.page(), Page::welcome);
    EXPECT_EQ(f.dots()->count(), 6);
    EXPECT_EQ(f.dots()->current(), 0);
    EXPECT_FALSE(f.backButton()->isVisibleTo(&f));
    EXPECT_FALSE(f.backToLibraryButton()->isVisibleTo(&f));
    EXPECT_EQ(f.nextButton()->text(), QStringLiteral("Get started"));
    shoot("welcome");
    next();
    EXPECT_EQ(f.page(), Page::system);
    EXPECT_TRUE(f.backButton()->isVisibleTo(&f));
    EXPECT_EQ(f.nextButton()->text(), QStringLiteral("Continue"));
    next();
    ASSERT_EQ(f.page(), Page::install);
    EXPECT_FALSE(f.nextButton()->isEnabled());
    page<OnboardingInstallPage>().installButton()->click();
    EXPECT_TRUE(state->setup().isInstalling);
    EXPECT_FALSE(f.backButton()->isEnabled());
    drain();
    // The setup finishing on the install page moves on by itself.
    EXPECT_EQ(f.page(), Page::appleGraphics);
    EXPECT_EQ(f.nextButton()->text(), QStringLiteral("Skip for now"));
    EXPECT_NE(dynamic_cast<SecondaryButton*>(f.nextButton()), nullptr);
    // Back always steps one page back: the install page, finished, with "Continue" enabled.
    back();
    EXPECT_EQ(f.page(), Page::install);
    EXPECT_TRUE(f.nextButton()->isEnabled());
    next();
    next();
    ASSERT_EQ(f.page(), Page::login);
    EXPECT_EQ(f.nextButton()->text(), QString::fromUtf8("I'm signed in \u2014 continue"));
    signIn(true);
    ASSERT_EQ(f.page(), Page::done);
    EXPECT_EQ(f.dots()->current(), 5);
    EXPECT_FALSE(f.backButton()->isVisibleTo(&f));
    auto* start = dynamic_cast<PrimaryButton*>(f.nextButton());
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->text(), QStringLiteral("Start playing"));
    EXPECT_TRUE(start->isLarge());
    shoot("done");
    next();
    EXPECT_EQ(state->setup().phase, AppPhase::main);
}

// The moves that happen by themselves happen on a change only, and only from their own page.
TEST_F(OnboardingTest, AutomaticMovesHappenOnAChangeOnly) {
    setup->complete = true;
    launch->loggedIn = true;
    launch->bootstrapped = true;
    OnboardingView& f = open();
    next();
    next();
    // Setup already complete: the install page is skipped.
    ASSERT_EQ(f.page(), Page::appleGraphics);
    next();
    ASSERT_EQ(f.page(), Page::login);
    // Signed in before the page showed: no change, no move; the button still moves on.
    state->pollSteamNow();
    drain();
    EXPECT_EQ(f.page(), Page::login);
    signIn(false);
    back();
    ASSERT_EQ(f.page(), Page::appleGraphics);
    // Signing in on another page moves nothing.
    signIn(true);
    EXPECT_EQ(f.page(), Page::appleGraphics);
    next();
    next();
    EXPECT_EQ(f.page(), Page::done);
    // Setup finishing while another page shows moves nothing either.
    state->setSetupFinished(false);
    back();
    back();
    ASSERT_EQ(f.page(), Page::appleGraphics);
    state->setSetupFinished(true);
    EXPECT_EQ(f.page(), Page::appleGraphics);
}

TEST_F(OnboardingTest, TheProcessorAloneGatesTheSystemPage) {
    setup->facts.rosettaInstalled = false;  // on this platform: no x86-64 Windows code runs
    setup->facts.freeDiskGB = 3;
    OnboardingView& f = open();
    next();
    ASSERT_EQ(f.page(), Page::system);
    EXPECT_FALSE(f.nextButton()->isEnabled());
    setup->facts.rosettaInstalled = true;
    back();
    next();  // the page takes the facts again when it comes into view
    EXPECT_TRUE(f.nextButton()->isEnabled());
}

// Back to the library on the return path; the flow made again starts at the welcome page with
// the terms unticked.
TEST_F(OnboardingTest, TheReturnPathAndReEntry) {
    setup->complete = true;
    OnboardingView& f = open();
    EXPECT_FALSE(f.backToLibraryButton()->isVisibleTo(&f));
    state->beginSteamReinstallation();
    drain();
    ASSERT_TRUE(f.backToLibraryButton()->isVisibleTo(&f));
    EXPECT_TRUE(f.backToLibraryButton()->isEnabled());
    next();
    next();
    ASSERT_EQ(f.page(), Page::appleGraphics);
    page<OnboardingAppleGraphicsPage>().licenceBox()->setChecked(true);
    EXPECT_TRUE(f.didAcknowledgeAppleLicense());
    // The flag holds across pages of the same flow.
    back();
    next();
    EXPECT_TRUE(page<OnboardingAppleGraphicsPage>().licenceBox()->isChecked());
    state->runSetup();
    EXPECT_FALSE(f.backToLibraryButton()->isEnabled());
    EXPECT_FALSE(f.backButton()->isEnabled());
    drain();
    f.backToLibraryButton()->click();
    drain();
    EXPECT_EQ(state->setup().phase, AppPhase::main);

    OnboardingView again(*state, FakeDiskImageChooser::over(picker));
    EXPECT_EQ(again.page(), Page::welcome);
    EXPECT_FALSE(again.didAcknowledgeAppleLicense());
}

// A page changes at once and fades in over the old one unless motion is reduced; either way the
// flow settles on the page it moved to, drawn directly, also after a change during a fade and
// after the automatic move. Waits for the fade with a generous bound, never for a duration.
TEST_F(OnboardingTest, PageChangesFadeUnlessMotionIsReducedAndSettleEitherWay) {
    struct AnimationsOn {
        AnimationsOn() { DesignEnvironment::setAnimationsEnabled(true); }
        ~AnimationsOn() { DesignEnvironment::setAnimationsEnabled(false); }
    } animations;
    setup->run = [this](const SetupServices::ProgressHandler& progress) {
        progress({SetupStep::done, 6, 1.0, "Ready"});
        setup->complete = true;
    };
    for (const bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "full motion");
        flow.reset();
        setup->complete = false;
        OnboardingView& f = open();
        DesignEnvironment::setReduceMotion(&f, reduced);
        const auto settled = [&f] {
            return QTest::qWaitFor(
                [&f] { return !f.pageFadeRunning() && f.pageArea()->widget()->graphicsEffect() == nullptr; }, 10000);
        };
        next();
        EXPECT_EQ(f.page(), Page::system);
        EXPECT_EQ(f.dots()->current(), 1);
        EXPECT_EQ(f.pageFadeRunning(), !reduced);
        next();  // while the first change still fades
        ASSERT_EQ(f.page(), Page::install);
        ASSERT_TRUE(settled());
        EXPECT_TRUE(page<OnboardingInstallPage>().installButton()->isVisible());

        page<OnboardingInstallPage>().installButton()->click();
        drain();
        ASSERT_EQ(f.page(), Page::appleGraphics);
        EXPECT_EQ(f.pageFadeRunning(), !reduced);
        ASSERT_TRUE(settled());
        EXPECT_EQ(f.dots()->current(), 3);
        EXPECT_TRUE(f.pageWidget()->isVisible());
        EXPECT_EQ(f.nextButton()->text(), QStringLiteral("Skip for now"));
        EXPECT_TRUE(f.nextButton()->isEnabled());
    }
}

TEST_F(OnboardingTest, SystemPageRows) {
    struct Case {
        const char* name;
        bool x86CodeRuns;
        bool rosettaInstalled;
        bool installing;
        int64_t freeGB;
        std::vector<StatusRow::State> states;
        QString rosettaValue;
        QString diskValue;
        bool processorCard;
        bool rosettaCard;
    };
    using S = StatusRow::State;
    // On this platform the processor row follows whether x86-64 Windows code runs, which is also
    // what the Rosetta row reads: an unsupported processor is one where neither holds.
    const std::vector<Case> cases{
        {"25 GB", true, true, false, 25, {S::ok, S::ok, S::ok, S::ok}, "Not needed", "25 GB", false, false},
        {"24 GB", true, true, false, 24, {S::ok, S::ok, S::ok, S::warn}, "Not needed", "24 GB", false, false},
        {"0 GB", true, true, false, 0, {S::ok, S::ok, S::ok, S::warn}, "Not needed", "0 GB", false, false},
        {"unsupported processor", false, false, false, 120, {S::ok, S::fail, S::warn, S::ok}, "Not available", "120 GB",
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup->facts.rosettaInstalled = c.rosettaInstalled;
        setup->facts.freeDiskGB = c.freeGB;
        setup->facts.architecture = c.x86CodeRuns ? "x86_64" : "riscv64";
        OnboardingView& f = open();
        next();
        auto& system = page<OnboardingSystemPage>();
        const auto rows = system.rows();
        ASSERT_EQ(rows.size(), 4u);
        std::vector<S> states;
        for (auto* row : rows) states.push_back(row->state());
        EXPECT_EQ(states, c.states);
        // On this port each row names what it measured: the kernel's version, the processor, and
        // x86-64 code that needs no translation.
        EXPECT_EQ(rows[0]->accessibleName(), QStringLiteral("Linux kernel"));
        EXPECT_EQ(rowValue(rows[0]), QStringLiteral("6.1.0"));
        EXPECT_EQ(rows[1]->accessibleName(), QStringLiteral("Processor"));
        EXPECT_EQ(rows[2]->accessibleName(), QStringLiteral("x86-64 translation"));
        EXPECT_EQ(rowValue(rows[1]), QString::fromStdString(setup->facts.architecture));
        EXPECT_EQ(rowValue(rows[2]), c.rosettaValue);
        EXPECT_EQ(rowValue(rows[3]), c.diskValue);
        EXPECT_EQ(system.processorCard()->isVisibleTo(&system), c.processorCard);
        EXPECT_EQ(system.rosettaCard()->isVisibleTo(&system), c.rosettaCard);
        EXPECT_EQ(f.nextButton()->isEnabled(), !c.processorCard);
        if (c.processorCard) {
            shoot("system-unsupported");
            EXPECT_TRUE(visibleTexts(&system).contains(QStringLiteral("Halvorn Duro needs an Apple Silicon Mac (M1 or newer).")));
            EXPECT_EQ(system.processorCard()->retryButton(), nullptr);
        }
    }
}

// Rosetta's three states, with fake facts of an Apple-silicon Mac and a recording installer:
// missing, installing, installed; an installation that did not take returns to missing.
TEST_F(OnboardingTest, RosettaCard) {
    setup->facts.architecture = "arm64";
    setup->facts.isAppleSilicon = true;
    setup->facts.rosettaInstalled = false;
    OnboardingView& f = open();
    next();
    auto& system = page<OnboardingSystemPage>();
    EXPECT_TRUE(f.nextButton()->isEnabled());  // Rosetta is a warning only
    for (const bool takes : {false, true}) {
        SCOPED_TRACE(takes);
        ASSERT_TRUE(system.rosettaCard()->isVisibleTo(&system));
        EXPECT_EQ(system.rows()[2]->state(), StatusRow::State::warn);
        EXPECT_EQ(rowValue(system.rows()[2]), QString::fromUtf8(platform::systemCheckNames().translationMissing));
        EXPECT_EQ(system.rosettaButton()->text(), QStringLiteral("Install Rosetta"));
        if (takes) shoot("system-rosetta-missing");
        system.rosettaButton()->click();
        EXPECT_EQ(system.rows()[2]->state(), StatusRow::State::pending);
        EXPECT_EQ(rowValue(system.rows()[2]), QString::fromUtf8(platform::systemCheckNames().translationMissing));
        EXPECT_EQ(system.rosettaButton()->text(), QString::fromUtf8("Installing\u2026"));
        EXPECT_FALSE(system.rosettaButton()->isEnabled());
        if (takes) shoot("system-rosetta-installing");
        setup->facts.rosettaInstalled = takes;
        drain();
    }
    EXPECT_EQ(setup->rosettaRuns, 2);
    EXPECT_EQ(system.rows()[2]->state(), StatusRow::State::ok);
    EXPECT_EQ(rowValue(system.rows()[2]), QString::fromUtf8(platform::systemCheckNames().translationPresent));
    EXPECT_FALSE(system.rosettaCard()->isVisibleTo(&system));
    shoot("system-ready");
}

TEST_F(OnboardingTest, InstallPageStates) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        int currentIndex;
        QString copy;
        bool progress;
        bool story;
        bool button;
        QString buttonText;
        bool errorCard;
        bool success;
        std::vector<QString> icons;
    };
    const QString tick = "checkmark.circle.fill", spin = "spinner", wait = "circle";
    std::promise<void> held;
    std::thread runner;
    std::vector<Case> cases{
        {"not started", [] {}, -1, QString::fromUtf8("Getting ready\u2026"), false, false, true, "Install", false, false,
         {wait, wait, wait, wait, wait, wait}},
        {"running before the first report", [&] { state->runSetup(); }, -1, QString::fromUtf8("Getting ready\u2026"), true,
         true, false, "", false, false, {wait, wait, wait, wait, wait, wait}},
        {"running",
         [&] {
             // The setup holds on a thread of its own until the case is checked.
             setup->run = [&](const SetupServices::ProgressHandler& progress) {
                 progress({SetupStep::steam, 3, 0.5, "==> Downloading Steam"});
                 held.get_future().wait();
             };
             state->runSetup();
             runner = std::thread([&] { worker.runReady(); });
             while (!state->setup().setupProgress) {
                 ASSERT_TRUE(gui.waitForWork(std::chrono::seconds(30)));
                 gui.runReady();
             }
         },
         3, QString::fromUtf8("Downloading Steam\u2026 grab a coffee, this is the long one."), true, true, false, "", false,
         false, {tick, tick, tick, spin, wait, wait}},
        {"failed",
         [&] {
             setup->run = [](const SetupServices::ProgressHandler& progress) {
                 progress({SetupStep::prereqs, 4, 0.7, "==> Visual C++"});
                 throw kw::Error("<b>Download failed</b><img src=\"/dev/zero\">");
             };
             state->runSetup();
             drain();
         },
         4, QString::fromUtf8("Installing Windows essentials (Visual C++ runtime)\u2026"), true, false, true,
         "Retry install", true, false, {tick, tick, tick, tick, wait, wait}},
        {"refused for good",
         [&] {
             setup->run = [](const SetupServices::ProgressHandler& progress) {
                 progress({SetupStep::steam, 3, 0.5, "==> Downloading Steam"});
                 throw SetupError::stepRefused(SetupStep::steam, "SteamSetup.exe cannot run on this computer.",
                                               "Start it with a system that can, then open the application again.");
             };
             state->runSetup();
             drain();
         },
         3, QString::fromUtf8("Downloading Steam\u2026 grab a coffee, this is the long one."), true, false, false, "",
         true, false, {tick, tick, tick, wait, wait, wait}},
        {"finished but incomplete",
         [&] {
             setup->run = [](const SetupServices::ProgressHandler& progress) {
                 progress({SetupStep::done, 6, 1.0, "Ready"});
             };
             state->runSetup();
             drain();
         },
         6, "All set!", true, false, true, "Retry install", true, false, {tick, tick, tick, tick, tick, tick}},
        {"finished",
         [&] {
             setup->complete = true;
             setup->run = [](const SetupServices::ProgressHandler& progress) {
                 progress({SetupStep::done, 6, 1.0, "Ready"});
             };
             state->runSetup();
             drain();
         },
         6, "All set!", true, false, false, "", false, true, {tick, tick, tick, tick, tick, tick}},
        {"finished before the flow showed", [&] { state->setSetupFinished(true); }, 6,
         QString::fromUtf8("Getting ready\u2026"), false, false, false, "", false, true, {tick, tick, tick, tick, tick, tick}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setup->complete = false;
        setup->run = [](const SetupServices::ProgressHandler&) {};
        OnboardingView& f = open();
        next();
        next();
        ASSERT_EQ(f.page(), Page::install);
        c.arrange();
        // A setup that finished here moved the flow on: Back shows the install page as it stands.
        if (f.page() == Page::appleGraphics) back();
        ASSERT_EQ(f.page(), Page::install);
        auto& install = page<OnboardingInstallPage>();
        EXPECT_EQ(install.currentIndex(), c.currentIndex);
        EXPECT_EQ(install.friendlyCopy(), c.copy);
        EXPECT_EQ(install.progressGroup()->isVisibleTo(&install), c.progress);
        EXPECT_EQ(install.storyPlayer()->isVisibleTo(&install), c.story);
        EXPECT_EQ(install.storyPlayer()->size(), QSize(190, 99));
        EXPECT_EQ(install.installButton()->isVisibleTo(&install), c.button);
        if (c.button) {
            EXPECT_EQ(install.installButton()->text(), c.buttonText);
            EXPECT_EQ(install.installButton()->accessibleName(), c.buttonText);
        }
        EXPECT_EQ(install.errorCard()->isVisibleTo(&install), c.errorCard);
        // The card's Retry is offered where the page's own button is: never for a refusal a retry
        // cannot change, whose sentence says what to do instead.
        if (c.errorCard) {
            EXPECT_EQ(install.errorCard()->retryButton()->isVisibleTo(&install), c.button);
        }
        EXPECT_EQ(install.successLine()->isVisibleTo(&install), c.success);
        std::vector<QString> icons;
        for (const auto& look : install.rowLooks()) icons.push_back(look.icon);
        EXPECT_EQ(icons, c.icons);
        if (c.errorCard && state->setup().setupError) {
            // The failure is shown as typed, markup and all.
            EXPECT_EQ(install.errorCard()->detailLabel()->text(), QString::fromStdString(*state->setup().setupError));
            EXPECT_EQ(install.errorCard()->detailLabel()->textFormat(), Qt::PlainText);
        }
        if (c.progress) {
            EXPECT_EQ(install.copyLabel()->text(), c.copy);
            // After a failure the card speaks alone: no progress sentence beneath it.
            EXPECT_EQ(install.copyLabel()->isVisibleTo(&install), !c.errorCard);
        }
        if (c.button) {
            // The button, focused, is in sight at the window's default size and at its smallest.
            f.activateWindow();
            install.installButton()->setFocus(Qt::OtherFocusReason);
            for (const QSize size : {MainWindow::defaultSize, MainWindow::minimumContentSize}) {
                f.resize(size);
                QApplication::processEvents();
                const QRect seen(QPoint(0, 0), f.pageArea()->viewport()->size());
                const QRect button(install.installButton()->mapTo(f.pageArea()->viewport(), QPoint(0, 0)),
                                   install.installButton()->size());
                EXPECT_TRUE(seen.contains(button)) << "the focused button is cut at " << size.width();
            }
            f.resize(MainWindow::defaultSize);
        }
        std::string name = c.name;
        std::replace(name.begin(), name.end(), ' ', '-');
        shoot(QString::fromStdString("install-" + name));
        if (runner.joinable()) {
            held.set_value();
            runner.join();
            held = std::promise<void>();
        }
        drain();
    }
}

// After a failure "Retry install" is in sight, at the window's default size and at its smallest
// (also when the window gets smaller afterwards), without anyone scrolling to it: with a long failure in the card and a full log tail under the
// bar, the page is taller than its area and the button would sit below the fold. The failure's
// sentence stays in sight with it, however long the log tail it carries. The button the
// failure's sentence tells the person to choose is that one, by its title. Coming back to the page
// after a failure shows it in sight too.
TEST_F(OnboardingTest, AfterAFailureRetryInstallIsInSight) {
    struct Failure {
        std::string what;
        std::vector<std::string> lines; // the log before the failure; a short one grows after it
        std::string sentence;
    };
    const std::vector<Failure> failures = {
        {"installer",
         {"==> Checking Rosetta 2", "==> Unpacking the engine", "==> Creating the bottle", "==> Downloading Steam",
          "==> Connecting", "==> Still connecting"},
         "Setup step 'Installing Steam' failed: steam.exe missing after setup (exit 2). The cached "
         "installer was discarded \u2014 just retry. Log tail:\nNSIS error: the installer could not "
         "write to the Steam folder"},
        {"offline",
         {"==> Checking Rosetta 2"},
         "The HalvornRuntime-2.0 engine could not be downloaded, so check your network connection and "
         "choose Retry install; the steps already done are kept."},
        // An installer's failure carries up to 800 characters of its log.
        {"installer with its log",
         {"==> Checking Rosetta 2", "==> Unpacking the engine", "==> Creating the bottle", "==> Downloading Steam",
          "==> Installing Steam", "==> Still installing"},
         "Setup step 'Installing Steam' failed: steam.exe missing after setup (exit 2). The cached "
         "installer was discarded \u2014 just retry. Log tail:\n" +
             [] {
                 std::string tail;
                 for (int line = 1; tail.size() < 800; ++line) {
                     tail += "0" + std::to_string(line % 10) + "4c:err:module:import_dll Library MSVCP140.dll (which is "
                                                              "needed by L\"C:\\Program Files\\Steam\\steam.exe\") not found\n";
                 }
                 return tail.substr(0, 800);
             }()},
    };
    for (const QSize size : {MainWindow::defaultSize, MainWindow::minimumContentSize}) {
        for (const auto& [what, lines, failure] : failures) {
            SCOPED_TRACE(what + " at " + std::to_string(size.width()));
            setup->complete = false;
            setup->run = [lines = lines, failure = failure](const SetupServices::ProgressHandler& progress) {
                for (const std::string& line : lines) progress({SetupStep::engine, 1, 0.2, line});
                throw kw::Error(failure);
            };
            OnboardingView& f = open();
            f.resize(size);
            next();
            next();
            ASSERT_EQ(f.page(), Page::install);
            const auto inSight = [&](const char* when) {
                QApplication::processEvents();  // as the window's event loop would, after the change
                auto& install = page<OnboardingInstallPage>();
                ASSERT_TRUE(install.installButton()->isVisibleTo(&install)) << when;
                ASSERT_EQ(install.installButton()->text(), QStringLiteral("Retry install")) << when;
                const QRect seen(QPoint(0, 0), f.pageArea()->viewport()->size());
                const QRect button(install.installButton()->mapTo(f.pageArea()->viewport(), QPoint(0, 0)),
                                   install.installButton()->size());
                EXPECT_TRUE(seen.contains(button)) << when << ": the button spans " << button.top() << " to "
                                                   << button.bottom() << " of " << seen.height();
                TokenLabel* sentence = install.errorCard()->detailLabel();
                ASSERT_TRUE(sentence->isVisibleTo(&install)) << when;
                const QRect told(sentence->mapTo(f.pageArea()->viewport(), QPoint(0, 0)), sentence->size());
                EXPECT_TRUE(seen.contains(told)) << when << ": the sentence spans " << told.top() << " to "
                                                 << told.bottom() << " of " << seen.height();
                // "choose <title>" names a button of the page by its title.
                const QString said = install.errorCard()->detailLabel()->text();
                const QRegularExpressionMatch named = QRegularExpression(QStringLiteral("choose ([^;.]+)")).match(said);
                if (named.hasMatch()) {
                    EXPECT_EQ(named.captured(1), install.installButton()->text()) << when;
                }
            };
            // Pressed without taking the focus, as a pointer press does where buttons take none.
            f.activateWindow();
            f.backButton()->setFocus(Qt::OtherFocusReason);
            page<OnboardingInstallPage>().installButton()->click();
            drain();
            ASSERT_TRUE(state->setup().setupError);
            inSight("after the failure");
            // A window made smaller after the failure keeps the button in sight, and the sentence,
            // even after the person scrolled down to the log's tail.
            if (size == MainWindow::defaultSize) {
                f.pageArea()->verticalScrollBar()->setValue(f.pageArea()->verticalScrollBar()->maximum());
                for (const QSize step : {MainWindow::minimumContentSize, MainWindow::defaultSize, MainWindow::minimumContentSize}) {
                    f.resize(step);
                    QApplication::processEvents();
                }
                inSight("after the window shrank");
                f.resize(size);
            }
            if (what == "installer" && size == MainWindow::defaultSize) shoot(QStringLiteral("install-failed-long"));
            if (what == "offline" && size == MainWindow::minimumContentSize) shoot(QStringLiteral("install-failed-offline"));
            if (what == "installer with its log" && size == MainWindow::minimumContentSize) {
                shoot(QStringLiteral("install-failed-log-tail"));
            }
            f.resize(size);
            back();
            next();
            ASSERT_EQ(f.page(), Page::install);
            inSight("back on the page");
            flow.reset();
        }
    }
}

// A refusal that a new run cannot change hides the card's Retry: its sentence, the longest the
// page shows without a log (a 32-bit installer on a system that runs no 32-bit code), lies wholly
// inside the card at the window's default size and at its smallest, and after the window changed
// size; the card ends 16 below it.
TEST_F(OnboardingTest, ARefusalsSentenceStaysInsideItsCard) {
    const std::string refusal =
        "SteamSetup.exe is a 32-bit Windows program, and this computer cannot run 32-bit programs: its system "
        "runs no 32-bit code.";
    const std::string whatToDo =
        "Trying again changes nothing on this computer: start it with a system that runs 32-bit programs (on "
        "Linux, a kernel with its IA-32 emulation on, for example started with ia32_emulation=1), then open "
        "Halvorn Duro again; the steps already done are kept.";
    for (const QSize size : {MainWindow::defaultSize, MainWindow::minimumContentSize}) {
        SCOPED_TRACE(size.width());
        setup->complete = false;
        setup->run = [&](const SetupServices::ProgressHandler& progress) {
            progress({SetupStep::steam, 3, 0.5, "==> Downloading Steam"});
            throw SetupError::stepRefused(SetupStep::steam, refusal, whatToDo);
        };
        OnboardingView& f = open();
        f.resize(size);
        next();
        next();
        ASSERT_EQ(f.page(), Page::install);
        page<OnboardingInstallPage>().installButton()->click();
        drain();
        QApplication::processEvents();
        auto& install = page<OnboardingInstallPage>();
        ErrorCard* card = install.errorCard();
        ASSERT_TRUE(card->isVisibleTo(&install));
        ASSERT_FALSE(card->retryButton()->isVisibleTo(&install));
        const auto inside = [&](const char* when) {
            const TokenLabel* sentence = card->detailLabel();
            EXPECT_EQ(sentence->text().toStdString(), "Setup step 'Installing Steam' failed: " + refusal + " " + whatToDo);
            EXPECT_TRUE(card->shapeRect().contains(QRectF(sentence->geometry())))
                << when << ": the sentence spans " << sentence->geometry().top() << " to "
                << sentence->geometry().bottom() << ", the card ends at " << card->shapeRect().bottom();
            EXPECT_EQ(card->shapeRect().bottom() - sentence->geometry().bottom() - 1, 16) << when;
        };
        inside("after the refusal");
        for (const QSize step : {MainWindow::minimumContentSize, MainWindow::defaultSize, size}) {
            f.resize(step);
            QApplication::processEvents();
        }
        inside("after the window changed size");
        if (size == MainWindow::minimumContentSize) shoot(QStringLiteral("install-refused-32-bit"));
        flow.reset();
    }
}

TEST_F(OnboardingTest, InstallTitlesAndAStartedRunCannotStartTwice) {
    setup->complete = false;
    OnboardingView& f = open();
    next();
    next();
    auto& install = page<OnboardingInstallPage>();
    std::vector<QString> titles;
    for (const auto& look : install.rowLooks()) titles.push_back(look.title);
    EXPECT_EQ(titles, (std::vector<QString>{"Checking Rosetta 2", "Installing HalvornRuntime-2.0",
                                            "Creating the Windows environment", "Installing Steam",
                                            "Installing game prerequisites", "Configuring graphics"}));
    EXPECT_TRUE(install.log()->showsPlaceholder());
    int runs = 0;
    setup->run = [&](const SetupServices::ProgressHandler&) { ++runs; };
    install.installButton()->click();
    state->runSetup();
    drain();
    EXPECT_EQ(runs, 1);
    (void)f;
}

TEST_F(OnboardingTest, AppleGraphicsStatusAndSteps) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        OnboardingAppleGraphicsPage::Status status;
        bool badgeAndSteps;
        QString next;
    };
    using St = OnboardingAppleGraphicsPage::Status;
    const GPTKImporter::GPTKImport imported{"2.1", "2026-12-01T10:00:00Z", "2026-12-01T09:59:00Z", "GPTK.dmg", "/gptk/lib", true};
    const std::vector<Case> cases{
        {"nothing", [] {}, St::add, true, "Skip for now"},
        {"system toolkit", [&] { graphics->detected = GPTKDetector::Installation{"/opt/gptk", {}, "2.0", "system", {}}; },
         St::foundNeedsAttention, true, "Skip for now"},
        {"imported, route not ready", [&] { graphics->current = imported; }, St::importedNeedsAttention, false, "Continue"},
        {"ready",
         [&] {
             graphics->current = imported;
             graphics->routeValidates = true;
             launch->select = [runtime = managedRuntime()](RuntimePreference) { return runtime; };
         },
         St::ready, false, "Continue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        graphics->detected.reset();
        graphics->current.reset();
        graphics->routeValidates = false;
        c.arrange();
        setup->complete = true;
        OnboardingView& f = open();
        state->refreshRuntimeInfo();
        drain();
        next();
        next();
        ASSERT_EQ(f.page(), Page::appleGraphics);
        drain();  // the detection the page started
        auto& apple = page<OnboardingAppleGraphicsPage>();
        EXPECT_EQ(apple.status(), c.status);
        EXPECT_EQ(apple.statusTitle()->text(), OnboardingAppleGraphicsPage::title(c.status));
        EXPECT_EQ(apple.badge()->isVisibleTo(&apple), c.badgeAndSteps);
        EXPECT_EQ(apple.stepsCard()->isVisibleTo(&apple), c.badgeAndSteps);
        EXPECT_EQ(f.nextButton()->text(), c.next);
        std::string name = c.name;
        std::replace(name.begin(), name.end(), ' ', '-');
        std::replace(name.begin(), name.end(), ',', '-');
        shoot(QString::fromStdString("apple-" + name));
    }
    EXPECT_EQ(OnboardingAppleGraphicsPage::title(St::add), QStringLiteral("Add Apple Game Porting Toolkit"));
    EXPECT_EQ(OnboardingAppleGraphicsPage::title(St::ready), QStringLiteral("Apple graphics is ready"));
    EXPECT_EQ(OnboardingAppleGraphicsPage::title(St::foundNeedsAttention),
              QString::fromUtf8("Imported \u2014 launch route needs attention"));
}

// The box gates the import; the panel's cancel changes nothing; an import runs with Back and the
// next button held; a failure stays under step 3 as typed; a success hides the steps.
TEST_F(OnboardingTest, AppleGraphicsImport) {
    setup->complete = true;
    OnboardingView& f = open();
    next();
    next();
    auto& apple = page<OnboardingAppleGraphicsPage>();
    EXPECT_EQ(apple.importButton()->text(), QString::fromUtf8("Choose GPTK DMG\u2026"));
    EXPECT_FALSE(apple.importButton()->isEnabled());
    apple.pickAndImport();
    EXPECT_TRUE(picker->requests.empty());
    apple.licenceBox()->setChecked(true);
    EXPECT_TRUE(apple.importButton()->isEnabled());
    apple.importButton()->click();  // cancelled
    ASSERT_EQ(picker->requests.size(), 1u);
    EXPECT_EQ(picker->requests[0].title, QStringLiteral("Select the Game Porting Toolkit .dmg you downloaded from Apple."));
    EXPECT_EQ(picker->requests[0].prompt, QStringLiteral("Import"));
    EXPECT_EQ(picker->requests[0].filters, QStringList{QStringLiteral("Disk images (*.dmg)")});
    EXPECT_EQ(picker->requests[0].kind, FileRequest::Kind::open);
    EXPECT_FALSE(state->toolkit().isImportingGPTK);

    picker->answer = "/home/player/Downloads/GPTK.dmg";
    graphics->import = [](const std::string&, const std::function<void(const std::string&)>&) -> GPTKImporter::GPTKImport {
        throw kw::Error("<b>Not a toolkit image</b><img src=\"/dev/zero\">");
    };
    apple.importButton()->click();
    ASSERT_TRUE(state->toolkit().isImportingGPTK);
    EXPECT_EQ(apple.importButton()->text(), QString::fromUtf8("Importing\u2026"));
    EXPECT_EQ(apple.importButton()->accessibleName(), QString::fromUtf8("Importing\u2026"));
    EXPECT_TRUE(apple.importButton()->showsSpinner());
    EXPECT_FALSE(apple.importButton()->isEnabled());
    EXPECT_FALSE(f.nextButton()->isEnabled());
    EXPECT_FALSE(f.backButton()->isEnabled());
    // Unticking the box while the import runs does not stop it.
    apple.licenceBox()->setChecked(false);
    EXPECT_TRUE(state->toolkit().isImportingGPTK);
    shoot("apple-importing");
    apple.licenceBox()->setChecked(true);
    drain();
    EXPECT_TRUE(f.backButton()->isEnabled());
    EXPECT_TRUE(apple.stepsCard()->isVisibleTo(&apple));
    EXPECT_TRUE(apple.importError()->isVisibleTo(&apple));
    EXPECT_EQ(apple.importError()->text(), QStringLiteral("<b>Not a toolkit image</b><img src=\"/dev/zero\">"));
    EXPECT_EQ(apple.importError()->textFormat(), Qt::PlainText);
    EXPECT_TRUE(apple.licenceBox()->isChecked());
    shoot("apple-failed");

    graphics->import = [this](const std::string& accepted, const std::function<void(const std::string&)>&) {
        graphics->current = GPTKImporter::GPTKImport{"2.1", "2026-12-01T10:00:00Z", accepted, "GPTK.dmg", "/gptk/lib", true};
        return *graphics->current;
    };
    apple.importButton()->click();
    drain();
    EXPECT_FALSE(apple.stepsCard()->isVisibleTo(&apple));
    EXPECT_EQ(f.nextButton()->text(), QStringLiteral("Continue"));
    shoot("apple-imported");
    apple.downloadButton()->click();
    EXPECT_EQ(host->openedURLs, std::vector<std::string>{OnboardingAppleGraphicsPage::appleDownloadAddress});
}

// The panel returns at once; an image chosen after the flow went away imports nothing.
TEST_F(OnboardingTest, AnImageChosenAfterTheFlowWentAwayIsDropped) {
    setup->complete = true;
    open();
    next();
    next();
    auto& apple = page<OnboardingAppleGraphicsPage>();
    apple.licenceBox()->setChecked(true);
    picker->hold = true;
    int imports = 0;
    graphics->import = [&](const std::string&, const std::function<void(const std::string&)>&) -> GPTKImporter::GPTKImport {
        ++imports;
        throw kw::Error("not reached");
    };
    apple.importButton()->click();
    ASSERT_TRUE(picker->held);
    EXPECT_FALSE(state->toolkit().isImportingGPTK);
    flow.reset();
    picker->held(std::filesystem::path("/home/player/Downloads/GPTK.dmg"));
    drain();
    EXPECT_FALSE(state->toolkit().isImportingGPTK);
    EXPECT_EQ(imports, 0);
}

TEST_F(OnboardingTest, SignInPageStates) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        QString button;
        bool buttonEnabled;
        std::optional<QString> busyTitle;
        bool signedInLine;
        bool log;
        bool errorCard;
    };
    const std::vector<Case> cases{
        {"ready", [] {}, "Open Steam & Sign in", true, std::nullopt, false, false, false},
        {"starting", [&] { state->launchSteam(); }, QString::fromUtf8("Opening Steam\u2026"), false,
         QString::fromUtf8("Opening Steam\u2026"), false, true, false},
        {"updating",
         [&] {
             launch->clientRunning = true;
             state->pollSteamNow();
             drain();
         },
         "Open Steam & Sign in", true, QString::fromUtf8("Steam is updating itself\u2026"), false, true, false},
        {"waiting for sign-in",
         [&] {
             launch->clientRunning = true;
             launch->bootstrapped = true;
             state->pollSteamNow();
             drain();
         },
         "Open Steam & Sign in", true, std::nullopt, false, true, false},
        // Signed in before the page showed (a change would move the flow to the done page).
        {"signed in",
         [&] {
             launch->clientRunning = true;
             launch->bootstrapped = true;
             launch->loggedIn = true;
         },
         "Open Steam & Sign in", true, std::nullopt, true, true, false},
        {"failed",
         [&] {
             steamLaunch->onLaunchClient = [](const auto&) { throw kw::Error("<b>Steam</b> would not start"); };
             state->launchSteam();
             drain();
         },
         "Open Steam & Sign in", true, std::nullopt, false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        launch->clientRunning = false;
        launch->bootstrapped = false;
        launch->loggedIn = false;
        launch->steamInstalled = true;
        setup->complete = true;
        const bool before = std::string(c.name) == "signed in";
        if (before) c.arrange();
        OnboardingView& f = open();
        next();
        next();
        next();
        ASSERT_EQ(f.page(), Page::login);
        if (!before) c.arrange();
        auto& login = page<OnboardingSignInPage>();
        EXPECT_EQ(login.startButton()->text(), c.button);
        EXPECT_EQ(login.startButton()->accessibleName(), c.button);
        EXPECT_EQ(login.startButton()->isEnabled(), c.buttonEnabled);
        EXPECT_EQ(login.busyBlock()->isVisibleTo(&login), c.busyTitle.has_value());
        if (c.busyTitle) {
            EXPECT_EQ(login.busyTitle()->text(), *c.busyTitle);
        }
        EXPECT_EQ(login.signedInLine()->isVisibleTo(&login), c.signedInLine);
        EXPECT_EQ(login.log()->isVisibleTo(&login), c.log);
        EXPECT_EQ(login.errorCard()->isVisibleTo(&login), c.errorCard);
        if (c.errorCard) {
            EXPECT_EQ(login.errorCard()->detailLabel()->text(), QStringLiteral("<b>Steam</b> would not start"));
            EXPECT_EQ(login.errorCard()->detailLabel()->textFormat(), Qt::PlainText);
            ASSERT_NE(login.errorCard()->retryButton(), nullptr);
            EXPECT_EQ(login.errorCard()->retryButton()->text(), QStringLiteral("Try again"));
        }
        std::string name = c.name;
        std::replace(name.begin(), name.end(), ' ', '-');
        shoot(QString::fromStdString("login-" + name));
        // The log tail takes the width the page gives it, up to 480 points, so that its lines read
        // whole rather than cut in a narrow well.
        if (c.log) {
            EXPECT_EQ(login.log()->width(), std::min(480, login.width()));
        }
        drain();
    }
}

// Tab walks the page and the footer in reading order.
TEST_F(OnboardingTest, TabWalksEachPageInReadingOrder) {
    setup->complete = true;
    OnboardingView& f = open();
    f.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&f, 10000));
    next();
    next();
    ASSERT_EQ(f.page(), Page::appleGraphics);
    auto& apple = page<OnboardingAppleGraphicsPage>();
    apple.licenceBox()->setChecked(true);
    apple.downloadButton()->setFocus();
    std::vector<QWidget*> reached{QApplication::focusWidget()};
    for (int step = 0; step < 4; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget());
    }
    const std::vector<QWidget*> expected{apple.downloadButton(), apple.licenceBox(), apple.importButton(),
                                         f.backButton(), f.nextButton()};
    EXPECT_EQ(reached, expected);
}

}  // namespace
}  // namespace kw::app
