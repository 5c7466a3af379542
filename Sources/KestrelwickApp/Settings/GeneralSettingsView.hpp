#pragma once

// The settings screen: a header bar with the way back to the library, a sidebar of sections
// ending in a one-line Apple graphics status, and the selected section's page in a scrolling
// pane (General, Updates, Apple graphics, Maintenance, Help & feedback, About). The main window
// shows it in place of its library content. It keeps only its own view state (the selected
// section, the Apple licence consent, the reset options and the reset it waits for), which
// starts afresh with every screen; everything else it reads from AppState and the update
// controller and changes through their operations. GUI thread.

#include "Settings/SettingsPorts.hpp"
#include "Settings/SettingsSection.hpp"
#include "Updates/FeedbackSettingsView.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QListWidget;
class QMessageBox;
class QScrollArea;
class QTimer;

namespace kw {
class UserDefaults;
}

namespace kw::app {

class AppState;
class AppearanceController;
class TokenLabel;
class WhatsNewController;

namespace settingsui {
class Dot;
}

struct SettingsScreenEnvironment {
    AppState& state;
    SettingsUpdates& updates;
    WhatsNewController& whatsNew;
    // Where "appearance.preference" lives (the application's preferences).
    std::shared_ptr<UserDefaults> defaults;
    // Applies a chosen theme at once; without one the choice is only stored.
    AppearanceController* appearance = nullptr;
    FileChooser chooseFile = qtFileChooser();
    // The page of Apple's developer site that offers the toolkit.
    std::string appleDownloadAddress = "https://developer.apple.com/games/game-porting-toolkit/";
    // The About page's version line, asked each time the page is drawn.
    std::function<QString()> versionText = mainBundleVersionText;
    // Where the Help & feedback page sends its reports and how it reads its summary's facts;
    // without one, the support form with this bundle, this computer and the engine `updates`
    // describes.
    std::optional<FeedbackSettingsView::Environment> feedback = std::nullopt;
    // Says a refused reset to assistive technology, every time it is refused.
    Announcer announce = accessibleAlert;
};

class GeneralSettingsView : public QWidget {
    Q_OBJECT
public:
    GeneralSettingsView(SettingsScreenEnvironment environment, SettingsSection initialSection,
                        std::function<void()> onBack, QWidget* parent = nullptr);
    ~GeneralSettingsView() override;

    SettingsSection selectedSection() const { return selectedSection_; }
    // The sidebar's selection; an empty one is ignored.
    void selectSection(std::optional<SettingsSection> section);
    QListWidget* sidebar() const { return sidebar_; }
    QScrollArea* contentPane() const { return pane_; }
    // The page shown now.
    QWidget* page() const { return page_; }
    QString statusLineText() const;
    bool statusLineReady() const;
    // The alert presented now (the deletion or the removal confirmation), or null.
    QMessageBox* alert() const { return alert_; }

    // The stored theme read as the picker shows it: any value but "light" or "dark" is System.
    static QString storedAppearance(const UserDefaults* defaults);

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class Pages;
    void tintSectionSymbols();
    void showPage();
    void refreshStatusLine();
    void presentAlert(QMessageBox* alert);
    void requestReset(bool deleteBottle);
    void resetAnswered();
    void resetRefused();
    void showRefusal(std::optional<std::string> refusal);

    SettingsScreenEnvironment env_;
    std::function<void()> onBack_;
    SettingsSection selectedSection_;
    bool didAcknowledgeAppleLicense_ = false;
    bool showResetOptions_ = false;
    bool showDeleteEnvironmentConfirmation_ = false;
    // A reset was asked for and its answer has not come; its refusal when it came back refused.
    bool awaitingReset_ = false;
    std::optional<std::string> resetRefusal_;
    // The refusal shown when the pending request was made; one in the same words comes back
    // after a moment off the page (`refusalReturn_`).
    std::optional<std::string> refusalAnswered_;
    std::optional<std::string> returningRefusal_;
    QTimer* refusalReturn_;

    QListWidget* sidebar_ = nullptr;
    settingsui::Dot* statusDot_;
    TokenLabel* statusText_;
    QScrollArea* pane_;
    QWidget* page_ = nullptr;
    QMessageBox* alert_ = nullptr;
    std::unique_ptr<Pages> pages_;
};

}  // namespace kw::app
