#pragma once

// A text field in the design system's look: a rounded well (DS.inset at 65 %, corner radius 8)
// with a hairline border and the focus ring, instead of the platform's square frame. The text is
// in the text colour; the placeholder in the text colour at 65 %, which keeps it at 4.5:1 or more
// against the well in light, dark and the desktop's own palette, and follows an appearance switch.
// `Chrome::none` is the bare field for a container that draws the well itself (the library's
// search, with its symbol beside the text).

#include <QLineEdit>

namespace kw::app {

class TextField : public QLineEdit {
    Q_OBJECT
public:
    enum class Chrome { well, none };

    explicit TextField(Chrome chrome = Chrome::well, QWidget* parent = nullptr);

    Chrome chrome() const { return chrome_; }
    // The placeholder's colour against a palette, in that palette's current state.
    static QColor placeholderColor(const QPalette& around);
    // The well's fill against a palette.
    static QColor wellColor(const QPalette& around);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void recolor();

    Chrome chrome_;
    bool recoloring_ = false;
};

}  // namespace kw::app
