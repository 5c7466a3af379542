#pragma once

// "Launcher settings": edits a copy of one launcher record (its name, its client's graphics stack,
// its launch arguments) and saves it through the model. The copy is taken once when the sheet is
// made; the model's polls never rewrite what is being edited. While open, the sheet checks on a
// worker which graphics stacks the environment can serve, and keeps "Save" off until that check
// has answered and the chosen stack is usable. It cannot be dismissed while the model is busy.
// GUI thread.

#include "Concurrency/Async.hpp"
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "LauncherManagement/LauncherSheetFrame.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;
class QLineEdit;
class QPlainTextEdit;

namespace kw::app {

class DialogHeader;
class LauncherModel;
class TokenLabel;

// The client graphics editor the sheet shows. The real one lives with the settings screens, on a
// floor above this one, so whoever presents the sheet hands one in.
class LauncherClientGraphicsEditorView : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
    // Absent: Automatic.
    virtual void setSelection(std::optional<GraphicsStack> selection) = 0;
    virtual void setAutomaticStack(GraphicsStack stack) = 0;
    virtual void setSupport(const std::optional<LauncherGraphicsSettings::Snapshot>& support) = 0;
    virtual void setChecking(bool checking) = 0;
    // The editor writes the selection only with Automatic or a stack the support accepts.
    std::function<void(std::optional<GraphicsStack>)> onSelection;
    std::function<void()> onRefresh;
};

// Launch arguments from the editor's text: split at every line break (LF, CR, VT, FF, NEL, and
// the Unicode line and paragraph separators), empty pieces dropped, the rest kept as typed.
std::vector<std::string> launchArgumentsFromText(const QString& text);

struct LauncherSettingsParts {
    LauncherBadgeMaker badge;
    std::function<LauncherClientGraphicsEditorView*(QWidget* parent)> graphicsEditor;
    // The support check, on a worker; by default the workspace's own snapshot of the environment.
    std::function<LauncherGraphicsSettings::Snapshot(const LauncherEntry&)> snapshot;
};

class LauncherSettingsSheet : public LauncherSheetFrame {
    Q_OBJECT
public:
    LauncherSettingsSheet(LauncherModel& model, LauncherEntry entry, LauncherSettingsParts parts, QWidget* parent = nullptr);

    const LauncherEntry& entry() const { return entry_; }
    bool checkingGraphics() const { return checking_; }
    const std::optional<LauncherGraphicsSettings::Snapshot>& graphicsSupport() const { return support_; }
    int supportRevision() const { return supportRevision_; }

    QLineEdit* nameField() const { return name_; }
    QPlainTextEdit* argumentsEditor() const { return arguments_; } // null for Epic
    LauncherClientGraphicsEditorView* graphicsEditor() const { return editor_; }
    QAbstractButton* saveButton() const { return save_; }
    QAbstractButton* cancelButton() const { return cancel_; }
    TokenLabel* errorLabel() const { return error_; }
    DialogHeader* header() const { return header_; }

    // Whether "Save" is enabled now, by the rules in their order.
    bool canSave() const;
    // Starts a new support check; an older one still under way publishes nothing.
    void recheckGraphics();

private:
    void refresh();
    void save();

    LauncherModel& model_;
    LauncherEntry entry_;
    LauncherSettingsParts parts_;
    QString loadedArguments_;  // the record's arguments, one per line, as the sheet opened
    std::optional<LauncherGraphicsSettings::Snapshot> support_;
    int supportRevision_ = 0;
    bool checking_ = true;
    RequestKind checks_;
    DialogHeader* header_;
    QLineEdit* name_;
    QPlainTextEdit* arguments_ = nullptr;
    LauncherClientGraphicsEditorView* editor_ = nullptr;
    TokenLabel* error_;
    QAbstractButton* save_;
    QAbstractButton* cancel_;
};

}  // namespace kw::app
