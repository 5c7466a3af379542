#pragma once

// A label whose text colour is a design token, resolved against the palette around it whenever
// that palette changes (an appearance switch recolours it without rebuilding). Text is plain.
// A label that shows text from outside (a launcher's or a game's name) can elide: it then keeps
// its whole text (text(), the accessible name, the tooltip) and draws it shortened with "…"
// wherever its room ends, so a long name never pushes what stands beside it away.

#include "DesignSystem/DesignTokens.hpp"

#include <QLabel>

namespace kw::app {

class TokenLabel : public QLabel {
    Q_OBJECT
public:
    TokenLabel(const QString& text, const ColorToken& token, const QFont& font, QWidget* parent = nullptr,
               double opacity = 1.0);

    const ColorToken& token() const { return token_; }
    // The colour the text is drawn in now.
    QColor textColor() const { return palette().color(QPalette::WindowText); }

    // Qt::ElideNone (the default) lays the text out as QLabel does. Any other mode draws one line
    // shortened to the label's width, and the label asks its layout for no more than the
    // ellipsis as its minimum width (its preferred width stays the whole text).
    void setElideMode(Qt::TextElideMode mode);
    Qt::TextElideMode elideMode() const { return elide_; }
    // The text as drawn now, and whether it is shortened.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }

    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    void recolor();

    ColorToken token_;
    double opacity_;
    bool recoloring_ = false;
    Qt::TextElideMode elide_ = Qt::ElideNone;
};

}  // namespace kw::app
