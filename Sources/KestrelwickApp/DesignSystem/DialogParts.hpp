#pragma once

// The parts every sheet shares: its title block with an optional close button, the circular
// close button (Escape presses it), and a framed group of controls on a raised surface.

#include <QAbstractButton>
#include <QWidget>

#include <functional>

namespace kw::app {

class TokenLabel;

class DialogCloseButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit DialogCloseButton(std::function<void()> action, QWidget* parent = nullptr);

    bool isHovering() const { return hovering_; }
    // The circle's opacity of the ink colour: 0.1 under the pointer, 0.05 otherwise.
    double circleOpacity() const { return hovering_ ? 0.1 : 0.05; }
    QSize sizeHint() const override { return {28, 28}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool hovering_ = false;
};

class DialogHeader : public QWidget {
    Q_OBJECT
public:
    // An empty subtitle shows the title alone; without `onClose` there is no close button.
    DialogHeader(const QString& title, const QString& subtitle = {}, std::function<void()> onClose = {},
                 QWidget* parent = nullptr);

    TokenLabel* titleLabel() const { return title_; }
    TokenLabel* subtitleLabel() const { return subtitle_; } // null when absent
    DialogCloseButton* closeButton() const { return close_; } // null without onClose

private:
    TokenLabel* title_;
    TokenLabel* subtitle_ = nullptr;
    DialogCloseButton* close_ = nullptr;
};

class SettingsGroup : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `content`.
    SettingsGroup(double padding, QWidget* content, QWidget* parent = nullptr);

    // The border as drawn now: opacity of the hairline colour and line width.
    double borderOpacity() const;
    double borderWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kw::app
