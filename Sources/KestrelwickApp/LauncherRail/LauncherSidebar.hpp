#pragma once

// The launcher rail at the window's leading edge: the product lockup, a row for the Steam
// environment and for every installed launcher, "Add launcher" with its popover of vendors, and a
// bottom bar with "Settings" and the tools menu. A row's press changes the launcher model's
// library selection; every other action calls the application state, the launcher model or one
// of the window's three callbacks. The rail starts no work of its own. GUI thread.

#include "Launchers/LauncherKind.hpp"

#include <QAbstractButton>
#include <QFrame>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace kw {
class UserDefaults;
}

namespace kw::app {

class AppState;
class HostServices;
class LauncherModel;

// One row of the rail: the badge, the name and, while the environment runs, a green dot. A
// checkable button of the rail's exclusive group: the checked row is the selected one.
class LauncherRailRow : public QAbstractButton {
    Q_OBJECT
public:
    // `key`: the selection key ("steam" or the entry's id).
    LauncherRailRow(const QString& name, LauncherKind kind, const QString& key, QWidget* parent = nullptr);
    const QString& key() const { return key_; }
    const QString& name() const { return name_; }
    LauncherKind kind() const { return kind_; }
    void setActive(bool active);
    bool isActive() const { return active_; }
    // The row's one context item is disabled while the model is busy.
    void setUninstallEnabled(bool enabled) { uninstallEnabled_ = enabled; }
    bool uninstallEnabled() const { return uninstallEnabled_; }
    // Paints no badge: for comparing the cost of the badges alone.
    void setDrawsLogo(bool draws) { drawsLogo_ = draws; }
    // The context menu, open now, or null.
    QMenu* openMenu() const { return menu_; }
    QSize sizeHint() const override { return {192, 40}; }

Q_SIGNALS:
    void uninstallRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;

private:
    void showMenu(const QPoint& at);
    QString name_;
    LauncherKind kind_;
    QString key_;
    bool active_ = false;
    bool uninstallEnabled_ = true;
    bool drawsLogo_ = true;
    bool hovering_ = false;
    QMenu* menu_ = nullptr;
};

// The vendors a new launcher may be of: a small window at the "Add launcher" button's trailing
// edge. A click outside it or Escape closes it with no choice.
class AddLauncherPopover : public QFrame {
    Q_OBJECT
public:
    struct Choice {
        LauncherKind kind;
        bool installed;  // an installed launcher of that kind exists (the checkmark)
    };
    // `problem`: why the last choice made from it did nothing, shown above the kinds.
    AddLauncherPopover(const std::vector<Choice>& choices, const std::optional<QString>& problem = std::nullopt,
                       QWidget* parent = nullptr);
    // The kind buttons, in order.
    const std::vector<QAbstractButton*>& buttons() const { return buttons_; }
    // The problem line, when there is one.
    QLabel* problemLabel() const { return problem_; }

Q_SIGNALS:
    void chosen(kw::LauncherKind kind);
    void closed();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QAbstractButton*> buttons_;
    QLabel* problem_ = nullptr;
};

class LauncherSidebar : public QWidget {
    Q_OBJECT
public:
    // `preferences`: where "library.unifiedExperiment" lives.
    LauncherSidebar(AppState& state, LauncherModel& model, std::shared_ptr<UserDefaults> preferences,
                    std::function<void()> onSettings, std::function<void()> onGraphics, std::function<void()> onCommand,
                    QWidget* parent = nullptr);

    // The rows as shown, in order.
    std::vector<LauncherRailRow*> rows() const;
    QAbstractButton* addButton() const { return add_; }
    QAbstractButton* settingsButton() const { return settings_; }
    QToolButton* toolsButton() const { return tools_; }
    // The popover, open now, or null.
    AddLauncherPopover* popover() const { return popover_; }
    // The kinds the popover offers now, in order.
    std::vector<AddLauncherPopover::Choice> offeredKinds() const;
    // `problem`: why the last choice did nothing (the popover is where the person chose).
    void openPopover(const std::optional<QString>& problem = std::nullopt);

Q_SIGNALS:
    // "Try unified library" was chosen; the preference is already written.
    void unifiedExperimentChosen();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void act(LauncherKind kind);

    AppState& state_;
    LauncherModel& model_;
    std::shared_ptr<UserDefaults> preferences_;
    std::function<void()> onSettings_;
    std::function<void()> onGraphics_;
    std::function<void()> onCommand_;
    QVBoxLayout* list_;
    QButtonGroup* group_;
    std::vector<LauncherRailRow*> rows_;
    QAbstractButton* add_;
    QAbstractButton* settings_;
    QToolButton* tools_;
    AddLauncherPopover* popover_ = nullptr;
    std::optional<LauncherKind> pendingChoice_;
    // What the rows were made from, so an unchanged model keeps them (and their focus).
    struct RowSource {
        QString name;
        LauncherKind kind;
        QString key;
        bool operator==(const RowSource&) const = default;
    };
    std::vector<RowSource> shown_;
};

}  // namespace kw::app
