/*
 * Wraps a modal file dialog behind the picker interface, so the caller gets one path or nothing
 * and never handles the dialog itself.
 */
#include "Onboarding/DiskImagePicker.hpp"

#include <QFileDialog>

namespace kw::app {

namespace {

class FileDialogDiskImagePicker final : public DiskImagePicker {
public:
    std::optional<std::filesystem::path> pickDiskImage(QWidget* parent, const QString& message) override {
        QFileDialog dialog(parent, message);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilter(QStringLiteral("Disk images (*.dmg)"));
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Import"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (dialog.exec() != QDialog::Accepted) return std::nullopt;
        const QStringList chosen = dialog.selectedFiles();
        // Guards first(), which needs a non-empty list; an accepted dialog without a selection
        // ends like a cancelled one.
        if (chosen.isEmpty()) return std::nullopt;
        return std::filesystem::path(chosen.first().toStdString());
    }
};

}  // namespace

std::shared_ptr<DiskImagePicker> DiskImagePicker::standard() { return std::make_shared<FileDialogDiskImagePicker>(); }

}  // namespace kw::app
