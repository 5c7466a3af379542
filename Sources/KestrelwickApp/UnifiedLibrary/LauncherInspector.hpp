#pragma once

// The unified library's launcher column: the Steam client of the main bottle and every installed
// launcher environment, each a card (logo, name, account, connection, installed count, a
// play/stop button that shows progress, an options menu), or, folded, a strip of logo icons. It
// starts no work: each command calls the application state or the launcher model, and every card
// is rebuilt in place from their published state (an open menu or stop confirmation stays).
// GUI thread.

#include "LauncherManagement/LauncherConfirmation.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "UnifiedLibraryModel/LibraryOffer.hpp"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QMenu;
class QAction;
class QVBoxLayout;
class QScrollArea;

namespace kw::app {

class AppState;
class LauncherConfirmation;
class LauncherLogo;
class LauncherModel;
class SecondaryButton;
class TokenLabel;
class SymbolView;
class UnifiedLibraryModel;

// What one card shows, read from the models.
struct LauncherCardValues {
    std::string id;  // "steam", or the entry's id
    LauncherKind kind = LauncherKind::steam;
    std::string name;
    std::optional<std::string> account;
    std::string connection;
    int installed = 0;
    bool running = false;
    bool disabled = false;
    std::optional<std::string> activity;
    bool offersConnect = false;  // the "Connect Epic Games account…" item
    bool operator==(const LauncherCardValues&) const = default;
};

// The Steam client's card: `observations` are the last scan's.
LauncherCardValues steamCardValues(const AppState& state, const LauncherModel& launchers,
                                   const std::optional<std::string>& steamAccount,
                                   const std::vector<LibraryInstallObservation>& observations);
// What the environment cards read of the application state and the launcher model, copied once
// per publish.
struct LauncherCardFacts {
    bool busy = false;
    std::set<std::string> stoppingIDs;
    std::optional<std::string> operationID;
    std::set<std::string> running;
    bool isLaunching = false;
    bool epicConnected = false;
    std::optional<std::string> epicAccount;

    static LauncherCardFacts of(const AppState& state, const LauncherModel& launchers);
};

// A launcher environment's card; `games` is the unified list of this publish.
LauncherCardValues launcherCardValues(const LauncherEntry& entry, const LauncherCardFacts& facts,
                                      const std::vector<UnifiedGame>& games);
LauncherCardValues launcherCardValues(const LauncherEntry& entry, const AppState& state, const LauncherModel& launchers,
                                      const std::vector<UnifiedGame>& games);

struct LauncherCardActions {
    std::function<void()> onOpen;
    std::function<void()> onStop;
    std::function<void()> onManage;
    std::function<void()> onUninstall;
    std::function<void()> onConnect;
    std::function<void(bool collapsed)> onFold;
};

class LauncherInspectorCard : public QWidget {
    Q_OBJECT
public:
    LauncherInspectorCard(LauncherCardValues values, bool collapsed, LauncherCardActions actions, QWidget* parent = nullptr);

    // Updates every text and enablement in place; an open menu or confirmation stays open.
    void setValues(const LauncherCardValues& values, bool collapsed);
    const LauncherCardValues& values() const { return values_; }
    bool isCollapsed() const { return collapsed_; }

    QAbstractButton* foldButton() const { return fold_; }
    QAbstractButton* playButton() const;
    QMenu* optionsMenu() const { return menu_; }
    // The stop confirmation while it is open.
    LauncherConfirmation* stopConfirmation() const { return confirmation_; }
    // What the play/stop button does: asks for confirmation while running, else starts.
    void pressPlayback();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void apply();
    void askToStop();

    LauncherCardValues values_;
    bool collapsed_;
    LauncherCardActions actions_;
    QAbstractButton* fold_;
    LauncherLogo* logo_ = nullptr;
    TokenLabel* name_ = nullptr;
    SymbolView* chevronDown_ = nullptr;
    SymbolView* chevronUp_ = nullptr;
    QAbstractButton* options_ = nullptr;
    QMenu* menu_;
    QAction* connect_;
    QAction* uninstall_;
    QWidget* body_;
    TokenLabel* account_;
    TokenLabel* connection_;
    TokenLabel* count_;
    SecondaryButton* playback_;
    QPointer<LauncherConfirmation> confirmation_;
};

// One environment in the folded column: its logo; a click unfolds the column; its context menu
// keeps "Manage launcher…" and "Uninstall launcher and games…".
class LauncherInspectorIcon : public QAbstractButton {
    Q_OBJECT
public:
    LauncherInspectorIcon(LauncherKind kind, const QString& name, std::function<void()> onManage,
                          std::function<void()> onUninstall, QWidget* parent = nullptr);
    void setUninstallDisabled(bool disabled);
    QMenu* contextMenu() const { return menu_; }
    QSize sizeHint() const override { return {34, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    LauncherKind kind_;
    QMenu* menu_;
    QAction* uninstall_;
};

class LauncherInspector : public QWidget {
    Q_OBJECT
public:
    struct Environment {
        AppState& state;
        LauncherModel& launchers;
        UnifiedLibraryModel& library;
        // Unfolds the whole column (an icon was clicked).
        std::function<void()> onExpand;
        // A card's fold changed: the screen keeps the set of folded ids.
        std::function<void(const std::string& id, bool collapsed)> onFold;
    };
    explicit LauncherInspector(Environment environment, QWidget* parent = nullptr);

    // Rebuilds the column from the models and the screen's fold states; `games` is the unified
    // list of this publish. Cards and icons are kept by id, so open menus and confirmations stay.
    void publish(bool collapsed, const std::set<std::string>& collapsedIDs, const std::vector<UnifiedGame>& games);

    bool isCollapsed() const { return collapsed_; }
    // The cards (expanded) or icons (folded) in order, by id.
    std::vector<LauncherInspectorCard*> cards() const;
    std::vector<LauncherInspectorIcon*> icons() const;
    LauncherInspectorCard* card(const std::string& id) const;
    QWidget* emptyText() const { return empty_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LauncherCardActions actionsFor(const std::string& id);
    std::optional<LauncherEntry> entryOf(const std::string& id) const;

    Environment env_;
    bool collapsed_ = false;
    QWidget* titleSpace_;
    TokenLabel* title_;
    QScrollArea* cardsScroll_;
    QVBoxLayout* cardsColumn_;
    QScrollArea* iconsScroll_;
    QVBoxLayout* iconsColumn_;
    QWidget* empty_;
    std::map<std::string, LauncherInspectorCard*> cards_;
    std::map<std::string, LauncherInspectorIcon*> icons_;
    std::vector<std::string> order_;
};

}  // namespace kw::app
