#pragma once

// The body of the "Manage launcher" sheet for one launcher environment: its badge, name and state,
// the one primary action that fits the state, the "Options" menu with every other operation, the
// installer notes and a collapsible block of details. It holds no logic of its own: every control
// calls a launcher model operation or sets one of its presentation flags, and every label and
// enabled state is derived again from the model on each change. GUI thread.

#include "Launchers/LauncherEntry.hpp"
#include "LauncherManagement/LauncherSheetFrame.hpp"

#include <QWidget>

#include <optional>

class QAbstractButton;
class QMenu;

namespace kw::app {

class LauncherConfirmation;
class LauncherModel;
class SelectableValue;
class StyledButton;
class TokenLabel;

// What the header under the name says: "Running", "Installed" or "Not installed".
QString launcherStateText(const LauncherModel& model, const std::string& id);
// "Latest Windows installer · " and the host of the kind's download page (else of its installer
// address; "Publisher" when that address names no host); none for a kind without either.
std::optional<QString> launcherInstallerSourceLine(LauncherKind kind);
std::optional<QString> launcherInstallerSourceLine(const std::optional<std::string>& downloadPage,
                                                   const std::optional<std::string>& installerURL);
// The "Client graphics" value: the override's name, or the automatic stack's with " · Automatic".
QString launcherClientGraphicsText(const LauncherEntry& entry);

class LauncherDetail : public QWidget {
    Q_OBJECT
public:
    LauncherDetail(LauncherModel& model, LauncherEntry entry, LauncherBadgeMaker badge, QWidget* parent = nullptr);

    // The model's latest copy of the record (the sheet passes it on every change).
    void setEntry(const LauncherEntry& entry);
    const LauncherEntry& entry() const { return entry_; }

    TokenLabel* stateLabel() const { return state_; }
    // The primary action shown now.
    StyledButton* primaryButton() const;
    QAbstractButton* optionsButton() const { return options_; }
    // The options menu with its items as they stand now.
    QMenu* optionsMenu() const { return menu_; }
    // Null while hidden.
    TokenLabel* installerSourceLabel() const;
    TokenLabel* setupNoteLabel() const;
    QAbstractButton* detailsToggle() const { return detailsToggle_; }
    bool detailsShown() const { return showDetails_; }
    // The details as label and value pairs, in order (the installer result only when recorded).
    std::vector<std::pair<QString, QString>> detailRows() const;
    LauncherConfirmation* stopConfirmation() const { return confirmStop_; }

private:
    void refresh();
    void rebuildMenu();
    void pressPrimary();
    void askStop();

    LauncherModel& model_;
    LauncherEntry entry_;
    TokenLabel* name_;
    TokenLabel* state_;
    StyledButton* prominent_;  // Working…, Downloading…, Launch or the installation
    StyledButton* stop_;
    QAbstractButton* options_;
    QMenu* menu_;
    TokenLabel* source_;
    QWidget* note_;
    TokenLabel* noteText_;
    QAbstractButton* detailsToggle_;
    QWidget* details_;
    SelectableValue* installation_;
    SelectableValue* executable_;
    SelectableValue* graphics_;
    QWidget* resultRow_;
    SelectableValue* result_;
    bool showDetails_ = false;
    LauncherConfirmation* confirmStop_ = nullptr;
};

}  // namespace kw::app
