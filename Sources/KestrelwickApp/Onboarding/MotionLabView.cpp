/*
 * Builds the motion lab page: a preview card, a row of story buttons and timing controls. The
 * state is small: the chosen story (none for the playlist), whether the user is scrubbing, the
 * scrub time and a restart token. Every control changes that state and then calls refresh, which
 * brings all the widgets in line and lets rebuildPreview show either a live player or a still
 * frame. Playing again from the start is done by changing the token, which replaces the player.
 */
#include "Onboarding/MotionLabView.hpp"

#include "DesignSystem/AppBackground.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Onboarding/LoadingStoryFrame.hpp"

#include <QBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QStackedLayout>

#include <cmath>

namespace kw::app {

// Lab button

LabButton::LabButton(const QString& text, bool selected, QWidget* parent)
    : QWidget(parent), text_(text), selected_(selected) {
    // Both looks exist from the start and the stack shows one of them, so a change of selection
    // never builds or deletes a button. Either one's click is passed on as the same signal.
    stack_ = new QStackedLayout(this);
    stack_->setContentsMargins(0, 0, 0, 0);
    tinted_ = new TintedButton(text, this);
    secondary_ = new SecondaryButton(text, ButtonSize::regular, this);
    stack_->addWidget(tinted_);
    stack_->addWidget(secondary_);
    stack_->setCurrentWidget(selected ? tinted_ : secondary_);
    for (StyledButton* button : {tinted_, secondary_}) {
        connect(button, &QAbstractButton::clicked, this, &LabButton::clicked);
    }
    setFocusProxy(shownButton());
}

StyledButton* LabButton::shownButton() const { return selected_ ? tinted_ : secondary_; }

void LabButton::setSelected(bool selected) {
    if (selected == selected_) return;
    // Must be read before selected_ changes, because shownButton() depends on it and would then
    // name the button that has not been shown yet.
    const bool hadFocus = shownButton()->hasFocus();
    selected_ = selected;
    stack_->setCurrentWidget(shownButton());
    // The proxy has to follow the visible button, or focus given to this widget would go to the
    // hidden one.
    setFocusProxy(shownButton());
    // The look changed, not the control: the keyboard stays on it.
    if (hadFocus) shownButton()->setFocus(Qt::OtherFocusReason);
}

// Lab

namespace {

// A string_view need not end in a null character, so its length is passed along.
QString labStoryText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

MotionLabView::MotionLabView(QWidget* parent) : MotionLabView(LoadingStoryPlayer::Clock{}, parent) {}

// Refresh comes last because it touches nearly every widget made here, including the slider,
// labels, picker buttons and jumps; a widget it uses must be created before that call.
MotionLabView::MotionLabView(LoadingStoryPlayer::Clock playerClock, QWidget* parent)
    : QWidget(parent), playerClock_(std::move(playerClock)), restartToken_(QUuid::createUuid()) {
    setAccessibleName(QStringLiteral("Halvorn Zodevu Rez"));
    // Kept out of the layout on purpose: it lies behind the scroll area, and resizeEvent gives it
    // its size.
    background_ = new AppBackground(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    useDesignScrollBars(*scroll);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The viewport and the content leave their backgrounds unfilled, so the page background shows
    // through.
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(32, 32, 32, 32);
    column->setSpacing(22);
    column->setAlignment(Qt::AlignHCenter);

    // Header
    auto* header = new QVBoxLayout;
    header->setSpacing(6);
    auto* heading = new TokenLabel(QStringLiteral("Halvorn Zodevu Rez"), DS::ink, DesignFonts::system(30, QFont::Bold), content);
    heading->setAlignment(Qt::AlignHCenter);
    auto* subtitle = new TokenLabel(QString::fromUtf8("Five production renderers \u00b7 7 seconds each \u00b7 60 fps"),
                                    DS::inkSecondary, DesignFonts::system(14), content);
    subtitle->setAlignment(Qt::AlignHCenter);
    header->addWidget(heading);
    header->addWidget(subtitle);
    column->addLayout(header);

    // Preview card
    auto* cardContent = new QWidget;
    auto* cardColumn = new QVBoxLayout(cardContent);
    cardColumn->setContentsMargins(0, 0, 0, 0);
    cardColumn->setSpacing(18);
    preview_ = new QWidget(cardContent);
    // The size a player of width 600 gives itself (0.52 * 600 = 312). The still frame uses it too,
    // so the card does not change size when the two are swapped.
    preview_->setFixedSize(600, 312);
    new QVBoxLayout(preview_);
    preview_->layout()->setContentsMargins(0, 0, 0, 0);
    cardColumn->addWidget(preview_, 0, Qt::AlignHCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    title_ = new TokenLabel(QString(), DS::ink, DesignFonts::system(18, QFont::DemiBold), cardContent);
    caption_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(13), cardContent);
    title_->setAlignment(Qt::AlignHCenter);
    caption_->setAlignment(Qt::AlignHCenter);
    lines->addWidget(title_);
    lines->addWidget(caption_);
    cardColumn->addLayout(lines);
    scrubRow_ = new QWidget(cardContent);
    auto* scrubLine = new QHBoxLayout(scrubRow_);
    scrubLine->setContentsMargins(0, 0, 0, 0);
    scrubLine->setSpacing(12);
    timeLabel_ = new TokenLabel(QString(), DS::ink, DesignFonts::monospaced(12), scrubRow_);
    // A fixed width keeps the slider from shifting as the digits change.
    timeLabel_->setFixedWidth(54);
    timeLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    slider_ = new QSlider(Qt::Horizontal, scrubRow_);
    // Hundredths of a second: the slider moves by whole steps, the time stays continuous enough.
    slider_->setRange(0, 700);
    slider_->setSingleStep(1);
    // A quarter of a second per page step.
    slider_->setPageStep(25);
    slider_->setAccessibleName(QStringLiteral("Time in the story"));
    // Starts from the slider's own palette, so only the highlight colour differs.
    QPalette tint = slider_->palette();
    tint.setColor(QPalette::Highlight, DS::halvineFlat.resolved(tint));
    slider_->setPalette(tint);
    scrubLine->addWidget(timeLabel_);
    scrubLine->addWidget(slider_, 1);
    cardColumn->addWidget(scrubRow_);
    auto* card = new Card(cardContent, 26, 16, content);
    card->setMaximumWidth(680 + 40);
    column->addWidget(card, 0, Qt::AlignHCenter);

    // Story picker
    auto* picker = new QHBoxLayout;
    picker->setSpacing(8);
    picker->addStretch(1);
    auto* automatic = new LabButton(QStringLiteral("Auto playlist"), true, content);
    connect(automatic, &LabButton::clicked, this, [this] { chooseAutoPlaylist(); });
    // Index 0 is the playlist button and story i sits at i + 1; refresh relies on this order.
    picker_.push_back(automatic);
    picker->addWidget(automatic);
    for (LoadingStory story : LoadingStories::allCases) {
        auto* button = new LabButton(labStoryText(LoadingStories::title(story)), false, content);
        connect(button, &LabButton::clicked, this, [this, story] { chooseStory(story); });
        picker_.push_back(button);
        picker->addWidget(button);
    }
    picker->addStretch(1);
    column->addLayout(picker);

    // Timing controls
    auto* timing = new QHBoxLayout;
    timing->setSpacing(10);
    timing->addStretch(1);
    toggle_ = new SecondaryButton(QStringLiteral("Scrub timing"), ButtonSize::regular, content);
    connect(toggle_, &QAbstractButton::clicked, this, [this] { toggleScrubbing(); });
    timing->addWidget(toggle_);
    // Times in seconds within a story. These buttons are shown only while scrubbing, as
    // setScrubSeconds does not turn scrubbing on.
    const std::vector<std::pair<QString, double>> jumps{{QStringLiteral("0 s"), 0},
                                                        {QStringLiteral("Action"), 2.25},
                                                        {QStringLiteral("Recovery"), 4.5},
                                                        {QStringLiteral("Seam"), 6.75}};
    for (const auto& [label, seconds] : jumps) {
        auto* jump = new QPushButton(label, content);
        jump->setFlat(true);
        jump->setFont(DesignFonts::system(12, QFont::Medium));
        jump->setAccessibleName(label);
        jump->setFocusPolicy(Qt::StrongFocus);
        // The value is copied into the closure, since the loop's binding is gone by the time of
        // the click.
        connect(jump, &QPushButton::clicked, this, [this, seconds = seconds] { setScrubSeconds(seconds); });
        jumps_.push_back(jump);
        timing->addWidget(jump);
    }
    timing->addStretch(1);
    column->addLayout(timing);
    column->addStretch(1);
    scroll->setWidget(content);
    content->setAttribute(Qt::WA_TranslucentBackground);

    // Handles moves made by the user: a step to 226 is not the current 2.25 s, so the time becomes
    // 2.26 and the page is refreshed.
    connect(slider_, &QSlider::valueChanged, this, [this](int value) {
        // The slider's own echo of a value set from here changes nothing.
        if (std::lround(scrubSeconds_ * 100) != value) setScrubSeconds(value / 100.0);
    });
    refresh();
}

QString MotionLabView::titleText() const { return title_->text(); }
QString MotionLabView::captionText() const { return caption_->text(); }
QString MotionLabView::timeLabelText() const { return timeLabel_->text(); }

// The new token restarts the playlist even when it was already playing. The scrub time is kept for
// the next time scrubbing is switched on.
void MotionLabView::chooseAutoPlaylist() {
    selectedStory_.reset();
    isScrubbing_ = false;
    restartToken_ = QUuid::createUuid();
    refresh();
}

// Choosing the story that is already selected also starts it again from its first second, and ends
// scrubbing.
void MotionLabView::chooseStory(LoadingStory story) {
    selectedStory_ = story;
    isScrubbing_ = false;
    restartToken_ = QUuid::createUuid();
    refresh();
}

void MotionLabView::toggleScrubbing() {
    isScrubbing_ = !isScrubbing_;
    // Only the return to live play needs a new token. While scrubbing, the old player is merely
    // hidden, and it is replaced once scrubbing ends.
    if (!isScrubbing_) restartToken_ = QUuid::createUuid();
    refresh();
}

// Brings any input into the range of one story: 7.2 becomes 7, -1 becomes 0, and NaN or infinity
// becomes 0.
void MotionLabView::setScrubSeconds(double seconds) {
    scrubSeconds_ = std::isfinite(seconds) ? std::clamp(seconds, 0.0, 7.0) : 0.0;
    refresh();
}

// Shows one of two children and hides the other. The still frame is made on first use and then
// kept, while the player lives only as long as its token.
void MotionLabView::rebuildPreview() {
    if (isScrubbing_) {
        // The playlist has no single story to scrub, so the sentinel duel stands in for it.
        const LoadingStory story = selectedStory_.value_or(LoadingStory::sentinelDuel);
        if (!frame_) {
            frame_ = new LoadingStoryFrame(story, scrubSeconds_, preview_);
            frame_->setFixedSize(600, 312);
            preview_->layout()->addWidget(frame_);
        }
        frame_->setFrame(story, scrubSeconds_);
        frame_->show();
        if (player_) player_->hide();
        return;
    }
    if (frame_) frame_->hide();
    // The player's identity is the token: a new token is a new player with a new clock.
    if (!player_ || playerToken_ != restartToken_) {
        // Does nothing the first time, when there is no player yet. Deleting the widget also takes
        // it out of the layout, so the new one takes its place.
        delete player_;
        std::vector<LoadingStory> stories(LoadingStories::allCases.begin(), LoadingStories::allCases.end());
        if (selectedStory_) stories = {*selectedStory_};
        // The clock is passed as a copy, so this view still has it for the next player.
        player_ = new LoadingStoryPlayer(600, std::move(stories), playerClock_, preview_);
        preview_->layout()->addWidget(player_);
        playerToken_ = restartToken_;
    }
    player_->show();
}

// Derives every visible text and selection from the state and changes none of that state, so it
// can be called again at any time. A new piece of state should be shown from here, not from the
// handlers.
void MotionLabView::refresh() {
    rebuildPreview();
    if (selectedStory_) {
        title_->setText(labStoryText(LoadingStories::title(*selectedStory_)));
        caption_->setText(labStoryText(LoadingStories::caption(*selectedStory_)));
    } else {
        title_->setText(QStringLiteral("Automatic five-story playlist"));
        caption_->setText(QStringLiteral("Stories rotate on exact seven-second boundaries"));
    }
    scrubRow_->setVisible(isScrubbing_);
    timeLabel_->setText(QString::asprintf("%.2f s", scrubSeconds_));
    {
        // Keeps setValue from calling back into setScrubSeconds while this refresh is still
        // running.
        const QSignalBlocker quiet(slider_);
        slider_->setValue(static_cast<int>(std::lround(scrubSeconds_ * 100)));
    }
    // One button ends up selected: this one when no story is chosen, otherwise the chosen story's,
    // because an empty optional equals none of the stories.
    picker_[0]->setSelected(!selectedStory_);
    for (size_t i = 0; i < LoadingStories::allCases.size(); ++i) {
        picker_[i + 1]->setSelected(selectedStory_ == LoadingStories::allCases[i]);
    }
    const QString toggleText = isScrubbing_ ? QStringLiteral("Play live") : QStringLiteral("Scrub timing");
    toggle_->setText(toggleText);
    // The accessible name is set along with the text, so a screen reader announces what the button
    // will do now.
    toggle_->setAccessibleName(toggleText);
    for (QPushButton* jump : jumps_) jump->setVisible(isScrubbing_);
}

void MotionLabView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The background has no layout to size it, so it is fitted to the page here and lowered
    // beneath the scroll area.
    background_->setGeometry(rect());
    background_->lower();
}

}  // namespace kw::app
