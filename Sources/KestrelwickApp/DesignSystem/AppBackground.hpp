#pragma once

// The canvas colour behind a window's content. Screens put their content on it.

#include <QWidget>

namespace kw::app {

class AppBackground : public QWidget {
    Q_OBJECT
public:
    explicit AppBackground(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kw::app
