#include "Onboarding/OnboardingView.hpp"

#include "DesignSystem/AppBackground.hpp"
#include "DesignSystem/BrandMarks.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignEnvironment.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "Onboarding/OnboardingPages.hpp"
#include "State/AppState.hpp"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVariantAnimation>

#include <algorithm>
#include <vector>

namespace kw::app {

namespace {

enum class OnboardingNextKind { primary, secondary, primaryLarge };

// The page that was, as it last looked, fading out above the new one. Takes no input.
class OnboardingPageAfterimage final : public QWidget {
public:
    OnboardingPageAfterimage(QPixmap picture, QPoint at, QWidget* parent)
        : QWidget(parent), picture_(std::move(picture)), at_(at) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }
    void setOpacity(double opacity) {
        opacity_ = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setOpacity(opacity_);
        painter.drawPixmap(at_, picture_);
    }

private:
    QPixmap picture_;
    QPoint at_;
    double opacity_ = 1.0;
};

// Every control of `root` that Tab may reach, in the order the page lays them out (the pages
// make their parts top to bottom); hidden or disabled ones are skipped when Tab comes.
std::vector<QWidget*> onboardingTabStops(QWidget* root) {
    std::vector<QWidget*> stops;
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if ((child->focusPolicy() & Qt::TabFocus) == Qt::TabFocus) stops.push_back(child);
    }
    return stops;
}

}  // namespace

std::optional<OnboardingView::Page> OnboardingView::pageFromRawValue(int raw) {
    if (raw < 0 || raw >= pageCount) return std::nullopt;
    return static_cast<Page>(raw);
}

OnboardingView::OnboardingView(AppState& state, FileChooser chooser, QWidget* parent)
    : QWidget(parent), state_(state), chooser_(chooser ? std::move(chooser) : qtFileChooser()),
      lastSetupFinished_(state.setup().setupFinished), lastSteamLoggedIn_(state.steam().steamLoggedIn),
      lastInstalling_(state.setup().isInstalling) {
    setAccessibleName(QStringLiteral("Set up Halvorn"));
    auto* background = new QVBoxLayout(this);
    background->setContentsMargins(0, 0, 0, 0);
    auto* canvas = new AppBackground(this);
    background->addWidget(canvas);
    auto* column = new QVBoxLayout(canvas);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(24, 20, 24, 0);
    top->addWidget(new BrandLockup(28, 17, std::nullopt, canvas));
    top->addStretch(1);
    backToLibrary_ = new SecondaryButton(QStringLiteral("Back to library"), ButtonSize::regular, canvas);
    backToLibrary_->setAccessibleName(QStringLiteral("Back to library"));
    connect(backToLibrary_, &QAbstractButton::clicked, this, [this] { state_.returnFromSteamSetup(); });
    top->addWidget(backToLibrary_);
    column->addLayout(top);

    // The page area scrolls when a page is taller than the window; the bars stay.
    area_ = new QScrollArea(canvas);
    useDesignScrollBars(*area_);
    area_->setFrameShape(QFrame::NoFrame);
    area_->setWidgetResizable(true);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setFocusPolicy(Qt::NoFocus);
    area_->viewport()->setAutoFillBackground(false);
    area_->setAutoFillBackground(false);
    // A control of the page that takes the focus (by Tab, or after a failure) scrolls into view,
    // and stays there when the window gets smaller.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget*) { revealFocus(); });
    area_->viewport()->installEventFilter(this);
    column->addSpacing(20);
    column->addWidget(area_, 1);
    column->addSpacing(16);

    footer_ = new QWidget(canvas);
    auto* footer = new QHBoxLayout(footer_);
    footer->setContentsMargins(40, 0, 40, 28);
    back_ = new SecondaryButton(QStringLiteral("Back"), ButtonSize::regular, footer_);
    back_->setAccessibleName(QStringLiteral("Back"));
    connect(back_, &QAbstractButton::clicked, this, [this] {
        showPage(pageFromRawValue(static_cast<int>(page_) - 1).value_or(Page::welcome));
    });
    footer->addWidget(back_);
    footer->addStretch(1);
    dots_ = new PageDots(pageCount, 0, footer_);
    footer->addWidget(dots_, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    column->addWidget(footer_);

    connect(&state_, &AppState::setupChanged, this, &OnboardingView::setupChanged);
    connect(&state_, &AppState::steamChanged, this, &OnboardingView::steamChanged);
    connect(&state_, &AppState::toolkitChanged, this, &OnboardingView::refreshChrome);
    connect(&state_, &AppState::launchChanged, this, &OnboardingView::refreshChrome);
    showPage(Page::welcome);
}

QAbstractButton* OnboardingView::backToLibraryButton() const { return backToLibrary_; }

void OnboardingView::advance() {
    if (page_ == Page::system && state_.setup().setupFinished) return showPage(Page::appleGraphics);
    showPage(pageFromRawValue(static_cast<int>(page_) + 1).value_or(Page::done));
}

bool OnboardingView::pageFadeRunning() const { return pageFade_ || afterimage_; }

void OnboardingView::showPage(Page page, int fadeMilliseconds) {
    // The page changes at once (its controls, the buttons, the dots); only the picture fades.
    // Reduced motion and turned-off animations show the new page still.
    const bool fade = fadeMilliseconds > 0 && DesignEnvironment::animationsEnabled() &&
                      !DesignEnvironment::reduceMotion(this) && isVisible() && area_->widget();
    QPixmap before;
    QPoint beforeAt;
    if (fade) {
        before = area_->widget()->grab();
        beforeAt = area_->widget()->pos();
    }
    page_ = page;
    QWidget* content = nullptr;
    switch (page) {
        case Page::welcome:
            content = new OnboardingWelcomePage;
            break;
        case Page::system:
            content = new OnboardingSystemPage(state_);
            break;
        case Page::install:
            content = new OnboardingInstallPage(state_);
            break;
        case Page::appleGraphics:
            content = new OnboardingAppleGraphicsPage(
                state_, chooser_, [this] { return didAcknowledgeAppleLicense_; },
                [this](bool on) { didAcknowledgeAppleLicense_ = on; });
            break;
        case Page::login:
            content = new OnboardingSignInPage(state_);
            break;
        case Page::done:
            content = new OnboardingDonePage;
            break;
    }
    // The page, at most 560 wide, centred in the area with 40 on either side.
    auto* holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(40, 0, 40, 0);
    row->addStretch(1);
    content->setMaximumWidth(560);
    content->setMinimumWidth(std::min(560, 420));
    auto* centred = new QVBoxLayout;
    centred->addStretch(1);
    centred->addWidget(content);
    centred->addStretch(1);
    row->addLayout(centred, 1000);
    row->addStretch(1);
    delete area_->takeWidget();
    area_->setWidget(holder);
    // The canvas shows through (setWidget turns the fill on).
    holder->setAutoFillBackground(false);
    holder->show();
    pageWidget_ = content;
    dots_->setCurrent(static_cast<int>(page));
    refreshChrome();
    if (page == Page::install && state_.setup().setupError) revealRetryLater();
    if (fade) fadePage(holder, std::move(before), beforeAt, fadeMilliseconds);
}

void OnboardingView::fadePage(QWidget* holder, QPixmap before, QPoint beforeAt, int milliseconds) {
    // A change during a fade starts from what shows now; the older picture goes.
    delete afterimage_;
    auto* afterimage = new OnboardingPageAfterimage(std::move(before), beforeAt, area_);
    afterimage->setGeometry(area_->viewport()->geometry());
    afterimage->show();
    afterimage->raise();
    afterimage_ = afterimage;

    auto* effect = new QGraphicsOpacityEffect(holder);
    effect->setOpacity(0.0);
    holder->setGraphicsEffect(effect);
    // The animation lives with the page: a page replaced mid-fade takes its fade along.
    auto* animation = new QVariantAnimation(holder);
    animation->setDuration(milliseconds);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation, &QVariantAnimation::valueChanged, effect, [effect, afterimage](const QVariant& value) {
        effect->setOpacity(value.toDouble());
        afterimage->setOpacity(1.0 - value.toDouble());
    });
    connect(animation, &QVariantAnimation::finished, holder, [this, holder, shown = QPointer<QWidget>(afterimage)] {
        delete shown.data();
        // The page draws directly again: an effect renders it through an offscreen picture.
        QMetaObject::invokeMethod(holder, [holder] { holder->setGraphicsEffect(nullptr); }, Qt::QueuedConnection);
        pageFade_ = nullptr;
    });
    pageFade_ = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void OnboardingView::rebuildNext() {
    QString label;
    OnboardingNextKind kind = OnboardingNextKind::primary;
    switch (page_) {
        case Page::welcome:
            label = QStringLiteral("Get started");
            break;
        case Page::system:
        case Page::install:
            label = QStringLiteral("Continue");
            break;
        case Page::appleGraphics:
            if (state_.toolkit().gptkImport) {
                label = QStringLiteral("Continue");
            } else {
                label = QStringLiteral("Skip for now");
                kind = OnboardingNextKind::secondary;
            }
            break;
        case Page::login:
            label = QString::fromUtf8("I'm signed in \u2014 continue");
            break;
        case Page::done:
            label = QStringLiteral("Start playing");
            kind = OnboardingNextKind::primaryLarge;
            break;
    }
    if (next_ && label == nextLabel_ && static_cast<int>(kind) == nextKind_) return;
    const bool hadFocus = next_ && next_->hasFocus();
    delete next_;
    if (kind == OnboardingNextKind::secondary) {
        next_ = new SecondaryButton(label, ButtonSize::regular, footer_);
    } else {
        next_ = new PrimaryButton(label, kind == OnboardingNextKind::primaryLarge ? ButtonSize::large : ButtonSize::regular,
                                  footer_);
    }
    next_->setAccessibleName(label);
    nextLabel_ = label;
    nextKind_ = static_cast<int>(kind);
    connect(next_, &QAbstractButton::clicked, this, [this] {
        if (page_ == Page::done) return state_.setPhase(AppPhase::main);
        advance();
    });
    static_cast<QHBoxLayout*>(footer_->layout())->addWidget(next_);
    // Shown now rather than when the layout's queued show comes: Tab and the focus need it.
    next_->show();
    if (hadFocus) next_->setFocus();
}

void OnboardingView::refreshChrome() {
    const SetupState& setup = state_.setup();
    const ToolkitState& toolkit = state_.toolkit();
    backToLibrary_->setVisible(setup.canReturnFromSteamSetup);
    backToLibrary_->setEnabled(!setup.isInstalling);
    back_->setVisible(page_ != Page::welcome && page_ != Page::done);
    // No page change on the Apple graphics page while an import runs: Back waits for it as the
    // next button does.
    back_->setEnabled(!setup.isInstalling && !(page_ == Page::appleGraphics && toolkit.isImportingGPTK));
    rebuildNext();
    bool enabled = true;
    switch (page_) {
        case Page::system:
            enabled = OnboardingSystemPage::processorIsSupported(state_);
            break;
        case Page::install:
            enabled = setup.setupFinished;
            break;
        case Page::appleGraphics:
            enabled = !toolkit.isImportingGPTK;
            break;
        default:
            break;
    }
    next_->setEnabled(enabled);
    orderFocus();
}

// Tab walks the top bar, the page and the footer in reading order.
void OnboardingView::orderFocus() {
    std::vector<QWidget*> stops{backToLibrary_};
    for (QWidget* stop : onboardingTabStops(pageWidget_)) stops.push_back(stop);
    stops.push_back(back_);
    stops.push_back(next_);
    for (size_t index = 1; index < stops.size(); ++index) setTabOrder(stops[index - 1], stops[index]);
}

void OnboardingView::setupChanged() {
    const bool finished = state_.setup().setupFinished;
    const bool changed = finished != lastSetupFinished_;
    lastSetupFinished_ = finished;
    const bool ended = lastInstalling_ && !state_.setup().isInstalling;
    lastInstalling_ = state_.setup().isInstalling;
    if (ended && state_.setup().setupError && page_ == Page::install) revealRetryLater();
    if (changed && finished && page_ == Page::install)
        return showPage(Page::appleGraphics, automaticFadeMilliseconds);
    refreshChrome();
}

void OnboardingView::steamChanged() {
    const bool signedIn = state_.steam().steamLoggedIn;
    const bool changed = signedIn != lastSteamLoggedIn_;
    lastSteamLoggedIn_ = signedIn;
    if (changed && signedIn && page_ == Page::login) return showPage(Page::done, automaticFadeMilliseconds);
    refreshChrome();
}

void OnboardingView::revealFocus() {
    // The window's focus child: the one that has the focus, or will have it when the window is active.
    QWidget* focused = window()->focusWidget();
    if (focused && area_->widget() && area_->widget()->isAncestorOf(focused)) area_->ensureWidgetVisible(focused, 0, 16);
}

void OnboardingView::revealRetryLater() {
    // Queued: the page takes the new state after this view does, and lays it out after that.
    QMetaObject::invokeMethod(
        this,
        [this, page = QPointer<QWidget>(pageWidget_)] {
            if (page != pageWidget_) return;
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            revealRetry();
        },
        Qt::QueuedConnection);
}

void OnboardingView::revealRetry() {
    // The failure's sentence tells the person to choose "Retry install": wherever the window's size
    // leaves the page, that button stays where it can be seen, and the failure's card with it: the
    // page from its title where there is room, else the card from its title, else its sentence
    // from the first line (the page sets the button just beneath the card). Where the window is
    // too short for both, the button wins.
    auto* install = qobject_cast<OnboardingInstallPage*>(pageWidget_);
    if (!install || !state_.setup().setupError || state_.setup().isInstalling) return;
    QWidget* button = install->installButton();
    if (!button->isVisibleTo(install)) return;
    QWidget* content = area_->widget();
    QScrollBar* bar = area_->verticalScrollBar();
    constexpr int margin = 16;
    const int seen = area_->viewport()->height();
    const int buttonTop = button->mapTo(content, QPoint(0, 0)).y() - margin;
    const int buttonBottom = buttonTop + button->height() + 2 * margin;
    int value = std::clamp(bar->value(), buttonBottom - seen, std::max(buttonTop, buttonBottom - seen));
    if (install->errorCard()->isVisibleTo(install)) {
        for (QWidget* told : {static_cast<QWidget*>(install), static_cast<QWidget*>(install->errorCard()),
                              static_cast<QWidget*>(install->errorCard()->detailLabel())}) {
            const int top = told->mapTo(content, QPoint(0, 0)).y() - margin;
            if (buttonBottom - top > seen) continue;
            value = std::min(value, top);
            break;
        }
    }
    bar->setValue(value);
}

bool OnboardingView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == area_->viewport() && event->type() == QEvent::Resize) {
        revealFocus();
        // Queued as well: the area sets its content's size and its range after this event.
        revealRetryLater();
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kw::app
