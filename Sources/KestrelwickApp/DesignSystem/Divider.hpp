#pragma once

// The one-point separator line between a sheet's parts (above its buttons, between rows): the
// hairline colour, resolved at each paint so an appearance switch recolours it. Qt's own frame
// lines draw in the text colour, full black or white, which is not a hairline. GUI thread.

#include <QWidget>

namespace kw::app {

class Divider : public QWidget {
    Q_OBJECT
public:
    explicit Divider(QWidget* parent = nullptr, Qt::Orientation orientation = Qt::Horizontal);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kw::app
