#pragma once

// Stand-ins for the launcher sheets the settings screens bring (the uninstall sheet, the health
// sheet, the client graphics editor, the add-game sheet and the Steam client's settings). Each
// keeps its constructor's place and the model calls its contract names, so the real sheet
// replaces it without other changes. GUI thread.

#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherManagement/LauncherSettingsSheet.hpp"
#include "LauncherManagement/LauncherSheetFrame.hpp"

#include <QDialog>

class QAbstractButton;
class QButtonGroup;

namespace kw::app {

class TokenLabel;

// Named apart from the real sheets of the settings screens, which replace them one by one.
namespace standin {


// The uninstall sheet: the plan (or why there is none) and a confirm button that calls
// confirmUninstall(). It cannot be dismissed while the removal runs.
class LauncherUninstallSheet : public LauncherSheetFrame {
    Q_OBJECT
public:
    LauncherUninstallSheet(LauncherModel& model, LauncherUninstallSelection selection, QWidget* parent = nullptr);
    QAbstractButton* confirmButton() const { return confirm_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    TokenLabel* statusLabel() const { return status_; }

private:
    void refresh();
    LauncherModel& model_;
    LauncherUninstallSelection selection_;
    TokenLabel* status_;
    QAbstractButton* confirm_;
    QAbstractButton* cancel_;
};

// The health sheet: the report's launcher and the check, repair and export actions.
class LauncherHealthSheet : public LauncherSheetFrame {
    Q_OBJECT
public:
    LauncherHealthSheet(LauncherModel& model, LauncherHealthReport report, QWidget* parent = nullptr);
};

// The client graphics editor: Automatic and every stack, writing only what the support accepts.
class LauncherClientGraphicsEditor : public LauncherClientGraphicsEditorView {
    Q_OBJECT
public:
    explicit LauncherClientGraphicsEditor(QWidget* parent = nullptr);
    void setSelection(std::optional<GraphicsStack> selection) override;
    void setAutomaticStack(GraphicsStack stack) override;
    void setSupport(const std::optional<LauncherGraphicsSettings::Snapshot>& support) override;
    void setChecking(bool checking) override;

    // The choice buttons: Automatic first, then each visible stack.
    std::vector<QAbstractButton*> choices() const;
    QAbstractButton* checkAgainButton() const { return checkAgain_; }
    TokenLabel* checkingLabel() const;

private:
    void refresh();
    std::optional<GraphicsStack> selection_;
    GraphicsStack automatic_ = GraphicsStack::wineD3D;
    std::optional<LauncherGraphicsSettings::Snapshot> support_;
    bool checking_ = false;
    QButtonGroup* group_;
    std::vector<std::pair<std::optional<GraphicsStack>, QAbstractButton*>> choices_;
    TokenLabel* checkingLabel_;
    QAbstractButton* checkAgain_;
};

// The add-game sheet: closes through the model's flag; adds nothing yet.
class AddManagedGameSheet : public LauncherSheetFrame {
    Q_OBJECT
public:
    AddManagedGameSheet(LauncherModel& model, LauncherEntry entry, QWidget* parent = nullptr);
};

// The Steam client's settings sheet.
class MainSteamSettingsSheet : public LauncherSheetFrame {
    Q_OBJECT
public:
    MainSteamSettingsSheet(LauncherModel& model, QWidget* parent = nullptr);
};

}  // namespace standin
}  // namespace kw::app
