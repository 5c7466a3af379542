#pragma once

// The motion lab ("--motion-lab"): a preview of the loading stories, played live exactly as the
// loading screens play them, one story alone or all five, or one frame set by hand with jumps to
// four fixed points of the 7-second slot. It makes no application state. GUI thread.

#include "Onboarding/LoadingStory.hpp"
#include "Onboarding/LoadingStoryPlayer.hpp"

#include <QUuid>
#include <QWidget>

#include <optional>
#include <vector>

class QAbstractButton;
class QLabel;
class QPushButton;
class QSlider;
class QStackedLayout;

namespace kw::app {

class LoadingStoryFrame;
class StyledButton;
class TokenLabel;

// A lab button: tinted while selected, secondary otherwise. The two looks are two button types,
// so the button holds one of each and shows the one its state asks for.
class LabButton : public QWidget {
    Q_OBJECT
public:
    LabButton(const QString& text, bool selected, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return selected_; }
    StyledButton* shownButton() const;
    QString text() const { return text_; }

Q_SIGNALS:
    void clicked();

private:
    QString text_;
    bool selected_;
    StyledButton* tinted_;
    StyledButton* secondary_;
    QStackedLayout* stack_;
};

class MotionLabView : public QWidget {
    Q_OBJECT
public:
    explicit MotionLabView(QWidget* parent = nullptr);
    // `playerClock`: what every live player it makes reads time from (tests pass a fake one).
    MotionLabView(LoadingStoryPlayer::Clock playerClock, QWidget* parent);

    // State
    std::optional<LoadingStory> selectedStory() const { return selectedStory_; }
    bool isScrubbing() const { return isScrubbing_; }
    double scrubSeconds() const { return scrubSeconds_; }
    QUuid restartToken() const { return restartToken_; }

    // Actions, as the controls run them.
    void chooseAutoPlaylist();
    void chooseStory(LoadingStory story);
    void toggleScrubbing();
    void setScrubSeconds(double seconds);

    // Parts, for tests.
    LoadingStoryPlayer* livePlayer() const { return player_; }
    LoadingStoryFrame* scrubbedFrame() const { return frame_; }
    QString titleText() const;
    QString captionText() const;
    QString timeLabelText() const;
    QSlider* slider() const { return slider_; }
    std::vector<LabButton*> pickerButtons() const { return picker_; }
    StyledButton* scrubToggle() const { return toggle_; }
    std::vector<QPushButton*> jumpButtons() const { return jumps_; }

private:
    void refresh();
    void rebuildPreview();

    LoadingStoryPlayer::Clock playerClock_;
    std::optional<LoadingStory> selectedStory_;
    bool isScrubbing_ = false;
    double scrubSeconds_ = 0;
    QUuid restartToken_;
    QUuid playerToken_;

    QWidget* background_;
    QWidget* preview_;
    LoadingStoryPlayer* player_ = nullptr;
    LoadingStoryFrame* frame_ = nullptr;
    TokenLabel* title_;
    TokenLabel* caption_;
    QWidget* scrubRow_;
    QLabel* timeLabel_;
    QSlider* slider_;
    std::vector<LabButton*> picker_;
    StyledButton* toggle_;
    std::vector<QPushButton*> jumps_;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace kw::app
