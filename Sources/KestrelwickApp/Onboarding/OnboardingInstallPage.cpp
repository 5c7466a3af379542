// The one-time setup page: the six steps, the story while it runs, the bar, the log tail, the
// failure card and the install button, all drawn from the setup road's state.

#include "Onboarding/OnboardingPages.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Engine/SetupError.hpp"
#include "Foundation/Brand.hpp"
#include "Onboarding/OnboardingStoryFrame.hpp"
#include "State/AppState.hpp"

#include <QBoxLayout>
#include <QGraphicsOpacityEffect>
#include <QProgressBar>

#include <algorithm>

namespace kw::app {

namespace {

constexpr int onboardingListedSteps = 6;

// The tail the log well shows: a report arrives with every line, and the log holds 400.
QStringList onboardingLogLines(const std::vector<std::string>& lines, size_t shown) {
    QStringList list;
    const size_t first = lines.size() > shown ? lines.size() - shown : 0;
    for (size_t index = first; index < lines.size(); ++index) list << QString::fromStdString(lines[index]);
    return list;
}

}  // namespace

OnboardingInstallPage::OnboardingInstallPage(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setAccessibleName(QStringLiteral("One-time setup"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(makeOnboardingHeader(
        QStringLiteral("One-time setup"),
        QString::fromUtf8("Everything installs automatically \u2014 mostly downloads, about 10 minutes."), this));
    errorCard_ = new ErrorCard(QStringLiteral("Setup hit a snag"), QString(), QStringLiteral("Retry"),
                               [this] { state_.runSetup(); }, {}, this);
    errorSlot_ = errorCard_;
    column->addWidget(errorCard_);

    auto* content = new QWidget(this);
    auto* stack = new QVBoxLayout(content);
    stack_ = stack;
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(16);
    auto* top = new QHBoxLayout;
    top->setSpacing(18);
    story_ = makeOnboardingStoryPlayer(190, content);
    top->addWidget(story_, 0, Qt::AlignVCenter);
    steps_ = new QWidget(content);
    auto* stepColumn = new QVBoxLayout(steps_);
    stepColumn->setContentsMargins(0, 0, 0, 0);
    stepColumn->setSpacing(9);
    top->addWidget(steps_, 1);
    stack->addLayout(top);

    progress_ = new QWidget(content);
    auto* progressColumn = new QVBoxLayout(progress_);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(8);
    bar_ = new QProgressBar(progress_);
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    bar_->setAccessibleName(QStringLiteral("Setup progress"));
    // The brand's flat accent is the same in every appearance: set once.
    QPalette tint = bar_->palette();
    tint.setColor(QPalette::Highlight, DS::halvineFlat.resolved(bar_));
    bar_->setPalette(tint);
    progressColumn->addWidget(bar_);
    copy_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(13), progress_);
    copy_->setWordWrap(true);
    progressColumn->addWidget(copy_);
    log_ = new MiniLogView({}, 6, progress_);
    progressColumn->addWidget(log_);
    stack->addWidget(progress_);

    install_ = new PrimaryButton(QStringLiteral("Install"), ButtonSize::large, content);
    install_->setSymbol(QStringLiteral("arrow.down.circle.fill"));
    connect(install_, &QAbstractButton::clicked, this, [this] { state_.runSetup(); });
    stack->addWidget(install_, 0, Qt::AlignHCenter);

    success_ = new QWidget(content);
    auto* successRow = new QHBoxLayout(success_);
    successRow->setContentsMargins(0, 0, 0, 0);
    successRow->setSpacing(8);
    successRow->addStretch(1);
    successRow->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), DS::good, 16, 0, success_));
    successRow->addWidget(new TokenLabel(QStringLiteral("Everything is installed."), DS::ink,
                                         DesignFonts::system(14, QFont::Medium), success_));
    successRow->addStretch(1);
    stack->addWidget(success_);
    column->addWidget(new Card(content, 22, 16, this));

    connect(&state_, &AppState::setupChanged, this, &OnboardingInstallPage::refresh);
    connect(&state_, &AppState::logChanged, this, [this] { log_->setLines(onboardingLogLines(state_.activityLog(), 6)); });
    log_->setLines(onboardingLogLines(state_.activityLog(), 6));
    refresh();
}

int OnboardingInstallPage::currentIndex() const {
    const SetupState& setup = state_.setup();
    if (setup.setupProgress) return static_cast<int>(setup.setupProgress->stepIndex);
    return setup.setupFinished ? onboardingListedSteps : -1;
}

QString OnboardingInstallPage::friendlyCopy() const {
    const auto& progress = state_.setup().setupProgress;
    if (!progress) return QString::fromUtf8("Getting ready\u2026");
    switch (progress->step) {
        case SetupStep::rosetta:
            return QString::fromUtf8("Checking Apple's Rosetta translation layer\u2026");
        case SetupStep::engine:
            return QStringLiteral("Unpacking ") + QString::fromUtf8(Brand::engineName) +
                   QString::fromUtf8(" \u2014 the tuned compatibility engine.");
        case SetupStep::bottle:
            return QString::fromUtf8("Creating your private Windows environment\u2026");
        case SetupStep::steam:
            return QString::fromUtf8("Downloading Steam\u2026 grab a coffee, this is the long one.");
        case SetupStep::prereqs:
            return QString::fromUtf8("Installing Windows essentials (Visual C++ runtime)\u2026");
        case SetupStep::graphics:
            return QString::fromUtf8("Wiring up Metal graphics for native GPU speed\u2026");
        case SetupStep::done:
            return QStringLiteral("All set!");
    }
    return QString();
}

std::vector<OnboardingInstallPage::RowLook> OnboardingInstallPage::rowLooks() const { return looks_; }

void OnboardingInstallPage::refresh() {
    const SetupState& setup = state_.setup();
    const int current = currentIndex();

    // The six rows, drawn afresh (none takes the focus) when what they show changed: most reports
    // only move the bar.
    const std::tuple<int, bool, bool> rowsKey{current, setup.isInstalling, setup.setupFinished};
    if (looks_.empty() || rowsKey != rowsKey_) {
        rowsKey_ = rowsKey;
        rebuildRows(current);
    }
    refreshProgress();
}

void OnboardingInstallPage::rebuildRows(int current) {
    const SetupState& setup = state_.setup();
    auto* stepColumn = steps_->layout();
    while (QLayoutItem* item = stepColumn->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    looks_.clear();
    const auto& steps = allSetupSteps();
    for (int index = 0; index < onboardingListedSteps; ++index) {
        RowLook look;
        look.title = QString::fromStdString(title(steps[static_cast<size_t>(index)]));
        look.fullStrength = current >= index;
        auto* row = new QWidget(steps_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        if (setup.setupFinished || index < current) {
            look.icon = QStringLiteral("checkmark.circle.fill");
            line->addWidget(new SymbolView(look.icon, DS::good, 14, 18, row));
        } else if (index == current && setup.isInstalling) {
            look.icon = QStringLiteral("spinner");
            auto* spinner = new Spinner(12, row);
            auto* box = new QWidget(row);
            box->setFixedWidth(18);
            auto* boxLayout = new QHBoxLayout(box);
            boxLayout->setContentsMargins(0, 0, 0, 0);
            boxLayout->addWidget(spinner, 0, Qt::AlignCenter);
            line->addWidget(box);
        } else {
            look.icon = QStringLiteral("circle");
            auto* symbol = new SymbolView(look.icon, DS::inkSecondary, 14, 18, row);
            auto* faded = new QGraphicsOpacityEffect(symbol);
            faded->setOpacity(0.4);
            symbol->setGraphicsEffect(faded);
            line->addWidget(symbol);
        }
        auto* label = new TokenLabel(look.title, look.fullStrength ? DS::ink : DS::inkSecondary,
                                     DesignFonts::system(14), row, look.fullStrength ? 1.0 : 0.7);
        line->addWidget(label, 1);
        row->setAccessibleName(look.title);
        stepColumn->addWidget(row);
        looks_.push_back(look);
    }
}

void OnboardingInstallPage::refreshProgress() {
    const SetupState& setup = state_.setup();

    errorCard_->setVisible(setup.setupError.has_value());
    if (setup.setupError) setPlainText(*errorCard_->detailLabel(), QString::fromStdString(*setup.setupError));
    // A refusal that a new run cannot change offers no retry: its sentence says what to do instead.
    const bool retryOffered = !setup.setupError || setup.setupRetryCanHelp;
    errorCard_->retryButton()->setVisible(retryOffered);
    story_->setVisible(setup.isInstalling);
    progress_->setVisible(setup.isInstalling || setup.setupProgress.has_value());
    const double fraction = setup.setupFinished ? 1.0 : setup.setupProgress ? setup.setupProgress->fraction : 0.0;
    bar_->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000.0 + 0.5));
    setPlainText(*copy_, friendlyCopy());
    // After a failure the card says what happened: a sentence of the step's progress ("grab a
    // coffee") beneath it would say the opposite.
    copy_->setVisible(setup.isInstalling || !setup.setupError);
    install_->setVisible(!setup.isInstalling && !setup.setupFinished && retryOffered);
    setPlainText(*install_, setup.setupError ? QStringLiteral("Retry install") : QStringLiteral("Install"));
    // A screen reader names the button as it reads now, not as it was made.
    install_->setAccessibleName(install_->text());
    placeInstallButton(setup.setupError.has_value());
    success_->setVisible(setup.setupFinished);
}

void OnboardingInstallPage::placeInstallButton(bool afterFailure) {
    // After a failure the button stands first in the card, just beneath the failure's card: the
    // sentence that says what to do and the button that does it are seen together, however long
    // the sentence and however short the window, with the steps and the log tail below them.
    // Otherwise it closes the card, after the steps it starts.
    // Most reports only move the bar: the layout is touched only when the place changes.
    const bool first = stack_->indexOf(install_) == 0;
    if (first == afterFailure) return;
    stack_->removeWidget(install_);
    stack_->insertWidget(afterFailure ? 0 : stack_->indexOf(progress_) + 1, install_, 0, Qt::AlignHCenter);
}

}  // namespace kw::app
