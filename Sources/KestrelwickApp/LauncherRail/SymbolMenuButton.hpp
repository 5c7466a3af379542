#pragma once

// A borderless button showing one system symbol in the secondary ink that opens its menu at once
// (the rail's tools, the header's options), with no menu arrow. The symbol is tinted again when
// the palette around it changes, so an appearance switch recolours it. GUI thread.

#include <QToolButton>

namespace kw::app {

class SymbolMenuButton : public QToolButton {
    Q_OBJECT
public:
    SymbolMenuButton(const QString& symbol, const QString& name, const QString& toolTip, QSize size, QWidget* parent = nullptr);

protected:
    void changeEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void tint();
    QString symbol_;
};

}  // namespace kw::app
