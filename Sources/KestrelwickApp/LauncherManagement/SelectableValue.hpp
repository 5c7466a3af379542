#pragma once

// A value a person may select and copy exactly (a path, an executable): plain text that wraps
// anywhere, so a long path without spaces breaks instead of running off the sheet, and that is as
// tall as its lines. GUI thread.

#include <QTextEdit>

namespace kw::app {

class SelectableValue : public QTextEdit {
    Q_OBJECT
public:
    explicit SelectableValue(const QString& text, QWidget* parent = nullptr);
    void setValue(const QString& text);
    QString value() const { return toPlainText(); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void recolor();
    bool recoloring_ = false;
};

}  // namespace kw::app
