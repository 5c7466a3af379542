#pragma once

// The release notes as a window-modal sheet on the application's main window: on their own at
// most once a run, and only while nothing else asks for the user's attention, and again whenever
// the user asks from the Help menu or the settings. Whether notes are due and what was read
// belong to the core's WhatsNewPresentationPolicy. GUI thread.

#include "Platform/UserDefaults.hpp"
#include "Updates/WhatsNewPresentationPolicy.hpp"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace kw::app {

// What the controller asks of the windowing system: the application's activity, its modal and
// sheet dialogs and its key window. The application's form reads QApplication; tests give fakes.
class WhatsNewHost {
public:
    virtual ~WhatsNewHost() = default;
    virtual bool applicationIsActive() const = 0;
    virtual bool hasApplicationModalWindow() const = 0;
    // Some window of the application carries a window-modal dialog.
    virtual bool anyWindowHasSheet() const = 0;
    // The window that has the keyboard focus, or null.
    virtual QWidget* keyWindow() const = 0;
    virtual bool isSheet(const QWidget* window) const = 0;
    // Makes `window` the key window and brings it to the front.
    virtual void makeKeyAndOrderFront(QWidget* window) = 0;

    static std::unique_ptr<WhatsNewHost> application();
};

class WhatsNewController : public QObject {
    Q_OBJECT

public:
    // Keeps no history and knows no installation: the notes never show on their own, a request
    // still shows them (views under test, the animation preview).
    explicit WhatsNewController(QObject* parent = nullptr);
    // `defaults`: the application's domain, in memory (the history and the appearance are read
    // there); `installation`: the running version and build, none when the bundle's fail the checks.
    WhatsNewController(UserDefaults defaults, std::optional<WhatsNewInstallation> installation,
                       std::unique_ptr<WhatsNewHost> host = nullptr, QObject* parent = nullptr);
    ~WhatsNewController() override;

    // At least one registered main window is visible.
    bool hasVisibleMainWindow() const;
    // The user asked for the notes (Help menu, settings).
    void requestPresentation();
    // Shows the notes when the conditions hold; called once a second by the start-up.
    void presentIfReady(bool isReady, bool automaticIsSafe);

    // The windows that show the root view (WhatsNewWindowRegistration keeps this up to date).
    void registerWindow(QWidget* window);
    void unregisterWindow(QWidget* window);
    std::vector<QWidget*> mainWindows() const;

    // The notes while they are on screen.
    QDialog* panel() const { return panel_; }
    bool didCheckAutomatically() const { return didCheckAutomatically_; }
    bool hasManualRequest() const { return manualRequest_; }
    const std::optional<WhatsNewInstallation>& installation() const { return installation_; }

    static constexpr const char* historyKey = WhatsNewPresentationPolicy::defaultHistoryKey;

Q_SIGNALS:
    // The panel appeared or went away.
    void panelChanged();

private:
    void show(QWidget* keyWindow, const WhatsNewRelease& release, bool automatic);
    void dismiss(const WhatsNewRelease& release, bool automatic);
    void panelEnded(QDialog* panel);

    UserDefaults defaults_;
    WhatsNewPresentationPolicy policy_;
    std::optional<WhatsNewInstallation> installation_;
    std::unique_ptr<WhatsNewHost> host_;
    bool didCheckAutomatically_ = false;
    bool manualRequest_ = false;
    QPointer<QDialog> panel_;
    std::vector<QPointer<QWidget>> mainWindows_;
};

}  // namespace kw::app
