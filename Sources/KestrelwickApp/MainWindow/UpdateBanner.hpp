#pragma once

// The banner at the window's bottom while an application update waits to be installed.

#include <QWidget>

namespace kw::app {

class UpdateBanner : public QWidget {
    Q_OBJECT
public:
    explicit UpdateBanner(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace kw::app
