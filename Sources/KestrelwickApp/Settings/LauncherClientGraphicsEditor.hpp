#pragma once

// The card in which the user chooses the graphics stack of a launcher's own client window:
// Automatic or one of the visible stacks, the effective stack's description, why the chosen one
// cannot be used, which stacks are unavailable and why, and a way to ask for a new check. It
// saves nothing and starts no work: its owner hands in the choice, the stack Automatic stands
// for, the support snapshot and whether a check runs, and hears of choices and of "Check again".
// A stack reaches the owner only when the snapshot allows it; Automatic always does. GUI thread.

#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"
#include "Values/LaunchVocabulary.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QLabel;

namespace kw::app {

class TokenLabel;

namespace settingsui {
class DisclosureToggle;
}

class LauncherClientGraphicsEditor : public QWidget {
    Q_OBJECT
public:
    using Snapshot = LauncherGraphicsSettings::Snapshot;

    // `onSelect` is the binding's write: it receives every accepted choice (none: Automatic).
    LauncherClientGraphicsEditor(std::optional<GraphicsStack> selection, GraphicsStack automaticStack,
                                 std::optional<Snapshot> support, bool isChecking, std::function<void()> onRefresh,
                                 std::function<void(std::optional<GraphicsStack>)> onSelect, QWidget* parent = nullptr);

    // The owner's new inputs; the card redraws at once.
    void setInputs(std::optional<GraphicsStack> selection, std::optional<Snapshot> support, bool isChecking);

    // Writes through the guarded binding, as the picker does.
    void choose(std::optional<GraphicsStack> stack);

    QComboBox* picker() const { return picker_; }
    std::optional<GraphicsStack> selection() const { return selection_; }
    // The menu's entries as shown: "Automatic · …", then each visible stack's name with
    // " · Unavailable" where it cannot be chosen; and whether each is enabled.
    QStringList entryTexts() const;
    std::vector<bool> entryEnabled() const;
    // The warning shown under the note, or empty.
    QString warningText() const;
    bool showsAvailability() const;
    QStringList unavailableNames() const;

    static QString stackName(GraphicsStack stack);

private:
    void refresh();

    std::optional<GraphicsStack> selection_;
    GraphicsStack automaticStack_;
    std::optional<Snapshot> support_;
    bool isChecking_;
    std::function<void()> onRefresh_;
    std::function<void(std::optional<GraphicsStack>)> onSelect_;

    QComboBox* picker_;
    TokenLabel* description_;
    QWidget* checking_;
    QWidget* warning_;
    TokenLabel* warningText_;
    settingsui::DisclosureToggle* availabilityToggle_;
    QWidget* availability_;
    QWidget* refreshButton_;
};

}  // namespace kw::app
