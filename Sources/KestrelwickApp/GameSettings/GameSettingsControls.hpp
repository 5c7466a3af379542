#pragma once

// The small widgets the game settings sheets draw with: the segmented picker, the sidebar's
// section buttons, the tinted note panel and a block whose content is rebuilt only when what it
// shows changes (so focus and scrolling survive redraws that change nothing there).

#include "DesignSystem/DesignTokens.hpp"

#include <QAbstractButton>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace kw::app {

// The drawing for a system symbol's name: the symbol when the set has it, else the nearest one it
// has, else empty (nothing is drawn, the name stays the accessible one).
QString drawnSettingsSymbol(const QString& name);

// One choice among a few segments, one tab stop: Left and Right move the choice, a click picks
// a segment. Emits `chosen` for the person's choices only; setCurrent() is silent.
class GameSettingsSegmentedControl : public QWidget {
    Q_OBJECT

public:
    GameSettingsSegmentedControl(const QStringList& segments, const QString& accessibleName, QWidget* parent = nullptr);

    int current() const { return current_; }
    void setCurrent(int index);
    const QStringList& segments() const { return segments_; }
    QSize sizeHint() const override;

Q_SIGNALS:
    void chosen(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void choose(int index);
    QStringList segments_;
    int current_ = 0;
};

// A sidebar entry: the section's symbol and title on a rounded fill while selected.
class GameSettingsSectionButton : public QAbstractButton {
    Q_OBJECT

public:
    GameSettingsSectionButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
};

// A rounded panel tinted with a status colour holding a symbol and a wrapping text.
class GameSettingsNote : public QWidget {
    Q_OBJECT

public:
    GameSettingsNote(const QString& symbol, const ColorToken& tint, double opacity, const QString& text,
                     const QFont& font, QWidget* parent = nullptr);
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorToken tint_;
    double opacity_;
    QString text_;
};

// A column whose children are made again only when the key it is given changes.
class GameSettingsBlock : public QWidget {
    Q_OBJECT

public:
    explicit GameSettingsBlock(QWidget* parent = nullptr);
    // Empty keys hide the block. `build` fills the (emptied) column.
    void show(const QString& key, const std::function<void(QVBoxLayout*, QWidget*)>& build);
    const QString& key() const { return key_; }

private:
    QVBoxLayout* column_;
    QString key_;
    bool built_ = false;
};

}  // namespace kw::app
