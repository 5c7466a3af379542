#pragma once

// The confirmation sheet for removing one launcher environment with its games (or the main Steam
// environment): it shows the model's uninstall review (checking, the plan, an error, the move to
// the Trash) and offers Cancel or "Move to Trash". It holds nothing of its own; it closes when
// the model clears its selection, and cannot be closed while the environment is being moved.
// GUI thread.

#include "LauncherManagement/LauncherModel.hpp"

#include <QDialog>

class QAbstractButton;
class QScrollArea;

namespace kw::app {

class LauncherSheetModel;

class LauncherUninstallSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int width = 480;

    LauncherUninstallSheet(LauncherSheetModel& model, LauncherUninstallSelection selection, QWidget* parent = nullptr);

    // The review area's height: 180 with an error or without a plan, 260 with external
    // libraries, 156 with detected games, else 120.
    static int reviewHeight(const LauncherUninstallState& state);
    int shownReviewHeight() const;
    QAbstractButton* cancelButton() const { return cancel_; }
    // "Move to Trash", or null while the uninstall runs.
    QAbstractButton* confirmButton() const;

    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void refresh();

    LauncherSheetModel& model_;
    LauncherUninstallSelection selection_;
    QScrollArea* review_;
    QAbstractButton* cancel_;
    QAbstractButton* confirm_;
    QWidget* running_;
};

}  // namespace kw::app
