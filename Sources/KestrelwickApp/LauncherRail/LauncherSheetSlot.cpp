#include "LauncherRail/LauncherSheetSlot.hpp"

namespace kw::app {

void LauncherSheetSlot::sync(QWidget* host, const std::optional<std::string>& wanted) {
    if (dialog_ && (!wanted || *wanted != shown_)) close();
    if (!wanted || dialog_) return;
    QDialog* dialog = make_(host);
    if (!dialog) return;
    dialog_ = dialog;
    shown_ = *wanted;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    finished_ = QObject::connect(dialog, &QDialog::finished, dialog, [this, dialog] {
        if (dialog_ == dialog) dialog_ = nullptr;
        dialog->deleteLater();
        if (dismissed_) dismissed_();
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

void LauncherSheetSlot::close() {
    QDialog* dialog = dialog_;
    if (!dialog) return;
    // done() bypasses a sheet's refusal of Escape: the model itself closed it.
    dialog->done(QDialog::Rejected);
}

}  // namespace kw::app
