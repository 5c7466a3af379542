#pragma once

// The settings sheet of a game that a launcher environment owns. It does not trust the game it
// was given: it reads the launcher record again, finds the game in a fresh scan of the launcher's
// installed games, builds its settings context and only then hosts the game settings sheet. While
// it loads, when the launcher did not name the game's executable, or when loading fails, it shows
// a small dialog of its own, from which the person picks the executable or tries again.

#include "Concurrency/Async.hpp"
#include "GameSettings/GameCompatibilitySettingsView.hpp"
#include "DesignSystem/FileChooser.hpp"
#include "GameSettings/ManagedGameSettingsTarget.hpp"
#include "Launchers/LauncherGameDiscoverySnapshot.hpp"
#include "LauncherManagement/LauncherModel.hpp"

#include <QDialog>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class QAbstractButton;
class QStackedLayout;
class QVBoxLayout;

namespace kw::app {

class AppState;
class GameSettingsBlock;
class LauncherServices;
class PrimaryButton;

// What the sheet needs of the launcher model and its workspace. The workspace members are called
// on the worker and throw the workspace's own errors; the others on the GUI thread.
struct ManagedGameSettingsLaunchers {
    std::function<LauncherEntry(const std::string& launcherID)> entry;
    std::function<LauncherGameDiscoverySnapshot(const LauncherEntry&)> scanInstalledGames;
    std::function<Bottle(const LauncherEntry&)> bottle;
    std::function<LauncherGame(const std::string& launcherID, const std::string& name, const std::string& executable)>
        addGame;
    std::function<ManagedGameSettingsContext(const LauncherGame&, const LauncherEntry&, const Bottle&)> context;
    // GUI thread: where the game lives (none when it cannot be told), answered later.
    std::function<void(const LauncherGame&, const LauncherEntry&, std::function<void(std::optional<std::filesystem::path>)>)>
        gameLocation;
    // GUI thread: a library read that ends after the call, then `done`.
    std::function<void(std::function<void()> done)> refresh;
    // GUI thread: asks the person for one Windows program and returns; `answer` gets it, or none
    // when cancelled, when the panel closes (possibly after the sheet is gone).
    std::function<void(const QString& title, const std::filesystem::path& startFolder, FileAnswer answer)>
        chooseExecutable;

    // Over the launcher model as it stands and its services' workspace, with `chooser` (Qt's file
    // dialog when empty) asking over `window`.
    static ManagedGameSettingsLaunchers over(LauncherModel& model, std::shared_ptr<LauncherServices> services,
                                             QWidget* window, FileChooser chooser = {});
};

class ManagedGameSettingsSheet : public QDialog {
    Q_OBJECT

public:
    static constexpr int width = 520;

    // Hosts the settings sheet that `makeSettings` makes for the loaded target.
    using SettingsMaker = std::function<GameCompatibilitySettingsView*(ManagedGameSettingsTarget, QWidget* parent)>;

    ManagedGameSettingsSheet(Executors executors, LauncherGameSettings selection, ManagedGameSettingsLaunchers launchers,
                             SettingsMaker makeSettings, QWidget* parent = nullptr);
    ~ManagedGameSettingsSheet() override;

    // The sheet as the application shows it for LauncherModel's `gameSettings`: the launcher
    // screens call it with the model's selection. The workspace is `services`' (none: a
    // standard one over the support folder, as the model's own).
    static ManagedGameSettingsSheet* make(AppState& state, LauncherModel& model, LauncherGameSettings selection,
                                          QWidget* parent, std::shared_ptr<LauncherServices> services = nullptr);

    const LauncherGameSettings& selection() const { return selection_; }
    bool loading() const { return loading_; }
    const std::optional<QString>& error() const { return error_; }
    bool needsExecutable() const { return needsExecutable_; }
    const std::optional<ManagedGameSettingsTarget>& target() const { return target_; }
    GameCompatibilitySettingsView* settings() const { return settings_; }
    QAbstractButton* doneButton() const;

    // The executable prompt's button and "Retry", as the buttons call them.
    void chooseExecutable();
    void retry();

    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // `game`: the game to look for; none: the selection's.
    void load(const std::optional<LauncherGame>& game);
    // Records the person's chosen file as the game's executable when it lies inside `driveC`.
    void takeExecutable(const std::filesystem::path& driveC, const std::filesystem::path& chosen);
    void refresh();

    Executors hop_;
    LauncherGameSettings selection_;
    ManagedGameSettingsLaunchers launchers_;
    SettingsMaker makeSettings_;

    std::optional<ManagedGameSettingsTarget> target_;
    bool loading_ = true;
    std::optional<QString> error_;
    bool needsExecutable_ = false;
    bool started_ = false;

    QStackedLayout* pages_ = nullptr;
    QWidget* dialog_ = nullptr;
    GameSettingsBlock* body_ = nullptr;
    PrimaryButton* done_ = nullptr;
    GameCompatibilitySettingsView* settings_ = nullptr;
};

}  // namespace kw::app
