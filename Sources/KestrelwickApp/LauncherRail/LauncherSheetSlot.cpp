#include "LauncherRail/LauncherSheetSlot.hpp"

namespace kw::app {

void LauncherSheetSlot::sync(QWidget* host, const std::optional<std::string>& wanted) {
    // A flag that dropped is written back like any close; a sheet replaced by what the model
    // now presents (a new health report, another launcher's selection) is not: its write-back
    // would clear the very value that replaced it.
    if (dialog_ && !wanted) close(true);
    if (dialog_ && wanted && *wanted != shown_) close(false);
    if (!wanted || dialog_) return;
    QDialog* dialog = make_(host);
    if (!dialog) return;
    dialog_ = dialog;
    shown_ = *wanted;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    finished_ = QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog] {
        // A sheet that closes itself when the model lets go of it finishes a second time when
        // the slot closes it too: the write-back runs once per sheet.
        if (dialog_ != dialog) return;
        dialog_ = nullptr;
        dialog->deleteLater();
        if (dismissed_ && writeBack_) dismissed_();
    });
    dialog->open();
}

LauncherSheetSlot::~LauncherSheetSlot() {
    QObject::disconnect(finished_);
    if (dialog_) {
        dialog_->hide();
        dialog_->deleteLater();
    }
}

void LauncherSheetSlot::close(bool writeBack) {
    QDialog* dialog = dialog_;
    if (!dialog) return;
    // done() bypasses a sheet's refusal of Escape: the model itself closed it.
    writeBack_ = writeBack;
    dialog->done(QDialog::Rejected);
    writeBack_ = true;
}

}  // namespace kw::app
