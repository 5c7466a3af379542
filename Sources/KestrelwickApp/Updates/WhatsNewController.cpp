/*
 * Decides when the release notes may appear and runs the sheet that carries them.
 * requestPresentation only records the user's wish; presentIfReady, called repeatedly, turns that
 * wish or the automatic check into a sheet on the key window through show. The notes' buttons lead
 * to dismiss, which ends the dialog, and the dialog's finished signal leads to panelEnded. While
 * panel_ is set, new requests and readiness calls return at once. A window has to be registered
 * first, because the sheet goes only on a key window that is in mainWindows_.
 */
#include "Updates/WhatsNewController.hpp"

#include "DesignSystem/Appearance.hpp"
#include "Updates/WhatsNewView.hpp"

#include <nlohmann/json.hpp>

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include <map>
#include <mutex>

namespace kw::app {

namespace {

// The defaults of a controller that keeps nothing: answers from memory, written nowhere.
class WhatsNewMemoryStorage final : public UserDefaultsStorage {
public:
    const std::filesystem::path& file() const override { return file_; }
    std::optional<nlohmann::json> entry(std::string_view name) const override {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(std::string(name));
        if (found == entries_.end()) return std::nullopt;
        // The entry is copied while the lock is held, so the caller keeps nothing that points into
        // the map.
        return found->second;
    }
    void store(std::string_view name, const std::optional<nlohmann::json>& entry) override {
        std::lock_guard lock(mutex_);
        if (entry) {
            entries_[std::string(name)] = *entry;
        } else {
            entries_.erase(std::string(name));
        }
    }

private:
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> entries_;
};

// A window-modal window without a parent does not count as a sheet, since it is attached to no
// window.
bool whatsNewIsSheet(const QWidget* window) {
    return window && window->isWindow() && window->windowModality() == Qt::WindowModal && window->parentWidget();
}

class ApplicationWhatsNewHost final : public WhatsNewHost {
public:
    bool applicationIsActive() const override {
        return QGuiApplication::applicationState() == Qt::ApplicationActive;
    }
    bool hasApplicationModalWindow() const override {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->windowModality() == Qt::ApplicationModal) return true;
        }
        return false;
    }
    bool anyWindowHasSheet() const override {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            // Hidden windows are skipped, so a panel that panelEnded has hidden but Qt has not yet
            // deleted does not hold back the next one.
            if (window->isVisible() && whatsNewIsSheet(window)) return true;
        }
        return false;
    }
    QWidget* keyWindow() const override { return QApplication::activeWindow(); }
    bool isSheet(const QWidget* window) const override { return whatsNewIsSheet(window); }
    void makeKeyAndOrderFront(QWidget* window) override {
        window->raise();
        window->activateWindow();
    }
};

}  // namespace

std::unique_ptr<WhatsNewHost> WhatsNewHost::application() { return std::make_unique<ApplicationWhatsNewHost>(); }

WhatsNewController::WhatsNewController(QObject* parent)
    : WhatsNewController(UserDefaults("whats-new-memory", std::make_shared<WhatsNewMemoryStorage>()), std::nullopt,
                         nullptr, parent) {}

// policy_ is built from the member defaults_, not from the parameter, which has been moved from by
// then; this needs defaults_ to stay declared before policy_. A null host selects the
// application's own.
WhatsNewController::WhatsNewController(UserDefaults defaults, std::optional<WhatsNewInstallation> installation,
                                       std::unique_ptr<WhatsNewHost> host, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)), policy_(defaults_, historyKey),
      installation_(std::move(installation)), host_(host ? std::move(host) : WhatsNewHost::application()) {}

WhatsNewController::~WhatsNewController() {
    if (panel_) {
        // The sheet must not call back into a controller that is gone.
        QDialog* panel = panel_;
        panel_ = nullptr;
        panel->disconnect(this);
        // The panel's parent is the window it was opened on, not the controller, so it has to be
        // deleted here to go together with the controller.
        delete panel;
    }
}

bool WhatsNewController::hasVisibleMainWindow() const {
    for (const auto& window : mainWindows_) {
        if (window && window->isVisible()) return true;
    }
    return false;
}

// Null and already known windows are ignored. The order of registration matters:
// requestPresentation brings the first visible window to the front.
void WhatsNewController::registerWindow(QWidget* window) {
    if (!window) return;
    for (const auto& known : mainWindows_) {
        if (known == window) return;
    }
    mainWindows_.emplace_back(window);
}

void WhatsNewController::unregisterWindow(QWidget* window) {
    // Entries whose window has been destroyed have become null and are swept out on the same pass.
    std::erase_if(mainWindows_, [window](const QPointer<QWidget>& known) { return known.isNull() || known == window; });
}

std::vector<QWidget*> WhatsNewController::mainWindows() const {
    std::vector<QWidget*> windows;
    for (const auto& window : mainWindows_) {
        if (window) windows.push_back(window);
    }
    return windows;
}

void WhatsNewController::requestPresentation() {
    if (panel_) return;
    // Set before the search for a window, so that the request survives when none is visible.
    manualRequest_ = true;
    QWidget* first = nullptr;
    for (const auto& window : mainWindows_) {
        if (window && window->isVisible()) {
            first = window;
            break;
        }
    }
    if (!first) return;  // stays pending until a main window shows
    QWidget* key = host_->keyWindow();
    for (const auto& window : mainWindows_) {
        // A main window that is already key stays key, even if another one was registered earlier.
        if (window && window == key) return;  // the next readiness call shows the notes
    }
    host_->makeKeyAndOrderFront(first);
}

// Each early return before the request is read leaves manualRequest_ as it was, so a request made
// while another dialog is open waits for a later call.
void WhatsNewController::presentIfReady(bool isReady, bool automaticIsSafe) {
    if (!isReady || panel_) return;
    if (!host_->applicationIsActive()) return;
    if (host_->hasApplicationModalWindow()) return;
    if (host_->anyWindowHasSheet()) return;
    QWidget* key = host_->keyWindow();
    if (!key || !key->isVisible() || host_->isSheet(key)) return;
    bool registered = false;
    for (const auto& window : mainWindows_) registered = registered || (window && window == key);
    if (!registered) return;

    const bool automatic = !manualRequest_;
    WhatsNewRelease release = WhatsNewRelease::current;
    if (manualRequest_) {
        // A manual showing also uses up the automatic check, so the same notes do not come up
        // again by themselves in this run.
        didCheckAutomatically_ = true;
        manualRequest_ = false;
    } else {
        // When automaticIsSafe is false the check is not marked as done, and a later call can
        // still make it.
        if (!automaticIsSafe || didCheckAutomatically_) return;
        // One automatic check a run, whether or not anything turns out to be due.
        didCheckAutomatically_ = true;
        const auto pending = policy_.pendingRelease(installation_, WhatsNewRelease::current);
        if (!pending) return;
        release = *pending;
    }
    show(key, release, automatic);
}

void WhatsNewController::show(QWidget* keyWindow, const WhatsNewRelease& release, bool automatic) {
    const QString appearance =
        QString::fromStdString(defaults_.string(appearancePreferenceKey).value_or(std::string("system")));
    QPointer<WhatsNewController> self(this);
    auto* panel = new WhatsNewPanel(
        release,
        [self, release, automatic] {
            // The callback is stored in the panel, whose lifetime follows the key window, so it
            // checks that the controller still exists.
            if (self) self->dismiss(release, automatic);
        },
        appearance, keyWindow);
    // Closing must not delete the panel, because panelEnded does that itself.
    panel->setAttribute(Qt::WA_DeleteOnClose, false);
    panel_ = panel;
    // However the sheet ends, it goes and the controller forgets it; only the notes' own buttons
    // acknowledge them (dismiss, before this).
    connect(panel, &QDialog::finished, this, [this, panel] { panelEnded(panel); });
    panel->open();
    Q_EMIT panelChanged();
}

void WhatsNewController::dismiss(const WhatsNewRelease& release, bool automatic) {
    if (!panel_) return;
    // Notes the user asked for leave the history untouched. The history is written before done(),
    // whose finished signal runs panelEnded and clears panel_.
    if (automatic && installation_) policy_.acknowledge(release, *installation_);
    panel_->done(QDialog::Accepted);
}

void WhatsNewController::panelEnded(QDialog* panel) {
    if (panel_ == panel) panel_ = nullptr;
    panel->hide();
    // This can run inside the click of one of the panel's own buttons, so the deletion waits for
    // the event loop; deleting at once would destroy objects still in use further up the call
    // stack.
    panel->deleteLater();
    Q_EMIT panelChanged();
}

}  // namespace kw::app
