#pragma once

// The line above the selected environment's content: its badge and name, "Running" while it runs,
// the primary Launch or Stop button, the settings button and the options menu. One view serves
// the main Steam environment (its state and actions are the application state's) and a launcher
// environment (the launcher model's). Every label and enabled state follows the two models; the
// header keeps only its open stop confirmation. GUI thread.

#include "Launchers/LauncherEntry.hpp"

#include <QWidget>

#include <optional>

class QAbstractButton;
class QToolButton;

namespace kw::app {

class AppState;
class LauncherConfirmation;
class LauncherModel;
class StyledButton;
class SymbolButton;
class TokenLabel;

class SelectedLauncherHeader : public QWidget {
    Q_OBJECT
public:
    SelectedLauncherHeader(AppState& state, LauncherModel& model, std::optional<LauncherEntry> entry, bool isSteam,
                           QWidget* parent = nullptr);

    bool active() const;
    bool working() const;
    QString displayName() const;

    // Shown now: the primary button (Launch or Stop), the settings button (null without Steam or
    // an entry), the options menu button.
    StyledButton* primaryButton() const;
    QAbstractButton* settingsButton() const { return settingsButton_; }
    QToolButton* optionsButton() const { return options_; }
    TokenLabel* runningLabel() const { return running_; }
    // The stop confirmation, open now, or null.
    LauncherConfirmation* stopConfirmation() const { return confirmStop_; }

private:
    void refresh();
    void pressLaunch();
    void askStop();
    void requestUninstall();

    AppState& state_;
    LauncherModel& model_;
    std::optional<LauncherEntry> entry_;
    bool isSteam_;
    TokenLabel* running_;
    StyledButton* launch_;
    StyledButton* stop_;
    QAbstractButton* settingsButton_ = nullptr;
    QToolButton* options_;
    LauncherConfirmation* confirmStop_ = nullptr;
};

}  // namespace kw::app
