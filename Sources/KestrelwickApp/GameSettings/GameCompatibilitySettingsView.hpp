#pragma once

// The per-game "Game settings" sheet: a header, a sidebar of four pages (Compatibility,
// Graphics, Dependencies, Diagnostics), the scheme picker and the selected page in a scrolling
// column, and a footer that says whether the changes were saved. Every accepted change is saved
// at once through the sheet's model; there is no Save button. Made fresh for every presentation.

#include "GameSettings/GameSettingsViewModel.hpp"

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QScrollArea;
class QVBoxLayout;

namespace kw::app {

class AppState;
class LauncherServices;
class PrimaryButton;
class SecondaryButton;
class TokenLabel;
class GameSettingsSegmentedControl;
class GameSettingsBlock;

class GameCompatibilitySettingsView : public QDialog {
    Q_OBJECT

public:
    static constexpr int defaultWidth = 900;
    static constexpr int defaultHeight = 600;
    static constexpr int minimumWidth = 760;
    static constexpr int minimumHeight = 520;

    // Makes the custom command sheet the Diagnostics page presents, as a child of the given window.
    using CustomCommandMaker = std::function<QDialog*(QWidget* parent)>;

    // No managed target: a Steam title of the main bottle. `application` must outlive the view.
    GameCompatibilitySettingsView(Executors executors, GameSettingsApplication& application, GameSettingsChecks checks,
                                  CompatProfile profile, std::optional<ManagedGameSettingsTarget> managedTarget,
                                  CustomCommandMaker customCommand, QWidget* parent = nullptr);
    ~GameCompatibilitySettingsView() override;

    // The sheet as the application shows it, over the application state and the real core:
    // for a Steam title, and for a game of another launcher whose settings `launchers`' workspace
    // saves.
    static GameCompatibilitySettingsView* forSteamTitle(AppState& state, const CompatProfile& profile,
                                                        QWidget* parent);
    static GameCompatibilitySettingsView* forManagedGame(AppState& state, std::shared_ptr<LauncherServices> launchers,
                                                         ManagedGameSettingsTarget target, QWidget* parent);

    GameSettingsViewModel& model() const { return *model_; }
    // Controls by role, for the tests and the tab order.
    const std::vector<QAbstractButton*>& sectionButtons() const { return sectionButtons_; }
    GameSettingsSegmentedControl* schemePicker() const { return schemePicker_; }
    QAbstractButton* restoreButton() const;
    QAbstractButton* doneButton() const;
    QComboBox* picker(const QString& title) const;
    QCheckBox* toggle(const QString& title) const;
    QScrollArea* content() const { return scroll_; }
    bool showsCustomCommand() const { return customCommandSheet_ != nullptr; }

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void build();
    QWidget* buildCompatibilityPage();
    QWidget* buildGraphicsPage();
    QWidget* buildDependenciesPage();
    QWidget* buildDiagnosticsPage();
    QComboBox* addPicker(QVBoxLayout* into, const QString& title, const QString& detail, int width, QWidget* parent);
    QCheckBox* addToggle(QVBoxLayout* into, const QString& title, const QString& detail, QWidget* parent);
    void refresh();
    void refreshCompatibility();
    void refreshGraphics();
    void refreshDependencies();
    void refreshDiagnostics();
    void orderTabs();
    void presentCustomCommand();

    std::unique_ptr<GameSettingsApplication> ownedApplication_;
    GameSettingsViewModel* model_;
    CustomCommandMaker customCommand_;
    QDialog* customCommandSheet_ = nullptr;

    std::vector<QAbstractButton*> sectionButtons_;
    std::vector<QWidget*> pages_;
    TokenLabel* badge_ = nullptr;
    QWidget* badgeSymbolSlot_ = nullptr;
    GameSettingsSegmentedControl* schemePicker_ = nullptr;
    TokenLabel* saveError_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    SecondaryButton* restore_ = nullptr;
    TokenLabel* status_ = nullptr;
    PrimaryButton* done_ = nullptr;
    std::map<QString, QComboBox*> pickers_;
    std::map<QString, QCheckBox*> toggles_;

    // Compatibility.
    GameSettingsBlock* syncNote_ = nullptr;
    GameSettingsBlock* rules_ = nullptr;
    // Graphics.
    GameSettingsBlock* stackNote_ = nullptr;
    GameSettingsBlock* components_ = nullptr;
    QWidget* moltenVKRow_ = nullptr;
    GameSettingsBlock* moltenVKReadout_ = nullptr;
    // Dependencies and diagnostics.
    GameSettingsBlock* dependencies_ = nullptr;
    GameSettingsBlock* plan_ = nullptr;
    QAbstractButton* customCommandButton_ = nullptr;
    QAbstractButton* logsButton_ = nullptr;
};

}  // namespace kw::app
