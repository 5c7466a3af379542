#pragma once

// The frame every modal launcher sheet shares: a window-modal dialog of fixed width on the canvas
// colour, the header with 24 of margin, the content, a divider and a button row with 20 of
// margin. A sheet that may not be dismissed now refuses Escape and the window's close (QDialog
// otherwise rejects on Escape even with "Cancel" disabled). GUI thread.

#include "Launchers/LauncherKind.hpp"

#include <QDialog>

#include <functional>

class QAbstractButton;
class QHBoxLayout;
class QVBoxLayout;

namespace kw::app {

// Views of floors above the launcher model that its sheets show, handed in by whoever presents
// them: the vendor badge. Without one a sheet leaves an empty square in its place.
using LauncherBadgeMaker = std::function<QWidget*(LauncherKind kind, int size, QWidget* parent)>;
QWidget* makeLauncherBadge(const LauncherBadgeMaker& maker, LauncherKind kind, int size, QWidget* parent);

class LauncherSheetFrame : public QDialog {
    Q_OBJECT
public:
    LauncherSheetFrame(int width, QWidget* parent);

    // Where the header, the content and the buttons go.
    QVBoxLayout* headerArea() const { return header_; }
    QVBoxLayout* contentArea() const { return content_; }
    QHBoxLayout* buttonRow() const { return buttons_; }

    // While this says no, Escape and the window's close do nothing.
    void setDismissible(std::function<bool()> dismissible) { dismissible_ = std::move(dismissible); }
    bool isDismissible() const { return !dismissible_ || dismissible_(); }

    // The button Return presses (when enabled) wherever the focus is, unless the focused control
    // takes Return itself (a button, a multi-line editor).
    void setDefaultAction(QAbstractButton* button) { default_ = button; }
    QAbstractButton* defaultAction() const { return default_; }

    void reject() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QVBoxLayout* header_;
    QVBoxLayout* content_;
    QHBoxLayout* buttons_;
    std::function<bool()> dismissible_;
    QAbstractButton* default_ = nullptr;
};

}  // namespace kw::app
