// The Steam sign-in page: what will happen, the start button, what the client does meanwhile
// (its first-run update, the log tail), a failed start with a retry, and the signed-in line.

#include "Onboarding/OnboardingPages.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Foundation/Brand.hpp"
#include "Onboarding/OnboardingStoryFrame.hpp"
#include "State/AppState.hpp"

#include <QBoxLayout>

namespace kw::app {

namespace {

// Lays out the Steam sign-in page once, then shows, hides and rewords its parts as the launch and
// Steam states change. The start button and the error card's retry both call launchSteam(), and
// the outcome comes back through launchChanged and steamChanged, which run refresh(). The log tail
// has its own path: logChanged replaces its lines without a refresh, while refresh() decides
// whether it is visible. The page does not move the flow on; OnboardingView does that when it sees
// the login.
QWidget* signInLine(const QString& symbol, const ColorToken& tone, const QString& text, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // Aligned to the top, so the symbol stays beside the first line when the text wraps.
    row->addWidget(new SymbolView(symbol, tone, 16, 20, line), 0, Qt::AlignTop);
    auto* label = new TokenLabel(text, DS::inkSecondary, DesignFonts::system(14), line);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    return line;
}

// The four newest lines, all the tail shows.
QStringList signInLogLines(const std::vector<std::string>& lines) {
    QStringList list;
    // The size is compared before subtracting because size_t has no negatives: 3 - 4 would wrap to
    // a huge index. Ten lines start at index 6 and give 6 to 9; three lines start at 0 and all
    // show.
    const size_t first = lines.size() > 4 ? lines.size() - 4 : 0;
    for (size_t index = first; index < lines.size(); ++index) list << QString::fromStdString(lines[index]);
    return list;
}

}  // namespace

// Every part is created here, including those that start out hidden; the closing refresh() sets
// what shows first, so it must come after all the pointers it uses are set.
OnboardingSignInPage::OnboardingSignInPage(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setAccessibleName(QStringLiteral("Sign in to Steam"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);
    column->addWidget(makeOnboardingHeader(QStringLiteral("Sign in to Steam"),
                                           QString::fromUtf8("Last step \u2014 connect your own Steam account."), this));
    auto* lines = new QWidget(this);
    auto* lineColumn = new QVBoxLayout(lines);
    lineColumn->setContentsMargins(0, 0, 0, 0);
    lineColumn->setSpacing(14);
    lineColumn->addWidget(signInLine(
        QStringLiteral("1.circle.fill"), DS::info,
        QString::fromUtf8("Click below to open Steam. The very first start updates itself \u2014 give it a few minutes."), lines));
    lineColumn->addWidget(signInLine(QStringLiteral("2.circle.fill"), DS::info,
                                     QStringLiteral("Sign in with your Steam account. If you use Steam Guard, approve the "
                                                    "sign-in on your phone or enter the code."),
                                     lines));
    lineColumn->addWidget(signInLine(QStringLiteral("lock.fill"), DS::good,
                                     QString::fromUtf8("Your login stays on this Mac \u2014 ") +
                                         QString::fromUtf8(Brand::appName) + QStringLiteral(" never sees your credentials."),
                                     lines));
    column->addWidget(new Card(lines, 22, 16, this));

    // The detail text starts empty and is filled by refresh() once a launch error exists. Retrying
    // takes the same route as the start button.
    errorCard_ = new ErrorCard(QStringLiteral("Couldn't open Steam"), QString(), QStringLiteral("Try again"),
                               [this] { state_.launchSteam(); }, {}, this);
    errorSlot_ = errorCard_;
    column->addWidget(errorCard_);

    start_ = new PrimaryButton(QStringLiteral("Open Steam & Sign in"), ButtonSize::large, this);
    start_->setSymbol(QStringLiteral("arrow.up.forward.app.fill"));
    // The handler leaves the widgets alone; the button's label and enabled state follow
    // isLaunching in refresh().
    connect(start_, &QAbstractButton::clicked, this, [this] { state_.launchSteam(); });
    column->addWidget(start_, 0, Qt::AlignHCenter);

    auto* busyContent = new QWidget(this);
    auto* busyRow = new QHBoxLayout(busyContent);
    busyRow->setContentsMargins(0, 0, 0, 0);
    busyRow->setSpacing(16);
    busyRow->addWidget(makeOnboardingStoryPlayer(180, busyContent), 0, Qt::AlignVCenter);
    auto* busyTexts = new QVBoxLayout;
    busyTexts->setSpacing(3);
    // Both busy texts start empty, since refresh() picks the wording by what Steam is doing.
    busyTitle_ = new TokenLabel(QString(), DS::ink, DesignFonts::system(14, QFont::DemiBold), busyContent);
    busyLine_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(12.5), busyContent);
    busyLine_->setWordWrap(true);
    busyTexts->addWidget(busyTitle_);
    busyTexts->addWidget(busyLine_);
    busyRow->addLayout(busyTexts, 1);
    // The member is the card around the player and the texts, so a single setVisible covers them
    // all.
    busy_ = new Card(busyContent, 22, 16, this);
    busy_->setMaximumWidth(480);
    column->addWidget(busy_, 0, Qt::AlignHCenter);

    signedIn_ = new QWidget(this);
    auto* signedRow = new QHBoxLayout(signedIn_);
    signedRow->setContentsMargins(0, 0, 0, 0);
    signedRow->setSpacing(8);
    signedRow->addWidget(new SymbolView(QStringLiteral("checkmark.circle.fill"), DS::good, 16, 0, signedIn_));
    signedRow->addWidget(new TokenLabel(QString::fromUtf8("Signed in \u2014 you're all set!"),
                                        DS::good, DesignFonts::system(14, QFont::DemiBold), signedIn_));
    column->addWidget(signedIn_, 0, Qt::AlignHCenter);

    // The tail takes the page's width up to 480 points, centred: its lines are long paths and
    // commands that a well of its own natural width would cut in the middle.
    log_ = new MiniLogView({}, 4, this);
    log_->setMaximumWidth(480);
    log_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* logRow = new QHBoxLayout;
    logRow->setContentsMargins(0, 0, 0, 0);
    logRow->addStretch(1);
    // The large stretch gives the log nearly all the width until it reaches its maximum of 480;
    // the two side stretches then share the rest. On a page 560 wide that leaves 40 on either
    // side.
    logRow->addWidget(log_, 1000);
    logRow->addStretch(1);
    column->addLayout(logRow);

    // These two signals cover refresh(), which reads nothing but the launch and Steam states. If
    // it comes to read another state, that state's signal must be added here.
    for (auto signal : {&AppState::launchChanged, &AppState::steamChanged}) {
        connect(&state_, signal, this, &OnboardingSignInPage::refresh);
    }
    connect(&state_, &AppState::logChanged, this, [this] { log_->setLines(signInLogLines(state_.activityLog())); });
    // The signal tells of later changes, so lines logged before the page was made are put in here.
    log_->setLines(signInLogLines(state_.activityLog()));
    refresh();
}

// Sets everything from the current state and remembers nothing between calls, so the order in
// which the two signals arrive does not matter.
void OnboardingSignInPage::refresh() {
    const LaunchState& launch = state_.launch();
    const SteamState& steam = state_.steam();
    // Steam running but not yet bootstrapped counts as its first-run update. That keeps the busy
    // card up after isLaunching has turned false, until the bootstrap is done.
    const bool updating = steam.isSteamRunning && !steam.steamBootstrapped;
    const bool busy = launch.isLaunching || updating;

    errorCard_->setVisible(launch.launchError.has_value());
    // The check guards the dereference of an empty optional. Without an error the old sentence
    // stays in the card, which is hidden by then.
    if (launch.launchError) setPlainText(*errorCard_->detailLabel(), QString::fromStdString(*launch.launchError));
    setPlainText(*start_, launch.isLaunching ? QString::fromUtf8("Opening Steam\u2026") : QStringLiteral("Open Steam & Sign in"));
    // Set after the label changes, so assistive tools read out the same wording that is on the
    // button.
    start_->setAccessibleName(start_->text());
    start_->setEnabled(!launch.isLaunching);
    busy_->setVisible(busy);
    // The update wording wins when a launch is also in progress. The other branch also runs when
    // nothing is busy, and its text then sits unseen in the hidden card.
    if (updating) {
        setPlainText(*busyTitle_, QString::fromUtf8("Steam is updating itself\u2026"));
        setPlainText(*busyLine_, QString::fromUtf8("First run only \u2014 downloading the Steam client (~600 MB). The login "
                                                   "window opens automatically when it's ready. Grab a coffee."));
    } else {
        setPlainText(*busyTitle_, QString::fromUtf8("Opening Steam\u2026"));
        setPlainText(*busyLine_, QStringLiteral("Preparing the Windows client and your sign-in window."));
    }
    // Being logged in is not enough: the line waits until the launch and the update are over, so
    // it does not appear together with the busy card.
    signedIn_->setVisible(!busy && steam.steamLoggedIn);
    // The tail outlasts the busy card: with Steam running, bootstrapped and no launch in progress,
    // the card is gone but the log still shows.
    log_->setVisible(launch.isLaunching || steam.isSteamRunning);
}

}  // namespace kw::app
