/*
 * Gives the sheets a launcher model whose every state a test decides. Tests write the public
 * structs and call publish(), and the sheets read them back through the const accessors. An
 * accepted save and the two uninstall answers also change the state by themselves, under guards
 * that ignore a request out of turn. Nothing finishes on its own: a test ends a save with
 * finishOperation() and runs the kept refresh callbacks itself.
 */
#pragma once

// A launcher model for the sheets' tests: its structs are public, each operation is recorded
// and does what the test scripts, and the workspace checks go to a real workspace when given.

#include "Settings/LauncherSheetModel.hpp"

#include <string>
#include <vector>

namespace kw::app::settingstest {

class FakeLauncherSheetModel : public LauncherSheetModel {
public:
    LauncherLibrary lib;
    LauncherOperation op;
    LauncherSheets sh;
    LauncherUninstallState un;
    std::vector<std::string> calls;
    bool pendingDiscarded = false;
    // The save: taken (busy) unless the test says it is refused.
    bool refusesSaves = false;
    // The hooks may stay empty, and each has its own fallback: no location, an exception for the
    // drive folder, and a plain path join for the executable.
    std::function<void()> onRefresh;
    std::function<std::optional<std::filesystem::path>(const LauncherGame&)> location;
    std::function<std::filesystem::path(const LauncherEntry&)> driveCFolder;
    std::function<std::filesystem::path(const std::string&, const LauncherEntry&)> checkExecutable;
    std::vector<std::function<void()>> refreshWaiters;

    void publish() { Q_EMIT changed(); }
    // Clears the four structs and the recorded calls only. Hooks, `refusesSaves`,
    // `pendingDiscarded` and the refresh waiters keep their values, and no signal is sent, so a
    // test calls publish() if a view has to follow.
    void reset() {
        lib = {};
        op = {};
        sh = {};
        un = {};
        calls.clear();
    }

    const LauncherLibrary& library() const override { return lib; }
    const LauncherOperation& operation() const override { return op; }
    const LauncherSheets& sheets() const override { return sh; }
    const LauncherUninstallState& uninstallState() const override { return un; }
    void setError(std::optional<std::string> error) override {
        op.error = std::move(error);
        publish();
    }
    void editSheets(const std::function<void(LauncherSheets&)>& edit) override {
        edit(sh);
        publish();
    }
    void discardPendingGameStart() override { pendingDiscarded = true; }
    void refresh(std::function<void()> done) override {
        calls.push_back("refresh");
        // Stored before the hook runs, so that `onRefresh` can already find and call this
        // callback.
        if (done) refreshWaiters.push_back(std::move(done));
        if (onRefresh) onRefresh();
    }
    void play(const LauncherGame& game, const LauncherEntry& entry) override {
        calls.push_back("play:" + game.name + "@" + entry.name);
    }
    void removeGame(const LauncherGame& game, const LauncherEntry&) override { calls.push_back("removeGame:" + game.name); }
    void gameLocation(const LauncherGame& game, const LauncherEntry&,
                      std::function<void(std::optional<std::filesystem::path>)> done) override {
        calls.push_back("gameLocation:" + game.name);
        // Answers before returning, so a caller has its result within the same call.
        done(location ? location(game) : std::nullopt);
    }
    void addGame(const LauncherEntry& entry, const std::string& name, const std::string& executable) override {
        calls.push_back("addGame:" + entry.name + ":" + name + ":" + executable);
    }
    void inspect(const LauncherEntry& entry) override { calls.push_back("inspect:" + entry.name); }
    void repairGraphics(const LauncherEntry& entry, bool chooseArchive) override {
        calls.push_back("repairGraphics:" + entry.name + (chooseArchive ? ":archive" : ""));
    }
    void exportReport(const LauncherHealthReport& report) override { calls.push_back("exportReport:" + report.id); }
    void saveMainSteamGraphics(std::optional<GraphicsStack> choice) override {
        calls.push_back("saveMainSteamGraphics:" + (choice ? std::string(toString(*choice)) : std::string("automatic")));
        // A refused save is still recorded but changes nothing and sends no signal. An accepted
        // one stays busy until finishOperation(), so a second save meanwhile is only recorded.
        if (refusesSaves || op.busy) return;
        op.busy = true;
        op.error.reset();
        publish();
    }
    // The running operation ends: with an error, or (none) successfully for a save.
    void finishOperation(std::optional<std::string> error, bool closesSteamSettings) {
        op.busy = false;
        op.error = std::move(error);
        if (closesSteamSettings) sh.showMainSteamSettings = false;
        publish();
    }
    void cancelUninstall() override {
        calls.push_back("cancelUninstall");
        // Without a selection, or once the uninstall runs, the call is only recorded; otherwise
        // the whole uninstall state is dropped at once.
        if (!un.uninstallSelection || un.uninstalling) return;
        un = {};
        op.busy = false;
        publish();
    }
    void confirmUninstall() override {
        calls.push_back("confirmUninstall");
        // Needs a finished plan without an error and starts only once. The flag set here also
        // makes cancelUninstall() do nothing from now on.
        if (!un.uninstallPlan || un.preparingUninstall || un.uninstalling || un.uninstallError) return;
        un.uninstalling = true;
        publish();
    }
    std::filesystem::path driveC(const LauncherEntry& entry) override {
        if (driveCFolder) return driveCFolder(entry);
        throw std::runtime_error("no bottle");
    }
    std::filesystem::path executableURL(const std::string& relative, const LauncherEntry& entry) override {
        if (checkExecutable) return checkExecutable(relative, entry);
        // Without a drive folder hook this throws as driveC() does. An absolute `relative`
        // replaces the folder in the join: `/x` gives `/x`.
        return driveC(entry) / relative;
    }
};

}  // namespace kw::app::settingstest
