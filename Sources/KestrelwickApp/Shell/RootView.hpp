#pragma once

// The content of every window outside the animation preview: the first-run flow or the main
// view by the application's phase, the start-up splash over them until start-up is done (the
// content beneath takes no input meanwhile), the update banner at the bottom while an update
// waits and no splash shows, and the Epic connection sheet while the application state asks
// for it. GUI thread.

#include <QUrl>
#include <QWidget>

#include <memory>

class QStackedLayout;

namespace kw {
class UserDefaults;
}

namespace kw::app {

class AppState;
class AppUpdateCommands;
class EpicConnectionSheet;
class LauncherModel;
class MainView;
class GameArtworkStore;
class StartupSequence;
class UpdateBanner;
class WhatsNewController;

class RootView : public QWidget {
    Q_OBJECT
public:
    struct Models {
        AppState& state;
        LauncherModel& launchers;
        AppUpdateCommands& updates;
        WhatsNewController& whatsNew;
        std::shared_ptr<UserDefaults> preferences;
        QUrl epicLoginURL;
        // The covers of the games grid; none keeps placeholders (tests that stay off the network).
        GameArtworkStore* covers = nullptr;
    };

    // `showingSplash`: true for the first window of the process.
    RootView(Models models, bool showingSplash, QWidget* parent = nullptr);

    // Connects the start-up sequence's end of the splash hold to the fade.
    void follow(StartupSequence& startup);
    // Ends the splash now (after its fade, when animations run).
    void finishSplash(int fadeMilliseconds = 0);

    bool isShowingSplash() const { return splash_ != nullptr; }
    MainView* mainView() const { return main_; } // null in the first-run flow
    QWidget* phaseContent() const { return content_; }
    UpdateBanner* banner() const { return banner_; }
    EpicConnectionSheet* epicSheet() const { return epicSheet_; }

private:
    void refreshPhase();
    void refreshBanner();
    void refreshEpicSheet();

    Models models_;
    QStackedLayout* layers_;
    QWidget* content_ = nullptr;
    MainView* main_ = nullptr;
    bool showingMain_ = false;
    QWidget* splash_ = nullptr;
    UpdateBanner* banner_;
    EpicConnectionSheet* epicSheet_ = nullptr;
};

}  // namespace kw::app
