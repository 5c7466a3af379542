#pragma once

// The open panel in which the user picks the toolkit's disk image: one existing file, disk images
// only, confirmed with "Import". Runs modally on the GUI thread; tests give a fake.

#include <QString>

#include <filesystem>
#include <memory>
#include <optional>

class QWidget;

namespace kw::app {

class DiskImagePicker {
public:
    virtual ~DiskImagePicker() = default;
    // The chosen image, or none when the user cancelled. `message` is the panel's title.
    virtual std::optional<std::filesystem::path> pickDiskImage(QWidget* parent, const QString& message) = 0;

    // The desktop's file dialog.
    static std::shared_ptr<DiskImagePicker> standard();
};

}  // namespace kw::app
