#pragma once

// The small views screens compose: a framed card, the in-page error card, a status row, the tail
// of a process's output and the page dots of a paged flow. They hold no model state: screens pass
// values and callbacks in.

#include <QAbstractButton>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <vector>

namespace kw::app {

class SymbolView;
class TintedButton;
class TokenLabel;

// A translucent framed container with a soft shadow. Takes ownership of `content`.
class Card : public QWidget {
    Q_OBJECT
public:
    Card(QWidget* content, double padding, double radius, QWidget* parent = nullptr);
    double padding() const { return padding_; }
    double radius() const { return radius_; }
    // The framed shape within the widget (the rest is room for the shadow).
    QRectF shapeRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double padding_;
    double radius_;
};

// An error message in the page: icon, title, selectable detail, and optional retry and dismiss.
class ErrorCard : public QWidget {
    Q_OBJECT
public:
    ErrorCard(const QString& title, const QString& detail, const QString& retryLabel, std::function<void()> onRetry,
              std::function<void()> onDismiss, QWidget* parent = nullptr);

    QAbstractButton* retryButton() const;   // null without onRetry
    QAbstractButton* dismissButton() const; // null without onDismiss
    TokenLabel* detailLabel() const { return detail_; }
    // The card as drawn: the full width, down to 16 below its last part in view (the widget may
    // be taller where its container offers more height).
    QRectF shapeRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TokenLabel* detail_;
    QAbstractButton* retry_ = nullptr;
    QAbstractButton* dismiss_ = nullptr;
};

// One line of a status list: icon, label, value and a state badge.
class StatusRow : public QWidget {
    Q_OBJECT
public:
    enum class State { ok, warn, fail, pending };

    StatusRow(const QString& icon, const QString& label, const QString& value, State state, QWidget* parent = nullptr);
    State state() const { return state_; }
    // The badge: a SymbolView, or a Spinner while pending.
    QWidget* badge() const { return badge_; }
    TokenLabel* labelView() const { return label_; }

private:
    State state_;
    QWidget* badge_;
    TokenLabel* label_;
};

// The newest lines of a process's output in a recessed well, each on one line, cut in the middle
// when too long. No scrolling: older lines drop out.
class MiniLogView : public QWidget {
    Q_OBJECT
public:
    explicit MiniLogView(QStringList lines = {}, int maxLines = 6, QWidget* parent = nullptr);

    void setLines(QStringList lines);
    // What the well shows, oldest first: the tail of the lines, or the placeholder alone.
    QStringList shownLines() const;
    bool showsPlaceholder() const { return lines_.isEmpty(); }
    static QString placeholder();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QStringList lines_;
    int maxLines_;
};

// One capsule per page; the current one stretched and brand-coloured.
class PageDots : public QWidget {
    Q_OBJECT
public:
    explicit PageDots(int count, int current = 0, QWidget* parent = nullptr);

    void setCurrent(int current);
    int count() const { return count_; }
    int current() const { return current_; }
    // The capsules as drawn once settled, left to right.
    std::vector<QRectF> dotRects() const;
    bool isActive(int index) const { return index == current_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<QRectF> rectsAt(double progress) const;

    int count_;
    int current_;
    int previous_;
    double progress_ = 1;
};

}  // namespace kw::app
