/*
 * Adapts the window's update commands to what the Updates page reads, and builds the version line
 * and the screen reader alert. The app check and the deferred-install state go through the command
 * interface, so they work with any implementation. The other calls go to the core controller
 * looked up once at construction; without it, reads give false or fallback values and engine
 * actions do nothing. No value is cached here, so each read reflects the controller's state at
 * that moment.
 */
#include "Settings/SettingsPorts.hpp"

#include "Platform/Bundle.hpp"
#include "Platform/InfoDictionary.hpp"
#include "Updates/AppUpdateController.hpp"

#include <QAccessible>

namespace kw::app {

CoreSettingsUpdates::CoreSettingsUpdates(AppUpdateCommands& commands, QObject* parent)
    : SettingsUpdates(parent), commands_(commands) {
    // The cast gives null for any other implementation of the commands, such as a test's fake, and
    // controller_ then stays null for this object's whole life. That is why the methods below test
    // it before use.
    auto* application = qobject_cast<AppUpdateController*>(&commands);
    controller_ = application ? &application->controller() : nullptr;
    // Signal is joined to signal, so a change in the commands reaches the page's listeners without
    // a slot here.
    connect(&commands_, &AppUpdateCommands::changed, this, &SettingsUpdates::changed);
}

bool CoreSettingsUpdates::canCheckForAppUpdates() const { return commands_.canCheckForAppUpdates(); }
bool CoreSettingsUpdates::appUpdatesConfigured() const { return controller_ && controller_->appUpdatesConfigured(); }
std::string CoreSettingsUpdates::appUpdateStatusDetail() const {
    return controller_ ? controller_->appUpdateStatusDetail() : std::string();
}
bool CoreSettingsUpdates::appInstallDeferred() const { return commands_.appInstallDeferred(); }
bool CoreSettingsUpdates::engineUpdatesConfigured() const {
    return controller_ && controller_->engineUpdatesConfigured();
}

SettingsUpdates::EnginePhase CoreSettingsUpdates::enginePhase() const {
    // The default phase is idle with the sentence that engine updates have not been checked yet,
    // the same answer the base class gives.
    if (!controller_) return {};
    using Core = kw::UpdateController::EnginePhase::Kind;
    const auto& phase = controller_->enginePhase();
    EnginePhase shown;
    shown.message = phase.message();
    // Kinds are translated by name, so the two enumerations need not share an order. The message
    // is copied beforehand for whatever kind, and a kind not listed here would show as idle.
    switch (phase.kind) {
        case Core::idle: shown.kind = EnginePhase::Kind::idle; break;
        case Core::checking: shown.kind = EnginePhase::Kind::checking; break;
        case Core::current: shown.kind = EnginePhase::Kind::current; break;
        case Core::available: shown.kind = EnginePhase::Kind::available; break;
        case Core::downloading: shown.kind = EnginePhase::Kind::downloading; break;
        case Core::failed: shown.kind = EnginePhase::Kind::failed; break;
    }
    return shown;
}

bool CoreSettingsUpdates::canRollbackEngine() const { return controller_ && controller_->canRollbackEngine(); }
bool CoreSettingsUpdates::automaticEngineUpdates() const {
    return controller_ && controller_->automaticEngineUpdates();
}
void CoreSettingsUpdates::setAutomaticEngineUpdates(bool automatic) {
    if (controller_) controller_->setAutomaticEngineUpdates(automatic);
}
bool CoreSettingsUpdates::automaticallyDownloadsUpdates() const {
    // A controller may have no app updater, so both pointers are tested; either one missing reads
    // as false.
    return controller_ && controller_->appUpdater() && controller_->appUpdater()->automaticallyDownloadsUpdates();
}
void CoreSettingsUpdates::setAutomaticallyDownloadsUpdates(bool automatic) {
    if (controller_ && controller_->appUpdater()) controller_->appUpdater()->setAutomaticallyDownloadsUpdates(automatic);
    // Sent even when no updater took the value, so a listener can read the actual setting back.
    Q_EMIT changed();
}
std::string CoreSettingsUpdates::installedEngineDescription() const {
    return controller_ ? controller_->installedEngineDescription() : SettingsUpdates::installedEngineDescription();
}
void CoreSettingsUpdates::checkForAppUpdates() { commands_.checkForAppUpdates(); }
void CoreSettingsUpdates::checkForEngineUpdates() {
    if (controller_) controller_->checkForEngineUpdates();
}
void CoreSettingsUpdates::installAvailableEngine() {
    if (controller_) controller_->installAvailableEngine();
}
void CoreSettingsUpdates::rollbackEngine() {
    if (controller_) controller_->rollbackEngine();
}

QString settingsVersionText(const std::optional<std::string>& shortVersion, const std::optional<std::string>& build) {
    const QString version = shortVersion ? QString::fromStdString(*shortVersion) : QStringLiteral("Development");
    // With "1.4" and "37" this gives "Version 1.4 (37)"; with "1.4" twice the bracket is dropped
    // as a repeat. With only a build of "37" the result is "Version Development (37)".
    if (build && !build->empty() && (!shortVersion || *build != *shortVersion)) {
        return QStringLiteral("Version ") + version + QStringLiteral(" (") + QString::fromStdString(*build) +
               QStringLiteral(")");
    }
    return QStringLiteral("Version ") + version;
}

QString mainBundleVersionText() {
    const auto bundle = platform::Bundle::main();
    if (!bundle) return settingsVersionText(std::nullopt, std::nullopt);
    const auto& info = bundle->infoDictionary();
    return settingsVersionText(platform::infoString(info, "CFBundleShortVersionString"),
                               platform::infoString(info, "CFBundleVersion"));
}

// The sentence is not used: the event names only the widget, so its accessible name must already
// hold the new words when this is called.
void accessibleAlert(QWidget& source, const QString&) {
    QAccessibleEvent alert(&source, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
}

}  // namespace kw::app
