#pragma once

// One system symbol drawn in a token's colour, centred in its box.

#include "DesignSystem/DesignTokens.hpp"

#include <QColor>
#include <QWidget>

#include <optional>

namespace kw::app {

class SymbolView : public QWidget {
    Q_OBJECT
public:
    // `pixelSize`: the symbol's side; `boxWidth`: the width it takes (0: its side).
    SymbolView(const QString& name, const ColorToken& token, int pixelSize, int boxWidth = 0, QWidget* parent = nullptr);

    const QString& symbolName() const { return name_; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    ColorToken token_;
    int pixelSize_;
    int boxWidth_;
};

// A small indeterminate progress indicator (the "pending" badge).
class Spinner : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int pixelSize = 14, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {size_, size_}; }
    // Spokes in this colour rather than the secondary text colour (inside a filled button).
    void setTint(const QColor& tint);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    int size_;
    std::optional<QColor> tint_;
    int angle_ = 0;
    int timer_ = 0;
};

}  // namespace kw::app
