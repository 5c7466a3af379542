#pragma once

// The confirmations and alerts of the launcher screens: a window-modal message box that shows its
// title, its message, the one action and "Cancel". Every text is shown as typed (names come from
// launcher records), links are never opened, Escape cancels, and Return presses "Cancel" so that
// it never confirms a destructive action by accident. GUI thread; never waits.

#include <QMessageBox>

#include <functional>

namespace kw::app {

class LauncherConfirmation : public QMessageBox {
    Q_OBJECT
public:
    // `destructive`: the action ends something (its role is destructive, "Cancel" stays default).
    LauncherConfirmation(const QString& title, const QString& message, const QString& action, bool destructive,
                         QWidget* parent);
    QAbstractButton* actionButton() const { return action_; }
    QAbstractButton* cancelButton() const { return cancel_; }

    // Opens a confirmation over `parent` and returns it; `onAction` runs when the action is
    // chosen, `onCancel` when it closes any other way. The box deletes itself when closed.
    static LauncherConfirmation* ask(QWidget* parent, const QString& title, const QString& message,
                                     const QString& action, bool destructive, std::function<void()> onAction,
                                     std::function<void()> onCancel = {});

private:
    QAbstractButton* action_;
    QAbstractButton* cancel_;
};

}  // namespace kw::app
