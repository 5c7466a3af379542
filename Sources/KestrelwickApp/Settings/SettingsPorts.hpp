#pragma once

// What the settings screen and the launcher sheets reach outside themselves, each behind a narrow
// interface so that tests hand in fakes: the update controller as the Updates page reads it, the
// file and save panels, and the version line's Info values. GUI thread.

#include "DesignSystem/FileChooser.hpp"

#include <QObject>
#include <QString>
#include <QStringList>

class QWidget;

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace kw {
class UpdateController;
}

namespace kw::app {

class AppUpdateCommands;

// The update controller as the Updates page reads and drives it. This base answers that nothing
// is configured and does nothing (a window without an update controller); CoreSettingsUpdates
// answers from the application's controller.
class SettingsUpdates : public QObject {
    Q_OBJECT
public:
    // The engine update phase: its kind and the sentence the engine row shows.
    struct EnginePhase {
        enum class Kind { idle, checking, current, available, downloading, failed };
        Kind kind = Kind::idle;
        std::string message = "Engine updates have not been checked yet.";
    };

    explicit SettingsUpdates(QObject* parent = nullptr) : QObject(parent) {}
    ~SettingsUpdates() override = default;

    virtual bool canCheckForAppUpdates() const { return false; }
    virtual bool appUpdatesConfigured() const { return false; }
    virtual std::string appUpdateStatusDetail() const { return {}; }
    virtual bool appInstallDeferred() const { return false; }
    virtual bool engineUpdatesConfigured() const { return false; }
    virtual EnginePhase enginePhase() const { return {}; }
    virtual bool canRollbackEngine() const { return false; }
    virtual bool automaticEngineUpdates() const { return false; }
    virtual void setAutomaticEngineUpdates(bool) {}
    // The application updater's automatic-download setting; false without an updater.
    virtual bool automaticallyDownloadsUpdates() const { return false; }
    virtual void setAutomaticallyDownloadsUpdates(bool) {}
    virtual std::string installedEngineDescription() const { return "Bundled compatibility engine"; }

    virtual void checkForAppUpdates() {}
    virtual void checkForEngineUpdates() {}
    virtual void installAvailableEngine() {}
    virtual void rollbackEngine() {}

Q_SIGNALS:
    void changed();
};

// The application's update controller behind the page: reads its published values, forwards the
// actions, and passes on its change signal.
class CoreSettingsUpdates final : public SettingsUpdates {
    Q_OBJECT
public:
    // `commands` is the window's update object; when it is the application's controller the page
    // reads that, otherwise it answers as the base does. `commands` must outlive this object.
    explicit CoreSettingsUpdates(AppUpdateCommands& commands, QObject* parent = nullptr);

    bool canCheckForAppUpdates() const override;
    bool appUpdatesConfigured() const override;
    std::string appUpdateStatusDetail() const override;
    bool appInstallDeferred() const override;
    bool engineUpdatesConfigured() const override;
    EnginePhase enginePhase() const override;
    bool canRollbackEngine() const override;
    bool automaticEngineUpdates() const override;
    void setAutomaticEngineUpdates(bool automatic) override;
    bool automaticallyDownloadsUpdates() const override;
    void setAutomaticallyDownloadsUpdates(bool automatic) override;
    std::string installedEngineDescription() const override;
    void checkForAppUpdates() override;
    void checkForEngineUpdates() override;
    void installAvailableEngine() override;
    void rollbackEngine() override;

private:
    AppUpdateCommands& commands_;
    kw::UpdateController* controller_;  // null when `commands` is not the application's controller
};


// Tells assistive technology at once what `source` now says (`sentence`, its accessible name):
// an alert raised on it, which a screen reader speaks even when the words are the ones it spoke
// last time. GUI thread.
using Announcer = std::function<void(QWidget& source, const QString& sentence)>;
void accessibleAlert(QWidget& source, const QString& sentence);

// "Version " + short version (or "Development"), followed by " (" + build + ")" when the build is
// set, not empty and not the short version.
QString settingsVersionText(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build);
// The same from the main bundle's Info dictionary ("CFBundleShortVersionString", "CFBundleVersion").
QString mainBundleVersionText();

}  // namespace kw::app
