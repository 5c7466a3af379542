#pragma once

// A borderless button that shows one system symbol in a token's colour: the dismiss, clear and
// add buttons of the screens. Its accessible name and tooltip say what it does.

#include "DesignSystem/DesignTokens.hpp"

#include <QAbstractButton>

namespace kw::app {

class SymbolButton : public QAbstractButton {
    Q_OBJECT
public:
    // `side`: the square the button takes; `symbolSize`: the symbol's side within it.
    SymbolButton(const QString& symbol, const QString& name, const ColorToken& token, int side, int symbolSize,
                 QWidget* parent = nullptr);
    const QString& symbolName() const { return symbol_; }
    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString symbol_;
    ColorToken token_;
    int side_;
    int symbolSize_;
};

}  // namespace kw::app
