#pragma once

// "Add custom launcher": the name of a new custom launcher environment. "Add launcher" asks the
// model to create it; the model closes the sheet when that worked and leaves it open with its
// error (shown under the name) when it did not. GUI thread.

#include "LauncherManagement/LauncherSheetFrame.hpp"

class QAbstractButton;
class QLineEdit;
class QScrollArea;

namespace kw::app {

class LauncherModel;
class TokenLabel;

// The name as sent (trimmed of white space and line breaks at both ends), and whether it may be
// sent: not empty once trimmed, and at most 80 characters as a person counts them, as typed.
QString trimmedLauncherName(const QString& typed);
bool isAcceptableLauncherName(const QString& typed);
// Characters as a person counts them (grapheme clusters).
int graphemeCount(const QString& text);

class AddLauncherSheet : public LauncherSheetFrame {
    Q_OBJECT
public:
    explicit AddLauncherSheet(LauncherModel& model, QWidget* parent = nullptr);

    QLineEdit* nameField() const { return name_; }
    QAbstractButton* addButton() const { return add_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    // The error text under the name, or null while none is shown.
    TokenLabel* errorLabel() const;

private:
    void refresh();
    LauncherModel& model_;
    QLineEdit* name_;
    QAbstractButton* add_;
    QAbstractButton* cancel_;
    QScrollArea* errorArea_;
    TokenLabel* error_;
};

}  // namespace kw::app
