#pragma once

// One sheet or prompt that a model flag opens: shown over its host while the flag asks for it
// (made again when what it presents changes), closed when the flag drops, and written back when
// it goes away by any means (its own buttons, Escape, the window's close). GUI thread.

#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

namespace kw::app {

class LauncherSheetSlot {
public:
    // `make` builds the dialog for what is presented; `dismissed` runs each time it has gone.
    LauncherSheetSlot(std::function<QDialog*(QWidget* host)> make, std::function<void()> dismissed)
        : make_(std::move(make)), dismissed_(std::move(dismissed)) {}
    // A sheet still open when its presenter goes (the window's content made again) goes too,
    // without writing back to a presenter that no longer exists.
    ~LauncherSheetSlot();
    LauncherSheetSlot(const LauncherSheetSlot&) = delete;
    LauncherSheetSlot& operator=(const LauncherSheetSlot&) = delete;

    // `wanted`: the identity of what the model asks to present, or none.
    void sync(QWidget* host, const std::optional<std::string>& wanted);
    QDialog* dialog() const { return dialog_; }

private:
    void close(bool writeBack);
    std::function<QDialog*(QWidget* host)> make_;
    std::function<void()> dismissed_;
    QPointer<QDialog> dialog_;
    QMetaObject::Connection finished_;
    std::string shown_;
    bool writeBack_ = true;
};

}  // namespace kw::app
