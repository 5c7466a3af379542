#pragma once

// "Choose executable": the Windows executables found in a launcher environment, searchable, one
// of which becomes the record's client executable. "Use executable" saves the edited copy through
// the model, which closes the sheet when the save worked. The list is filtered when the search
// text changes, never while painting. GUI thread.

#include "Launchers/LauncherEntry.hpp"
#include "LauncherManagement/LauncherSheetFrame.hpp"

#include <QStringList>

#include <optional>

class QAbstractButton;
class QLineEdit;
class QListView;

namespace kw::app {

class ExecutableCandidateList;
class LauncherModel;
class TokenLabel;

// The candidates that contain `search` ignoring case (any part of the path, folders too), in
// their order; all of them for an empty search. The search is not trimmed: a space searches for
// a space.
QStringList filteredExecutableCandidates(const QStringList& candidates, const QString& search);

class ExecutableSheet : public LauncherSheetFrame {
    Q_OBJECT
public:
    ExecutableSheet(LauncherModel& model, LauncherEntry entry, QWidget* parent = nullptr);

    QLineEdit* searchField() const { return search_; }
    QListView* list() const { return list_; }
    QAbstractButton* useButton() const { return use_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    // The rows shown now, in order.
    const QStringList& shownCandidates() const { return filtered_; }
    std::optional<QString> selection() const { return selection_; }
    void select(const QString& candidate);
    // The empty state's title and hint, or empty texts while rows show.
    QString emptyTitle() const;
    QString emptyHint() const;

private:
    void filter();
    void refreshButton();
    LauncherModel& model_;
    LauncherEntry entry_;
    QStringList candidates_;
    QStringList filtered_;
    std::optional<QString> selection_;
    QLineEdit* search_;
    QListView* list_;
    ExecutableCandidateList* rows_;
    QWidget* empty_;
    TokenLabel* emptyTitle_;
    TokenLabel* emptyHint_;
    QAbstractButton* use_;
    QAbstractButton* cancel_;
};

}  // namespace kw::app
