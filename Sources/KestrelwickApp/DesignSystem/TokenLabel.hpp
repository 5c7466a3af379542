#pragma once

// A label whose text colour is a design token, resolved against the palette around it whenever
// that palette changes (an appearance switch recolours it without rebuilding). Text is plain.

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

protected:
    void changeEvent(QEvent* event) override;

private:
    void recolor();

    ColorToken token_;
    double opacity_;
    bool recoloring_ = false;
};

}  // namespace kw::app
