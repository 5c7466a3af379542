#pragma once

// The "Launcher settings" sheet of the Steam client in the main bottle: its one setting is the
// graphics stack of the client's own window. It reads the saved choice and the client's support
// snapshot on a worker, lets the user choose Automatic or a stack the snapshot allows, and saves
// through the launcher model while nothing uses the main bottle. It closes when the model's
// showMainSteamSettings turns false (Cancel, or a successful save). Closing is refused only while
// the save this sheet started runs: another launcher operation does not shut the user in. GUI
// thread; every read of the disk runs on the worker.

#include "Concurrency/Async.hpp"
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"

#include <QDialog>

#include <functional>
#include <optional>
#include <string>
#include <utility>

class QAbstractButton;

namespace kw::app {

class AppState;
class LauncherClientGraphicsEditor;
class LauncherSheetModel;
class TokenLabel;

class MainSteamLauncherSettings : public QDialog {
    Q_OBJECT
public:
    using Snapshot = LauncherGraphicsSettings::Snapshot;
    // The saved choice (none: Automatic) and the snapshot; blocking, run on the worker. Throws
    // when the saved choice cannot be read (the snapshot is then not made).
    using Loader = std::function<std::pair<std::optional<GraphicsStack>, Snapshot>()>;
    // The core's reads under the support folder.
    static Loader coreLoader();

    static constexpr int width = 560;
    static constexpr int height = 485;

    MainSteamLauncherSettings(LauncherSheetModel& model, AppState& state, Executors executors, Loader load,
                              QWidget* parent = nullptr);

    LauncherClientGraphicsEditor* editor() const { return editor_; }
    QAbstractButton* saveButton() const { return save_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    std::optional<GraphicsStack> selection() const { return selection_; }
    bool isLoading() const { return loading_; }
    // The error line as shown, or empty.
    QString errorText() const;
    // Save's enabling rule, tested in order: loading, a load error, the model busy, Steam
    // running, the bottle busy, a stack the snapshot refuses.
    bool canSave() const;
    // A save of this sheet runs: closing is refused meanwhile.
    bool isSaving() const { return saving_; }

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void load();
    void refresh();

    LauncherSheetModel& model_;
    AppState& state_;
    Executors executors_;
    Loader load_;
    RequestKind loads_;

    std::optional<GraphicsStack> selection_;
    std::optional<Snapshot> support_;
    int revision_ = 0;
    bool loading_ = true;
    bool loadedPreference_ = false;
    std::optional<std::string> loadError_;
    bool saving_ = false;
    bool sawBusy_ = false;

    LauncherClientGraphicsEditor* editor_;
    TokenLabel* error_;
    QAbstractButton* save_;
    QAbstractButton* cancel_;
};

}  // namespace kw::app
