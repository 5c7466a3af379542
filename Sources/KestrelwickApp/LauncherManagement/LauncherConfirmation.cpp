/*
 * Builds a warning box with one action and "Cancel", and reports the outcome through callbacks.
 * The constructor fixes text format, roles and default button; ask() adds deletion on close and
 * calls exactly one side when the box finishes. Nothing blocks: the answer arrives later on the
 * event loop.
 */
#include "LauncherManagement/LauncherConfirmation.hpp"

#include "DesignSystem/PlainText.hpp"

#include <QLabel>
#include <QPushButton>

namespace kw::app {

LauncherConfirmation::LauncherConfirmation(const QString& title, const QString& message, const QString& action,
                                           bool destructive, QWidget* parent)
    : QMessageBox(parent) {
    setWindowModality(Qt::WindowModal);
    setIcon(QMessageBox::Warning);
    setPlainWindowTitle(*this, title);
    // A message box reads markup and opens links unless told otherwise.
    setTextFormat(Qt::PlainText);
    setTextInteractionFlags(Qt::NoTextInteraction);
    setText(title);
    setInformativeText(message);
    // The informative label is made by setInformativeText and guesses its format on its own.
    for (QLabel* label : findChildren<QLabel*>()) {
        if (label->objectName() == QLatin1String("qt_msgbox_informativelabel")) {
            label->setTextFormat(Qt::PlainText);
            label->setTextInteractionFlags(Qt::NoTextInteraction);
            label->setOpenExternalLinks(false);
        }
    }
    auto* act = addButton(action, destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    setPlainText(*act, action);
    act->setAccessibleName(action);
    auto* cancel = addButton(QMessageBox::Cancel);
    cancel->setText(QStringLiteral("Cancel"));
    action_ = act;
    cancel_ = cancel;
    // Named explicitly so that Escape and the window's close control count as "Cancel" whichever
    // role the action has.
    setEscapeButton(cancel);
    setDefaultButton(destructive ? cancel : static_cast<QPushButton*>(act));
    // A destructive action's button must never be the autodefault that Return would press.
    act->setAutoDefault(!destructive);
}

LauncherConfirmation* LauncherConfirmation::ask(QWidget* parent, const QString& title, const QString& message,
                                                const QString& action, bool destructive, std::function<void()> onAction,
                                                std::function<void()> onCancel) {
    auto* box = new LauncherConfirmation(title, message, action, destructive, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, onAction = std::move(onAction), onCancel = std::move(onCancel)] {
        // Compares with the action button alone, so each other way of closing counts as
        // cancelling. Either callback may be empty.
        if (box->clickedButton() == box->actionButton()) {
            if (onAction) onAction();
        } else if (onCancel) {
            onCancel();
        }
    });
    // Returns at once, unlike exec(). The returned pointer is valid only until the box closes,
    // because the box then deletes itself.
    box->open();
    return box;
}

}  // namespace kw::app
