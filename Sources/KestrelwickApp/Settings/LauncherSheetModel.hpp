#pragma once

// The launcher model as the launcher sheets and the launcher library read and drive it: its
// published structs, the writes their bindings make, the operations they start, and the two
// workspace checks the add-game sheet makes. CoreLauncherSheetModel forwards to the
// application's LauncherModel; tests hand in a fake. GUI thread.

#include "LauncherManagement/LauncherModel.hpp"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kw::app {

class LauncherSheetModel : public QObject {
    Q_OBJECT
public:
    explicit LauncherSheetModel(QObject* parent = nullptr) : QObject(parent) {}
    ~LauncherSheetModel() override = default;

    // entries, running, runtimeReady, anyEnvironmentRunning, installedGames, libraryIssues,
    // libraryRefreshing, observedLibraryIDs, libraryReadError.
    virtual const LauncherLibrary& library() const = 0;
    // busy, error, stoppingIDs, launchingGameID.
    virtual const LauncherOperation& operation() const = 0;
    // showMainSteamSettings, healthReport, healthChecking, addingGameTo, gameSettings.
    virtual const LauncherSheets& sheets() const = 0;
    virtual const LauncherUninstallState& uninstallState() const = 0;

    virtual void setError(std::optional<std::string> error) = 0;
    virtual void editSheets(const std::function<void(LauncherSheets&)>& edit) = 0;
    // Drops a started game that was not yet seen running.
    virtual void discardPendingGameStart() = 0;

    virtual void refresh(std::function<void()> done = {}) = 0;
    virtual void play(const LauncherGame& game, const LauncherEntry& entry) = 0;
    virtual void removeGame(const LauncherGame& game, const LauncherEntry& entry) = 0;
    virtual void gameLocation(const LauncherGame& game, const LauncherEntry& entry,
                              std::function<void(std::optional<std::filesystem::path>)> done) = 0;
    virtual void addGame(const LauncherEntry& entry, const std::string& name, const std::string& executable) = 0;
    virtual void inspect(const LauncherEntry& entry) = 0;
    virtual void repairGraphics(const LauncherEntry& entry, bool chooseArchive) = 0;
    virtual void exportReport(const LauncherHealthReport& report) = 0;
    virtual void saveMainSteamGraphics(std::optional<GraphicsStack> choice) = 0;
    virtual void cancelUninstall() = 0;
    virtual void confirmUninstall() = 0;

    // The entry's drive_c folder (it need not exist); throws the workspace's refusal of its bottle.
    virtual std::filesystem::path driveC(const LauncherEntry& entry) = 0;
    // The workspace's check of a drive_c-relative executable path; throws its refusal.
    virtual std::filesystem::path executableURL(const std::string& relative, const LauncherEntry& entry) = 0;

    // The entry with this id among the model's entries, if any.
    std::optional<LauncherEntry> entry(const std::string& id) const;

Q_SIGNALS:
    // Any of the published structs changed.
    void changed();
};

class CoreLauncherSheetModel final : public LauncherSheetModel {
    Q_OBJECT
public:
    // `services` answers the workspace checks; the standard ones by default.
    explicit CoreLauncherSheetModel(LauncherModel& model,
                                    std::shared_ptr<LauncherServices> services = LauncherServices::standard(),
                                    QObject* parent = nullptr);

    const LauncherLibrary& library() const override { return model_.library(); }
    const LauncherOperation& operation() const override { return model_.operation(); }
    const LauncherSheets& sheets() const override { return model_.sheets(); }
    const LauncherUninstallState& uninstallState() const override { return model_.uninstallState(); }
    void setError(std::optional<std::string> error) override { model_.setError(std::move(error)); }
    void editSheets(const std::function<void(LauncherSheets&)>& edit) override { model_.editSheets(edit); }
    void discardPendingGameStart() override { model_.pendingGameStart.reset(); }
    void refresh(std::function<void()> done) override { model_.refresh(std::move(done)); }
    void play(const LauncherGame& game, const LauncherEntry& entry) override { model_.play(game, entry); }
    void removeGame(const LauncherGame& game, const LauncherEntry& entry) override { model_.removeGame(game, entry); }
    void gameLocation(const LauncherGame& game, const LauncherEntry& entry,
                      std::function<void(std::optional<std::filesystem::path>)> done) override {
        model_.gameLocation(game, entry, std::move(done));
    }
    void addGame(const LauncherEntry& entry, const std::string& name, const std::string& executable) override {
        model_.addGame(entry, name, executable);
    }
    void inspect(const LauncherEntry& entry) override { model_.inspect(entry); }
    void repairGraphics(const LauncherEntry& entry, bool chooseArchive) override {
        model_.repairGraphics(entry, chooseArchive);
    }
    void exportReport(const LauncherHealthReport& report) override { model_.exportReport(report); }
    void saveMainSteamGraphics(std::optional<GraphicsStack> choice) override { model_.saveMainSteamGraphics(choice); }
    void cancelUninstall() override { model_.cancelUninstall(); }
    void confirmUninstall() override { model_.confirmUninstall(); }
    std::filesystem::path driveC(const LauncherEntry& entry) override;
    std::filesystem::path executableURL(const std::string& relative, const LauncherEntry& entry) override;

private:
    LauncherModel& model_;
    std::shared_ptr<LauncherServices> services_;
};

}  // namespace kw::app
