/*
 * Builds the help and feedback pane and sends its reports. The constructor lays out the widgets,
 * and from then on refresh derives what the pane shows from the fields, `phase_`, `failure_` and
 * `facts_`, so a change to any of these must be followed by a refresh. Facts are read on a worker
 * and come back to the GUI thread. Sending copies the form on the GUI thread, submits the copy on
 * a worker, and returns to set the phase and refresh again.
 */
#include "Updates/FeedbackSettingsView.hpp"

#include "Concurrency/Async.hpp"
#include "DesignSystem/BrandMarks.hpp"
#include "DesignSystem/BoundedTextEditor.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/Shapes.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TextField.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/Bundle.hpp"
#include "Platform/InfoDictionary.hpp"
#include "State/AppState.hpp"
#include "Updates/AppUpdateController.hpp"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QEvent>
#include <QLocale>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>

#include <limits>

namespace kw::app {

namespace {

// The order here is the order of the segments in the row. The constructor's tab order names the
// segments by index 0 to 3, so adding or removing a category means changing that list as well.
constexpr FeedbackSubmission::Category feedbackCategories[] = {
    FeedbackSubmission::Category::bug, FeedbackSubmission::Category::gameCompatibility,
    FeedbackSubmission::Category::idea, FeedbackSubmission::Category::other};

// The product's web domain, named in the privacy note.
QString feedbackPrivacyDomain() { return HalvornLinks::support().host(); }

TokenLabel* feedbackCaption(const QString& text, QWidget* parent) {
    return new TokenLabel(text, DS::ink, DesignFonts::system(12, QFont::Medium), parent);
}

// A label whose colour is one of two tokens; switching makes a new label in the old one's place
// (a token is fixed for the life of its label).
void feedbackRetint(TokenLabel*& label, const ColorToken& token) {
    // Text, font, parent, word wrap, accessible name, object name and visibility pass to the new
    // label. Nothing else does: signal connections and text interaction flags would be lost, so a
    // label that has them needs more copied here first.
    auto* fresh = new TokenLabel(label->text(), token, label->font(), label->parentWidget());
    fresh->setWordWrap(label->wordWrap());
    fresh->setAccessibleName(label->accessibleName());
    fresh->setObjectName(label->objectName());
    if (QWidget* parent = label->parentWidget(); parent && parent->layout()) {
        // replaceWidget hands back the old layout item, which the caller owns; the label itself is
        // deleted below. The search is recursive because a label such as the counter sits in a
        // layout nested inside its parent's layout.
        delete parent->layout()->replaceWidget(label, fresh, Qt::FindChildrenRecursively);
    }
    // isHidden tells a label that was itself hidden from one whose window is not shown yet, as
    // during the constructor; isVisible would be false for both and leave the new label hidden.
    // The explicit call also matters later, because a child made under a visible parent starts out
    // hidden.
    fresh->setVisible(!label->isHidden());
    delete label;
    // The pointer is taken by reference, so the member follows the new label. A copy of the old
    // pointer kept elsewhere would dangle.
    label = fresh;
}

// The inset panel behind the message and the summary: DS.inset, corner radius 8, and a hairline
// border for the editor.
class FeedbackWell : public QWidget {
public:
    FeedbackWell(bool bordered, QWidget* parent) : QWidget(parent), bordered_(bordered) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps a 1-pixel pen, which is centred on the path, inside the
        // widget: at a width of 100 the outline runs from 0.5 to 99.5.
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setBrush(DS::inset.resolved(this));
        painter.setPen(bordered_ ? QPen(DS::hairline.resolved(this), 1) : Qt::NoPen);
        painter.drawPath(Shapes::continuousRoundedRect(shape, 8));
    }

private:
    bool bordered_;
};

// A line in the hairline colour.
class FeedbackHairline : public QWidget {
public:
    explicit FeedbackHairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), DS::hairline.resolved(this));
    }
};

std::string feedbackText(const QString& text) { return text.toStdString(); }

}  // namespace

namespace {

// What the summary says of this bundle and this computer; blocking, for the worker.
FeedbackSettingsView::Facts bundleAndHostFacts() {
    // The engine is left for the caller to fill in. Without a bundle the version and build stay
    // unset, and the summary and the report put "Development" and "Unknown" in their place.
    FeedbackSettingsView::Facts facts;
    if (const auto bundle = platform::Bundle::main()) {
        facts.version = platform::infoString(bundle->infoDictionary(), "CFBundleShortVersionString");
        facts.build = platform::infoString(bundle->infoDictionary(), "CFBundleVersion");
    }
    facts.host = FeedbackHostFacts::current();
    return facts;
}

}  // namespace

// Nothing is read here; the closure does that when it runs. It holds a bare pointer to the core
// controller and is run on a worker by both readFacts and send, so `updates` must outlive each of
// those runs.
FeedbackSettingsView::Environment FeedbackSettingsView::standard(AppUpdateController& updates) {
    Environment environment{FeedbackClient{FeedbackClient::productionEndpoint()}, {}};
    environment.facts = [controller = &updates.controller()] {
        Facts facts = bundleAndHostFacts();
        facts.engine = controller->installedEngineDescription();
        return facts;
    };
    return environment;
}

// The same environment with a fixed engine text, for a pane without an update controller. The
// closure owns its copy of the text.
FeedbackSettingsView::Environment FeedbackSettingsView::standard(std::string engine) {
    Environment environment{FeedbackClient{FeedbackClient::productionEndpoint()}, {}};
    environment.facts = [engine = std::move(engine)] {
        Facts facts = bundleAndHostFacts();
        facts.engine = engine;
        return facts;
    };
    return environment;
}

FeedbackSettingsView::FeedbackSettingsView(AppState& state, AppUpdateController& updates, QWidget* parent)
    : FeedbackSettingsView(state, standard(updates), parent) {}

FeedbackSettingsView::~FeedbackSettingsView() = default;

QString FeedbackSettingsView::diagnosticSummary(const Facts& facts) {
    const QString version = QString::fromStdString(facts.version.value_or("Development"));
    const QString build = QString::fromStdString(facts.build.value_or("Unknown"));
    // Whole units of 2^30 bytes, rounded down: 17179869184 bytes show as 16, and 16700000000 bytes
    // as 15.
    const auto gib = facts.host.memoryBytes >> 30;
    // The two-argument form of arg fills both places in one pass, so a "%2" inside the version
    // text would not be replaced by the build.
    return QStringList{QStringLiteral("Halvorn: %1 (%2)").arg(version, build),
                       QStringLiteral("macOS: ") + QString::fromStdString(facts.host.systemName),
                       QStringLiteral("Mac model: ") + QString::fromStdString(facts.host.model.value_or("Unknown")),
                       QStringLiteral("Memory: %1 GB").arg(gib),
                       QStringLiteral("Engine: ") + QString::fromStdString(facts.engine)}
        .join(QLatin1Char('\n'));
}

int FeedbackSettingsView::characterCount(const QString& text) {
    // The bound lies one below the largest int, so that a count one past the bound, which is how
    // the checks below recognise text that is too long, still fits the cast.
    return static_cast<int>(unicode::characterCount(text.toStdString(), std::numeric_limits<int>::max() - 1));
}

// A loose test of shape only: "a@b" passes, and so does "a@b@c", while "@b" and "a@" fail. An
// address that normalizes to nothing, or has more than 320 characters, fails too.
bool FeedbackSettingsView::emailIsValid(const QString& email) {
    const auto trimmed = FeedbackClient::normalized(feedbackText(email));
    if (!trimmed) return false;
    if (unicode::characterCount(*trimmed, 320) > 320) return false;
    // The search for '@' comes first because finding one proves the text is not empty, which front
    // and back require.
    return trimmed->find('@') != std::string::npos && trimmed->front() != '@' && trimmed->back() != '@';
}

// The one rule for whether a report may go, used by refresh to enable the button and by send
// before it starts. The sending phase is part of it, so a second report cannot start while one is
// under way; after a success or a failure the fields alone decide again.
bool FeedbackSettingsView::canSend() const {
    const auto trimmed = FeedbackClient::normalized(feedbackText(message_->toPlainText()));
    // Counts the normalized message, whereas the counter on screen counts the text as typed, so
    // the two numbers may differ. A message that normalizes to nothing counts as 0. Counting is
    // bounded by the limit, since the exact size of a longer text does not matter here.
    const size_t count = trimmed ? unicode::characterCount(*trimmed, messageLimit) : 0;
    return count >= minimumMessage && count <= messageLimit && emailIsValid(email_->text()) &&
           phase_ != Phase::sending;
}

// Builds every widget before connecting the fields to refresh, because refresh touches nearly all
// of them. The counter, hint and status text may be replaced by refresh at any time, so reach them
// through their members and do not capture their pointers in a connection.
FeedbackSettingsView::FeedbackSettingsView(AppState& state, Environment environment, QWidget* parent)
    : QWidget(parent), state_(state), environment_(std::move(environment)) {
    setAccessibleName(QStringLiteral("Help & feedback"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(new TokenLabel(QStringLiteral("Help & feedback"), DS::ink, DesignFonts::system(20, QFont::DemiBold), this));

    // Community.
    auto* community = new QWidget(this);
    auto* communityRow = new QHBoxLayout(community);
    communityRow->setContentsMargins(0, 0, 0, 0);
    communityRow->setSpacing(12);
    communityRow->addWidget(new SymbolView(QStringLiteral("bubble.left.and.bubble.right"), DS::inkSecondary, 16, 24, community));
    auto* communityTexts = new QVBoxLayout;
    communityTexts->setSpacing(3);
    communityTexts->addWidget(new TokenLabel(QStringLiteral("Community"), DS::ink, DesignFonts::system(13, QFont::Medium), community));
    communityTexts->addWidget(new TokenLabel(QStringLiteral("Get help and share game results."), DS::inkSecondary,
                                             DesignFonts::system(12), community));
    communityRow->addLayout(communityTexts);
    communityRow->addStretch(1);
    discord_ = new SecondaryButton(QStringLiteral("Open Discord"), ButtonSize::regular, community);
    discord_->setAccessibleName(QStringLiteral("Open Discord"));
    discord_->setAccessibleDescription(QStringLiteral("Opens the public Halvorn Discord community in your browser"));
    setPlainToolTip(*discord_, discord_->accessibleDescription());
    connect(discord_, &QAbstractButton::clicked, this, [this] {
        // Without a host service the click does nothing.
        if (const auto& host = state_.services().host) host->openURL(HalvornLinks::discord().toString().toStdString());
    });
    communityRow->addWidget(discord_);
    column->addWidget(new SettingsGroup(16, community, this));

    // The form.
    auto* form = new QWidget(this);
    auto* formColumn = new QVBoxLayout(form);
    formColumn->setContentsMargins(0, 0, 0, 0);
    formColumn->setSpacing(16);

    auto* kind = new QVBoxLayout;
    kind->setSpacing(7);
    kind->addWidget(feedbackCaption(QStringLiteral("Send feedback"), form));
    auto* segments = new QWidget(form);
    segments->setAccessibleName(QStringLiteral("Feedback type"));
    auto* segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(0, 0, 0, 0);
    segmentRow->setSpacing(0);
    categories_ = new QButtonGroup(this);
    categories_->setExclusive(true);
    for (const auto category : feedbackCategories) {
        auto* segment = new QPushButton(segments);
        setPlainText(*segment, QString::fromStdString(FeedbackSubmission::label(category)));
        segment->setAccessibleName(segment->text());
        segment->setCheckable(true);
        // One segment is checked from the start, and an exclusive group does not let a click
        // uncheck it without checking another. So checkedId gives a real category whenever
        // category() asks.
        segment->setChecked(category == FeedbackSubmission::Category::bug);
        // The button's id is the category's enum value; categoryButton and category() convert
        // between the two by a plain cast.
        categories_->addButton(segment, static_cast<int>(category));
        segmentRow->addWidget(segment, 1);
    }
    kind->addWidget(segments);
    formColumn->addLayout(kind);
    // Has to follow the loop, because it styles the buttons found in the group.
    styleSegments();

    auto* fields = new QHBoxLayout;
    fields->setSpacing(16);
    auto* gameColumn = new QVBoxLayout;
    gameColumn->setSpacing(7);
    gameColumn->addWidget(feedbackCaption(QStringLiteral("Game (optional)"), form));
    game_ = new TextField(TextField::Chrome::well, form);
    game_->setPlaceholderText(QStringLiteral("Game title"));
    game_->setAccessibleName(QStringLiteral("Game, optional"));
    gameColumn->addWidget(game_);
    fields->addLayout(gameColumn, 1);
    auto* emailColumn = new QVBoxLayout;
    emailColumn->setSpacing(7);
    emailColumn->addWidget(feedbackCaption(QStringLiteral("Email"), form));
    email_ = new TextField(TextField::Chrome::well, form);
    email_->setPlaceholderText(QStringLiteral("you@example.com"));
    email_->setAccessibleName(QStringLiteral("Customer email"));
    email_->setInputMethodHints(Qt::ImhEmailCharactersOnly);
    emailColumn->addWidget(email_);
    fields->addLayout(emailColumn, 1);
    formColumn->addLayout(fields);
    // Starts in the bad tone, which suits the empty field; refresh changes it once the address
    // passes.
    hint_ = new TokenLabel(QStringLiteral("Enter a valid email so support can reply."), DS::bad, DesignFonts::system(12), form);
    formColumn->addWidget(hint_);

    auto* messageColumn = new QVBoxLayout;
    messageColumn->setSpacing(7);
    auto* messageHead = new QHBoxLayout;
    messageHead->addWidget(feedbackCaption(QStringLiteral("Message"), form), 0, Qt::AlignBaseline);
    messageHead->addStretch(1);
    QFont counterFont = DesignFonts::monospaced(11);
    counter_ = new TokenLabel(QString(), DS::inkSecondary, counterFont, form);
    // The name is carried over by feedbackRetint, so a lookup by "counter" still finds the label
    // after its colour has changed.
    counter_->setObjectName(QStringLiteral("counter"));
    messageHead->addWidget(counter_, 0, Qt::AlignBaseline);
    messageColumn->addLayout(messageHead);
    auto* well = new FeedbackWell(true, form);
    auto* wellLayout = new QVBoxLayout(well);
    wellLayout->setContentsMargins(8, 8, 8, 8);
    // `editorLimit` bounds what the editor holds, while `messageLimit` bounds what may be sent.
    // The counter can only turn to the bad tone if the first is the larger.
    message_ = new BoundedTextEditor(editorLimit, well);
    message_->setFrameShape(QFrame::NoFrame);
    message_->viewport()->setAutoFillBackground(false);
    // The well draws the field; the editor's own base stays clear (its text keeps the palette's).
    QPalette clear = message_->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    message_->setPalette(clear);
    message_->setFont(DesignFonts::system(13));
    message_->setAccessibleName(QStringLiteral("Feedback message"));
    // Tab leaves the editor: the form stays walkable by keyboard.
    message_->setTabChangesFocus(true);
    wellLayout->addWidget(message_);
    well->setMinimumHeight(150);
    messageColumn->addWidget(well);
    pasteCut_ = new TokenLabel(QString::fromUtf8(pasteCutText), DS::bad, DesignFonts::system(11.5), form);
    pasteCut_->setWordWrap(true);
    pasteCut_->hide();
    messageColumn->addWidget(pasteCut_);
    // Connecting straight to the label works because this one is never retinted. feedbackRetint
    // would delete it, and the connection with it.
    connect(message_, &BoundedTextEditor::refused, pasteCut_, &QWidget::show);
    formColumn->addLayout(messageColumn);

    formColumn->addWidget(new FeedbackHairline(form));

    include_ = new QCheckBox(QStringLiteral("Include technical details"), form);
    include_->setFont(DesignFonts::system(13, QFont::Medium));
    include_->setAccessibleName(include_->text());
    formColumn->addWidget(include_);
    summaryBox_ = new FeedbackWell(false, form);
    auto* summaryLayout = new QVBoxLayout(summaryBox_);
    summaryLayout->setContentsMargins(12, 12, 12, 12);
    summary_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::monospaced(11), summaryBox_);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    summary_->setAccessibleName(QStringLiteral("Technical details"));
    summaryLayout->addWidget(summary_);
    formColumn->addWidget(summaryBox_);
    column->addWidget(new SettingsGroup(16, form, this));

    // The action row.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(16);
    status_ = new QWidget(this);
    auto* statusRow = new QHBoxLayout(status_);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(6);
    statusText_ = new TokenLabel(QString(), DS::good, DesignFonts::system(11.5, QFont::Medium), status_);
    statusText_->setWordWrap(true);
    statusRow->addWidget(statusText_, 1);
    // The status takes the row's width beside the button, so that its sentence reads on one line.
    actions->addWidget(status_, 100);
    // While the status is hidden, this stretch alone keeps the button at the right edge.
    actions->addStretch(1);
    actions->addSpacing(12);
    send_ = new PrimaryButton(QStringLiteral("Send feedback"), ButtonSize::regular, this);
    send_->setAccessibleName(QStringLiteral("Send feedback"));
    connect(send_, &QAbstractButton::clicked, this, &FeedbackSettingsView::send);
    actions->addWidget(send_);
    column->addLayout(actions);

    auto* note = new TokenLabel(
        QStringLiteral("Sent securely to Halvorn support to respond to your report and improve compatibility. "
                       "Privacy notice: %1.")
            .arg(feedbackPrivacyDomain()),
        DS::inkSecondary, DesignFonts::system(12), this);
    note->setWordWrap(true);
    column->addWidget(note);
    column->addStretch(1);

    // Reading order: the community link, the type, the two fields, the message, the switch, send.
    setTabOrder(discord_, categories_->buttons().first());
    QWidget* previous = categories_->buttons().first();
    // Each call places `next` directly after `previous`, so the chain is built from front to back.
    // The list relies on the group holding at least four segments.
    for (QWidget* next : std::initializer_list<QWidget*>{categories_->buttons().at(1), categories_->buttons().at(2),
                                                         categories_->buttons().at(3), game_, email_, message_,
                                                         include_, send_}) {
        setTabOrder(previous, next);
        previous = next;
    }

    // These three inputs affect what refresh shows. The game field is not connected, because
    // neither the send rule nor the summary depends on it.
    connect(email_, &QLineEdit::textChanged, this, &FeedbackSettingsView::refresh);
    connect(message_, &QPlainTextEdit::textChanged, this, &FeedbackSettingsView::refresh);
    connect(include_, &QCheckBox::toggled, this, &FeedbackSettingsView::refresh);
    // Puts the labels, the summary box and the button in their first state. The facts arrive
    // later, so the summary is blank until readFacts has its answer and refreshes once more.
    refresh();
    readFacts();
}

// Gives null for a category that has no segment.
QAbstractButton* FeedbackSettingsView::categoryButton(FeedbackSubmission::Category category) const {
    return categories_->button(static_cast<int>(category));
}

FeedbackSubmission::Category FeedbackSettingsView::category() const {
    return static_cast<FeedbackSubmission::Category>(categories_->checkedId());
}

// Runs the blocking read on the worker with its own copy of the function, so that the task does
// not reach into the pane. An environment without such a function leaves the facts unset.
void FeedbackSettingsView::readFacts() {
    auto facts = environment_.facts;
    if (!facts) return;
    async(Executors{state_.guiExecutor(), state_.workerExecutor()}, this, [facts] { return facts(); },
          [this](Outcome<Facts> outcome) {
              // A failed read shows no error: the summary stays blank, and send reads the facts
              // again on its own worker.
              if (!outcome) return;
              facts_ = outcome.value();
              refresh();
          });
}

// Brings the whole pane in line with the current state. It runs on each edit of the email or
// message, each toggle of the switch and each change of phase, so it must be cheap and give the
// same result when repeated. Widgets are recreated only where a colour or symbol calls for it.
void FeedbackSettingsView::refresh() {
    const int count = characterCount(message_->toPlainText());
    // The note about cut text stays while the editor is at its limit and goes as soon as there is
    // room again.
    if (message_->characterCount() < editorLimit) pasteCut_->hide();
    // The limit is written out in this text, so a change of `messageLimit` must be made here too.
    // The English locale groups the digits to match: 1234 shows as "1,234 / 5,000".
    setPlainText(*counter_, QLocale(QLocale::English).toString(count) + QStringLiteral(" / 5,000"));
    // The label's own token records which tone it has, so no separate flag is kept. This holds
    // only as long as DS::bad is a pair token and DS::inkSecondary is not; the hint below relies
    // on the same thing.
    const bool counterBad = counter_->token().source() == ColorToken::Source::pair;
    // Makes a new label only when the count crosses the limit, not on every keystroke.
    if ((count > messageLimit) != counterBad) feedbackRetint(counter_, count > messageLimit ? DS::bad : DS::inkSecondary);
    const bool emailValid = emailIsValid(email_->text());
    const bool hintBad = hint_->token().source() == ColorToken::Source::pair;
    // Equal values mean the colour is out of date: a valid address still shown in the bad tone, or
    // an invalid one shown in the quiet tone. When they differ, the label already matches.
    if (emailValid == hintBad) feedbackRetint(hint_, emailValid ? DS::inkSecondary : DS::bad);

    summaryBox_->setVisible(include_->isChecked());
    // The text is set even while the box is hidden, so it is ready when the box opens. send takes
    // the summary from this label, so what the user could read is what goes out.
    setPlainText(*summary_, facts_ ? diagnosticSummary(*facts_) : QString());

    // A button disabled with the focus on it would hand the focus to the next control of the
    // window, outside the pane: the message keeps it instead.
    const bool sendable = canSend();
    // The focus has to move before setEnabled, since it is the disabling that would pass it on.
    if (!sendable && send_->hasFocus()) message_->setFocus(Qt::OtherFocusReason);
    send_->setEnabled(sendable);
    send_->setShowsSpinner(phase_ == Phase::sending);
    setPlainText(*send_, phase_ == Phase::sending ? QString::fromUtf8("Sending\u2026") : QStringLiteral("Send feedback"));

    // The status: nothing while idle or sending; the outcome afterwards.
    delete statusSymbol_;
    // Cleared at once, because the branch below may not make a new symbol, and the next refresh
    // would then delete the old one twice.
    statusSymbol_ = nullptr;
    // The outcome stays on screen through later edits, until the next send changes the phase.
    const bool shows = phase_ == Phase::sent || phase_ == Phase::failed;
    status_->setVisible(shows);
    if (shows) {
        const bool sent = phase_ == Phase::sent;
        const ColorToken& tone = sent ? DS::good : DS::bad;
        statusSymbol_ = new SymbolView(sent ? QStringLiteral("checkmark.circle.fill")
                                            : QStringLiteral("exclamationmark.triangle.fill"),
                                       tone, 13, 0, status_);
        // The cast holds because the constructor gives `status_` a QHBoxLayout. Index 0 puts the
        // symbol before the text.
        static_cast<QHBoxLayout*>(status_->layout())->insertWidget(0, statusSymbol_, 0, Qt::AlignTop);
        // Replaces the label, so the next line must use the member again and not an earlier copy
        // of the pointer.
        feedbackRetint(statusText_, tone);
        setPlainText(*statusText_, sent ? QStringLiteral("Feedback sent. Thank you.") : failure_);
    }
}

// Copies everything the report needs while on the GUI thread, then hands the copies to the worker,
// which must not read widgets or members of the pane. The pane remains editable meanwhile; later
// edits do not alter the report under way.
void FeedbackSettingsView::send() {
    if (!canSend()) return;
    phase_ = Phase::sending;
    failure_.clear();
    // Kept so that the completion can tell whether the message has been edited since.
    const QString sentMessage = message_->toPlainText();
    FeedbackSubmission submission;
    submission.category = category();
    submission.message = feedbackText(sentMessage);
    submission.email = feedbackText(email_->text());
    submission.game = feedbackText(game_->text());
    const bool diagnostics = include_->isChecked();
    const std::optional<Facts> known = facts_;
    // Set only when the details are wanted and the facts are known. Otherwise the label is blank,
    // and an empty text here would be sent in place of the summary the worker can build.
    const std::optional<QString> shownSummary =
        diagnostics && facts_ ? std::optional<QString>(summary_->text()) : std::nullopt;
    // Shows the sending state and disables the button before the task is started.
    refresh();
    auto client = environment_.client;
    auto readFacts = environment_.facts;
    async(
        Executors{state_.guiExecutor(), state_.workerExecutor()}, this,
        [client, readFacts, submission, known, diagnostics, shownSummary]() mutable {
            // The version, build and summary are the ones the pane shows; a pane whose facts had
            // not come yet reads them here.
            const Facts facts = known ? *known : (readFacts ? readFacts() : Facts{});
            // With neither known facts nor a function to read them, `facts` is empty and these
            // fallbacks go into the report.
            submission.appVersion = facts.version.value_or("Development");
            submission.appBuild = facts.build.value_or("Unknown");
            // Prefers the text that was on screen. If there was none, the same static function
            // builds it here from the facts just read.
            if (diagnostics) submission.diagnostics = feedbackText(shownSummary.value_or(diagnosticSummary(facts)));
            // An exception thrown here arrives in the completion as the outcome's error.
            client.submit(submission);
        },
        [this, sentMessage](Outcome<void> outcome) {
            if (outcome) {
                // The phase is set before the fields are cleared: clearing the message and
                // unchecking the switch both emit signals that run refresh, which would otherwise
                // still draw the sending state.
                phase_ = Phase::sent;
                // Text typed while the report travelled is not the text sent: it stays, and so
                // does the summary it may go with.
                if (message_->toPlainText() == sentMessage) {
                    // The email, game and category are left as they are.
                    message_->clear();
                    include_->setChecked(false);
                }
            } else {
                phase_ = Phase::failed;
                try {
                    // Rethrown to sort the error by type: a FeedbackClientError supplies its own
                    // description, while anything else gets the fixed sentence.
                    std::rethrow_exception(outcome.error());
                } catch (const FeedbackClientError& error) {
                    failure_ = QString::fromStdString(error.description());
                } catch (...) {
                    failure_ = QString::fromUtf8(sendFailedText);
                }
            }
            // Needed even though clearing may have refreshed already: after a failure, or when the
            // message was edited meanwhile, nothing else updates the status and the button.
            refresh();
        });
}

void FeedbackSettingsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The segments carry a fixed text colour in their style sheet, so a switch between light and
    // dark must build the sheet again.
    if (event->type() == QEvent::PaletteChange) styleSegments();
}

// The chosen segment in the brand's flat accent, as a segmented control tinted with it; the others
// in the text colour of the appearance shown now (a style sheet resolves palette roles only once).
void FeedbackSettingsView::styleSegments() {
    // Written as alpha first, then red, green and blue, so opaque black is "#ff000000"; style
    // sheets read this form and keep the transparency.
    const QString text = palette().color(QPalette::WindowText).name(QColor::HexArgb);
    const QString sheet = QStringLiteral(
        "QPushButton { background: transparent; color: %1; border: 1px solid rgba(128, 128, 128, 110); "
        "border-radius: 5px; padding: 4px; } QPushButton:checked { background: #c9411b; color: white; "
        "border-color: #c9411b; }").arg(text);
    // Segments that already have this sheet are skipped, since setting a style sheet makes Qt work
    // out the widget's style again.
    for (QAbstractButton* segment : categories_->buttons())
        if (segment->styleSheet() != sheet) segment->setStyleSheet(sheet);
}

}  // namespace kw::app
