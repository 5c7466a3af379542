#pragma once

// Every prompt and sheet the launcher model opens by setting one of its properties, presented over
// the window's content: the "Restart launcher to play?" alert, the add-launcher sheet, the "Manage
// launcher" sheet, the add-game sheet and the uninstall sheet (and the Steam client's settings).
// The model presents nothing itself; every dismissal writes back to it. GUI thread.

#include "LauncherRail/LauncherSheetSlot.hpp"

#include <QObject>

namespace kw::app {

class LauncherModel;
class LauncherSheetModel;

class LauncherPresentation : public QObject {
    Q_OBJECT
public:
    // `host`: the content the sheets are presented over.
    LauncherPresentation(LauncherModel& model, QWidget* host);

    QDialog* restartAlert() const { return restart_.dialog(); }
    QDialog* addSheet() const { return add_.dialog(); }
    QDialog* manageSheet() const { return manage_.dialog(); }
    QDialog* addGameSheet() const { return addGame_.dialog(); }
    QDialog* uninstallSheet() const { return uninstall_.dialog(); }
    QDialog* steamSettingsSheet() const { return steamSettings_.dialog(); }
    // The model as the add-game and uninstall sheets read and drive it.
    LauncherSheetModel& sheetModel() const { return *sheetModel_; }

private:
    void sync();
    LauncherModel& model_;
    QWidget* host_;
    LauncherSheetModel* sheetModel_;
    LauncherSheetSlot restart_;
    LauncherSheetSlot add_;
    LauncherSheetSlot manage_;
    LauncherSheetSlot addGame_;
    LauncherSheetSlot uninstall_;
    LauncherSheetSlot steamSettings_;
    bool syncing_ = false;
    bool again_ = false;
};

}  // namespace kw::app
