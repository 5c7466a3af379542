#pragma once

// The application's window: 1180 by 800 at first, never smaller than 1040 by 680, its size and
// place kept between runs; the application menu (About, "Check for Updates…", Quit) and the
// Help menu. Closing it ends the application through the shell's orderly quit, unless something
// runs that the quit would stop: the window then waits, hidden, for a later start. GUI thread.

#include <QMainWindow>

#include <functional>
#include <memory>

class QAction;

namespace kw {
class UserDefaults;
}

namespace kw::app {

class AppUpdateCommands;
class WhatsNewController;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    struct Commands {
        AppUpdateCommands& updates;
        WhatsNewController& whatsNew;
        std::shared_ptr<UserDefaults> preferences;  // where the size and place are kept
        // False when nothing could open the address; the window then says so.
        std::function<bool(const QUrl&)> openURL;
        std::function<void()> quit;                 // the orderly quit
        bool motionLab = false;
        // The menus wait for installMenus(): the first start shows its window before it builds
        // them (a menu bar asks the desktop's session bus whether it shows menus of its own).
        bool menusLater = false;
    };

    explicit MainWindow(Commands commands, QWidget* parent = nullptr);

    static constexpr QSize defaultSize{1180, 800};
    static constexpr QSize minimumContentSize{1040, 680};

    // Builds the menus once (the constructor does unless `menusLater`).
    void installMenus();

    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    QAction* whatsNewAction() const { return whatsNew_; }
    QAction* helpAction() const { return help_; }
    QAction* discordAction() const { return discord_; }
    QAction* quitAction() const { return quit_; }
    void showAbout();
    // Opens a link in the browser; when none can, a sentence with the address takes its place.
    void openLink(const QUrl& url);
    // The sentence shown when a link could not be opened.
    static QString linkFailureText(const QUrl& url);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void saveGeometryNow();

    Commands commands_;
    QAction* checkForUpdates_ = nullptr;
    QAction* whatsNew_ = nullptr;
    QAction* help_ = nullptr;
    QAction* discord_ = nullptr;
    QAction* quit_ = nullptr;
};

}  // namespace kw::app
