#pragma once

// "Manage launcher": the selected launcher's detail view with the operation status strip above it
// and "Done" below (Escape presses it). It hosts the sheets the detail view opens over it: the
// executable chooser, the launcher settings and the health report. It keeps no state of its own.
// GUI thread.

#include "LauncherManagement/LauncherSheetFrame.hpp"
#include "LauncherRail/LauncherSheetSlot.hpp"

#include <QDialog>

class QAbstractButton;
class QVBoxLayout;

namespace kw::app {

class LauncherDetail;
class LauncherSheetModel;
class LauncherModel;
class LauncherOperationStatus;

// The strip shows when the status belongs to no launcher or to the one on display.
bool manageSheetShowsStatus(const std::optional<std::string>& statusOwnerID, const std::optional<std::string>& selectedID);

class LauncherDetailSheet : public QDialog {
    Q_OBJECT
public:
    explicit LauncherDetailSheet(LauncherModel& model, QWidget* parent = nullptr);

    LauncherOperationStatus* statusStrip() const { return status_; } // null while hidden
    LauncherDetail* detail() const { return detail_; }               // null without a selection
    QAbstractButton* doneButton() const { return done_; }
    QDialog* executableSheet() const { return executable_.dialog(); }
    QDialog* settingsSheet() const { return settings_.dialog(); }
    QDialog* healthSheet() const { return health_.dialog(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    LauncherModel& model_;
    // What the health sheet reads and drives the model through.
    LauncherSheetModel* sheetModel_;
    QVBoxLayout* column_;
    LauncherOperationStatus* status_ = nullptr;
    LauncherDetail* detail_ = nullptr;
    QAbstractButton* done_;
    LauncherSheetSlot executable_;
    LauncherSheetSlot settings_;
    LauncherSheetSlot health_;
};

}  // namespace kw::app
