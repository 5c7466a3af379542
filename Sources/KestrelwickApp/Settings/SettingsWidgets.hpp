#pragma once

// The small pieces the settings screen and the launcher sheets build with: the settings row
// (symbol, title, detail, control), captions, hairline dividers, plain-text labels that carry
// their text as accessible name, and a two-state disclosure toggle. Every text given here is shown
// as plain text, character for character.

#include "DesignSystem/DesignTokens.hpp"

#include <QFont>
#include <QString>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <vector>

class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QMessageBox;

namespace kw::app {

class StyledButton;
class TokenLabel;

namespace settingsui {

// The named system symbol in `token`, or an empty box of the same width where this build draws
// no such symbol.
QWidget* symbol(const QString& name, const ColorToken& token, int pixelSize, int boxWidth, QWidget* parent);
// Gives the button the symbol where this build draws it.
void setButtonSymbol(StyledButton& button, const QString& name);

// A label of plain text in `token`, named for assistive technology by its text.
TokenLabel* label(const QString& text, const ColorToken& token, const QFont& font, QWidget* parent,
                  bool wraps = false);
// Replaces a label's text and its accessible name.
void setLabelText(QLabel& label, const QString& text);
// A window-modal alert: `title` in bold, `message` below it, both plain text; the caller adds
// its buttons.
QMessageBox* alert(const QString& title, const QString& message, QWidget* parent);
// A horizontal line in DS.hairline.
QWidget* divider(QWidget* parent);
// A sheet's footer below a divider at the end of `column`: `leading` on the left, then a
// stretch, then `trailing` on the right, padded 20 and 10 apart. Null entries are left out.
QHBoxLayout* sheetFooter(QBoxLayout& column, QWidget* sheet, const std::vector<QWidget*>& leading,
                         const std::vector<QWidget*>& trailing);
// The caption heading a group of rows: 12, semibold, DS.inkSecondary.
TokenLabel* sectionLabel(const QString& text, QWidget* parent);

// A settings row: the symbol in a 24-wide column, the title (13, medium) over the wrapping
// detail (12; left out when empty), and the control at its own width at the trailing end.
class SettingsRow : public QWidget {
    Q_OBJECT
public:
    SettingsRow(const QString& icon, const QString& title, const QString& detail, QWidget* trailing,
                QWidget* parent = nullptr);
    TokenLabel* titleLabel() const { return title_; }
    TokenLabel* detailLabel() const { return detail_; }
    void setTitle(const QString& title);
    void setDetail(const QString& detail);  // empty hides it
    QWidget* trailing() const { return trailing_; }
    void setTrailing(QWidget* trailing);

private:
    TokenLabel* title_;
    TokenLabel* detail_;
    QBoxLayout* row_;
    QWidget* trailing_;
};

// A disclosure group's header: a chevron and its title; its checked state is the expanded state,
// told to assistive technology as such. `content` is shown only while expanded.
class DisclosureToggle : public QToolButton {
    Q_OBJECT
public:
    DisclosureToggle(const QString& title, const QFont& font, const ColorToken& token, QWidget* content,
                     QWidget* parent = nullptr);
    bool isExpanded() const { return isChecked(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorToken token_;
};

// A prominent button in DS.bad for a destructive choice. Never a default: Return does not press it.
class DestructiveButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit DestructiveButton(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A filled circle of `side` in `token` at `opacity`.
class Dot : public QWidget {
    Q_OBJECT
public:
    Dot(int side, QWidget* parent = nullptr);
    void setColor(const ColorToken& token, double opacity);
    const ColorToken& token() const { return token_; }
    double opacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ColorToken token_ = DS::inkSecondary;
    double opacity_ = 1;
};

}  // namespace settingsui
}  // namespace kw::app
