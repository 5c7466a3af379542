/*
 * Keeps the window's content in step with the application state by re-reading that state whenever
 * a model signals a change. Three refresh methods each handle one part: the phase content, the
 * update banner and the Epic sheet. The constructor calls each once for the starting state, and
 * the signals repeat them. splash_ is shared between them: while it is set, the content is
 * disabled and the banner hidden, and finishSplash() clears it before updating both.
 */
#include "Shell/RootView.hpp"

#include "DesignSystem/DesignEnvironment.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "MainWindow/EpicConnectionSheet.hpp"
#include "MainWindow/MainView.hpp"
#include "MainWindow/UpdateBanner.hpp"
#include "Onboarding/OnboardingView.hpp"
#include "Onboarding/StartupSplashView.hpp"
#include "Services/HostServices.hpp"
#include "Shell/StartupSequence.hpp"
#include "State/AppState.hpp"
#include "Updates/AppUpdateCommands.hpp"
#include "Updates/WhatsNewWindowRegistration.hpp"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QStackedLayout>

namespace kw::app {

RootView::RootView(Models models, bool showingSplash, QWidget* parent) : QWidget(parent), models_(std::move(models)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* stack = new QWidget(this);
    layers_ = new QStackedLayout(stack);
    // Keeps the layers visible together, so the content already shows through while the splash
    // above it fades.
    layers_->setStackingMode(QStackedLayout::StackAll);
    column->addWidget(stack, 1);
    banner_ = new UpdateBanner(this);
    column->addWidget(banner_);
    column->addWidget(new WhatsNewWindowRegistration(models_.whatsNew, this));

    if (showingSplash) {
        splash_ = new StartupSplashView(stack);
        layers_->addWidget(splash_);
    }
    // Comes after the splash is made, because refreshPhase() reads splash_ to decide whether the
    // content is enabled and which layer is current.
    refreshPhase();
    connect(&models_.state, &AppState::setupChanged, this, [this] { refreshPhase(); });
    connect(&models_.updates, &AppUpdateCommands::changed, this, [this] { refreshBanner(); });
    connect(&models_.state, &AppState::epicChanged, this, [this] { refreshEpicSheet(); });
    refreshBanner();
    refreshEpicSheet();
}

void RootView::follow(StartupSequence& startup) {
    connect(&startup, &StartupSequence::splashFinished, this, [this](int fade, bool) { finishSplash(fade); });
}

void RootView::finishSplash(int fadeMilliseconds) {
    if (!splash_) return;
    QWidget* splash = splash_;
    // Cleared before the fade starts: refreshBanner() and isShowingSplash() treat the splash as
    // gone from here on, and a second call returns early.
    splash_ = nullptr;
    content_->setEnabled(true);
    refreshBanner();
    if (!DesignEnvironment::animationsEnabled() || fadeMilliseconds <= 0) {
        delete splash;
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(splash);
    splash->setGraphicsEffect(effect);
    auto* fade = new QPropertyAnimation(effect, "opacity", splash);
    fade->setDuration(fadeMilliseconds);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    fade->setEasingCurve(QEasingCurve::OutCubic);
    // The fading splash still lies above the enabled content, so clicks have to pass through it.
    splash->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The effect and the animation both belong to the splash, so deleting it frees all three.
    connect(fade, &QPropertyAnimation::finished, splash, &QObject::deleteLater);
    fade->start();
}

void RootView::refreshPhase() {
    const bool main = models_.state.setup().phase == AppPhase::main;
    // setupChanged also fires for changes that leave the phase alone; the existing view is then
    // kept with whatever the user has done in it. showingMain_ means something only once content_
    // exists.
    if (content_ && main == showingMain_) return;
    delete content_;
    // main_ points to the same widget as content_ in the main phase, so it must not outlive the
    // deletion above.
    main_ = nullptr;
    showingMain_ = main;
    if (main) {
        main_ = new MainView(models_.state, models_.launchers, models_.preferences, &models_.updates, &models_.whatsNew);
        main_->setCovers(models_.covers);
        content_ = main_;
    } else {
        content_ = new OnboardingView(models_.state);
    }
    layers_->insertWidget(0, content_);
    // The splash lies above and takes the input; what is beneath does not react meanwhile.
    content_->setEnabled(splash_ == nullptr);
    if (splash_) {
        splash_->raise();
        layers_->setCurrentWidget(splash_);
    } else {
        layers_->setCurrentWidget(content_);
    }
}

void RootView::refreshBanner() { banner_->setVisible(models_.updates.appInstallDeferred() && splash_ == nullptr); }

void RootView::refreshEpicSheet() {
    const EpicState& epic = models_.state.epic();
    if (epic.showEpicConnection && !epicSheet_) {
        EpicConnectionSheet::Actions actions;
        actions.connect = [this](const std::string& code) { models_.state.connectEpic(code); };
        actions.dismiss = [this] { models_.state.dismissEpicConnection(); };
        actions.openURL = [this](const QUrl& url) {
            // Without a host service the request to open the link is dropped.
            if (const auto& host = models_.state.services().host) host->openURL(url.toString().toStdString());
        };
        actions.loginURL = models_.epicLoginURL;
        epicSheet_ = new EpicConnectionSheet(std::move(actions), this);
        epicSheet_->open();
    }
    // Runs for a sheet made just above as well, so it gets its first state here; an existing sheet
    // is updated in place rather than replaced.
    if (epicSheet_) {
        std::optional<QString> error;
        if (epic.epicConnectionError) error = QString::fromStdString(*epic.epicConnectionError);
        epicSheet_->setState(epic.isConnectingEpic, error);
        if (!epic.showEpicConnection) {
            epicSheet_->hide();
            // Deletion is deferred because the change may come from the sheet's own dismiss
            // action, with its code still on the call stack.
            epicSheet_->deleteLater();
            epicSheet_ = nullptr;
        }
    }
}

}  // namespace kw::app
