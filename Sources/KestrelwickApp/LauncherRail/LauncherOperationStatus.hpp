#pragma once

// The status strip of the launcher model's one operation: the running operation's progress with
// the installer download and a "Stop…" button, the last error with its retry and dismiss, and the
// last notice. Whether "Stop…" shows (the operation's environment has been created: its bottle's
// "kestrelwick.json" exists) is asked on a worker whenever the model's operation or library
// changes, never while painting. GUI thread.

#include "Concurrency/Async.hpp"
#include "Launchers/LauncherEntry.hpp"

#include <QWidget>

#include <optional>
#include <string>

class QAbstractButton;
class QProgressBar;

namespace kw::app {

class ErrorCard;
class LauncherConfirmation;
class LauncherModel;
class TokenLabel;

// The download bar's value on a scale of 0 to 1: none (an indeterminate bar) without an expected
// size of at least one byte; otherwise received ÷ expected, clamped to 0…1.
std::optional<double> launcherDownloadFraction(int64_t received, std::optional<int64_t> expected);

class LauncherOperationStatus : public QWidget {
    Q_OBJECT
public:
    explicit LauncherOperationStatus(LauncherModel& model, QWidget* parent = nullptr);

    // Null while hidden.
    QWidget* progressRow() const;
    TokenLabel* progressLabel() const { return progress_; }
    QProgressBar* downloadBar() const;
    TokenLabel* downloadLabel() const { return download_; }
    QAbstractButton* stopButton() const;
    ErrorCard* errorCard() const { return error_; }
    TokenLabel* noticeLabel() const;
    LauncherConfirmation* stopConfirmation() const { return confirmStop_; }
    // The stop test's last answer for the running operation.
    bool offersStop() const { return stopEntry_.has_value(); }

private:
    void refresh();
    void testStop();
    void askStop();

    LauncherModel& model_;
    QWidget* row_;
    TokenLabel* progress_;
    QProgressBar* bar_;
    TokenLabel* download_;
    QAbstractButton* stop_;
    ErrorCard* error_ = nullptr;
    std::optional<std::string> shownError_;
    std::optional<std::string> shownRetryLabel_;
    TokenLabel* notice_;
    // The entry whose environment "Stop…" would stop, once the test has passed for it.
    std::optional<LauncherEntry> stopEntry_;
    std::optional<LauncherEntry> confirmEntry_;
    RequestKind stopTests_;
    LauncherConfirmation* confirmStop_ = nullptr;
};

}  // namespace kw::app
