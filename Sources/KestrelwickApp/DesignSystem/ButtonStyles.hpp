#pragma once

// The three button styles: primary (filled with the brand gradient), secondary (neutral, bordered,
// on a translucent fill) and tinted (compact, brand-tinted). Each is a button that paints itself
// and tells what it shows through resolvedLook(), so tests read the look rather than pixels.
// Space and Return press a focused button; the keyboard focus shows as a ring.

#include <QAbstractButton>
#include <QColor>
#include <QMargins>

class QVariantAnimation;

namespace kw::app {

class Spinner;

// What a styled button shows in its current state (pressed, hovered, enabled, environment).
// The two sizes of the filled and bordered buttons: large for a screen's one main action.
enum class ButtonSize { regular, large };

struct ButtonLook {
    double opacity = 1;        // of the whole button
    double fillOpacity = 1;    // of the fill alone
    bool gradientFill = false; // the brand gradient rather than `fill`
    QColor fill;
    QColor foreground;
    double shadowOpacity = 0;  // of the shadow colour; 0: no shadow
    double shadowRadius = 0;
    double shadowOffsetY = 0;
    QColor stroke;             // with its opacity; transparent: no border
    double strokeWidth = 0;
    double scale = 1;
    double cornerRadius = 0;
    double horizontalPadding = 0;
    double verticalPadding = 0;
    QFont font;
};

class StyledButton : public QAbstractButton {
    Q_OBJECT
public:
    // The look the button shows once its animations have settled.
    ButtonLook resolvedLook() const { return lookAt(isDown() ? 1.0 : 0.0, hovering_ ? 1.0 : 0.0); }
    bool isHovering() const { return hovering_; }
    // A system symbol drawn before the title, as a label reads, in the title's colour (none by
    // default).
    void setSymbol(const QString& name);
    const QString& symbol() const { return symbol_; }
    // Where the symbol (empty without one) and the title are drawn now, in the button.
    QRectF symbolRect() const;
    QRectF titleRect() const;
    // A small spinner before the title, inside the shape and in the title's colour, while the
    // button's work runs (none by default).
    void setShowsSpinner(bool shows);
    bool showsSpinner() const { return showsSpinner_; }
    // The spinner, once it has been shown.
    QWidget* spinner() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The room between the widget's edges and the shape it draws (kept for the shadow): a layout
    // that lines the shape up with the content beside it takes this off.
    QMargins shapeMargins() const { return shadowMargins(); }

protected:
    explicit StyledButton(const QString& text, QWidget* parent);

    // The look at a point of the pressed (0 up, 1 down) and hover (0 out, 1 in) transitions.
    virtual ButtonLook lookAt(double pressed, double hover) const = 0;
    // Room kept around the shape for its shadow.
    virtual QMargins shadowMargins() const { return {}; }
    virtual int hoverDurationMs() const { return 0; }

    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void animate(QVariantAnimation* animation, double& value, double target, int durationMs);
    // Where the content starts: the spinner, the symbol and the title, in that order, centred.
    double contentLeft(const ButtonLook& look, const QRectF& shape) const;
    QRectF symbolRect(const ButtonLook& look, const QRectF& shape) const;
    QRectF titleRect(const ButtonLook& look, const QRectF& shape) const;
    void placeSpinner();

    bool hovering_ = false;
    QString symbol_;
    bool showsSpinner_ = false;
    Spinner* spinner_ = nullptr;
    double pressed_ = 0;
    double hover_ = 0;
    QVariantAnimation* pressAnimation_;
    QVariantAnimation* hoverAnimation_;
};

// Filled with the brand gradient; honours reduced motion and increased contrast.
class PrimaryButton : public StyledButton {
    Q_OBJECT
public:
    explicit PrimaryButton(const QString& text, ButtonSize size = ButtonSize::regular, QWidget* parent = nullptr);
    bool isLarge() const { return size_ == ButtonSize::large; }

protected:
    ButtonLook lookAt(double pressed, double hover) const override;
    QMargins shadowMargins() const override { return {8, 6, 8, 10}; }

private:
    ButtonSize size_;
};

// Neutral, bordered, on a translucent fill that turns solid under the pointer.
class SecondaryButton : public StyledButton {
    Q_OBJECT
public:
    explicit SecondaryButton(const QString& text, ButtonSize size = ButtonSize::regular, QWidget* parent = nullptr);
    bool isLarge() const { return size_ == ButtonSize::large; }

protected:
    ButtonLook lookAt(double pressed, double hover) const override;
    int hoverDurationMs() const override { return 150; }

private:
    ButtonSize size_;
};

// Compact and brand-tinted (the error card's retry).
class TintedButton : public StyledButton {
    Q_OBJECT
public:
    explicit TintedButton(const QString& text, QWidget* parent = nullptr);

protected:
    ButtonLook lookAt(double pressed, double hover) const override;
};

}  // namespace kw::app
