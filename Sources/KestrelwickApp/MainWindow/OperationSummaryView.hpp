#pragma once

// The strip that marks the launcher model's busy or failed operation and leads to it.

#include "MainWindow/HomeColumn.hpp"

#include <QWidget>

class QAbstractButton;
class QLabel;

namespace kw::app {

class OperationSummaryView : public QWidget {
    Q_OBJECT
public:
    explicit OperationSummaryView(const OperationSummary& summary, QWidget* parent = nullptr);
    QAbstractButton* actionButton() const { return action_; } // null when there is none
    QLabel* reasonLabel() const { return reason_; }            // null when there is no reason

Q_SIGNALS:
    void detailsRequested(const QUuid& owner);
    void tryAgainRequested(kw::app::OperationSummary::Retry retry);

private:
    QAbstractButton* action_ = nullptr;
    QLabel* reason_ = nullptr;
};

}  // namespace kw::app
