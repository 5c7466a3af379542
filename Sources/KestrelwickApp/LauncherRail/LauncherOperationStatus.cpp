/*
 * Mirrors the model's operation as a progress row, an error card and a notice, stacked in that
 * order. Each operation or library change runs testStop() and then refresh(). testStop() finds the
 * running operation's entry and has a worker look for its environment; the answer is kept in
 * stopEntry_ and followed by another refresh(), so the "Stop…" button can appear later than the
 * progress row. Pressing it leads through a confirmation to the model's stop().
 */
#include "LauncherRail/LauncherOperationStatus.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherManagement/LauncherConfirmation.hpp"
#include "LauncherManagement/LauncherModel.hpp"

#include <QBoxLayout>
#include <QProgressBar>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kw::app {

// 50 of 200 bytes gives 0.25, and 300 of 200 gives 1.0. An expected size of 0 gives no value,
// which also keeps the division away from zero.
std::optional<double> launcherDownloadFraction(int64_t received, std::optional<int64_t> expected) {
    if (!expected || *expected < 1) return std::nullopt;
    return std::clamp(static_cast<double>(received) / static_cast<double>(*expected), 0.0, 1.0);
}

LauncherOperationStatus::LauncherOperationStatus(LauncherModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    row_ = new QWidget(this);
    auto* row = new QHBoxLayout(row_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new Spinner(14, row_), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(6);
    progress_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(12, QFont::Medium), row_);
    progress_->setWordWrap(true);
    texts->addWidget(progress_);
    bar_ = new QProgressBar(row_);
    bar_->setAccessibleName(QStringLiteral("Installer download"));
    bar_->setTextVisible(false);
    bar_->setFixedHeight(6);
    QPalette tint = bar_->palette();
    tint.setColor(QPalette::Highlight, DS::halvineFlat.resolved(this));
    bar_->setPalette(tint);
    texts->addWidget(bar_);
    download_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::caption(), row_);
    texts->addWidget(download_);
    row->addLayout(texts, 1);
    auto* stop = new SecondaryButton(QString::fromUtf8("Stop\u2026"), ButtonSize::regular, row_);
    stop->setAccessibleName(QString::fromUtf8("Stop\u2026"));
    stop_ = stop;
    connect(stop_, &QAbstractButton::clicked, this, [this] { askStop(); });
    row->addWidget(stop_, 0, Qt::AlignTop);
    column->addWidget(row_);

    notice_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(12), this);
    notice_->setWordWrap(true);
    notice_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(notice_);

    // testStop() comes first because it clears stopEntry_ at once when nothing is running, so the
    // refresh() after it already hides the button.
    connect(&model_, &LauncherModel::operationChanged, this, [this] {
        testStop();
        refresh();
    });
    connect(&model_, &LauncherModel::libraryChanged, this, [this] {
        testStop();
        refresh();
    });
    testStop();
    refresh();
}

// isVisibleTo(this) tells whether the widget would show if the strip did, so these accessors also
// work before the strip is on screen, where isVisible() would be false. The bar and the stop
// button sit inside the row, so a hidden row makes them null too.
QWidget* LauncherOperationStatus::progressRow() const { return row_->isVisibleTo(this) ? row_ : nullptr; }
QProgressBar* LauncherOperationStatus::downloadBar() const { return bar_->isVisibleTo(this) ? bar_ : nullptr; }
QAbstractButton* LauncherOperationStatus::stopButton() const { return stop_->isVisibleTo(this) ? stop_ : nullptr; }
TokenLabel* LauncherOperationStatus::noticeLabel() const { return notice_->isVisibleTo(this) ? notice_ : nullptr; }

void LauncherOperationStatus::testStop() {
    const LauncherOperation& operation = model_.operation();
    std::optional<LauncherEntry> entry;
    if (operation.busy && operation.operationID) {
        for (const LauncherEntry& candidate : model_.library().entries) {
            if (candidate.id == *operation.operationID) {
                entry = candidate;
                break;
            }
        }
    }
    // Without a running entry the outstanding test is invalidated along with the stored answer, so
    // that a late result does not bring the button back for an operation that has ended.
    if (!entry) {
        stopTests_.invalidate();
        stopEntry_.reset();
        return;
    }
    // Until the bottle's metadata exists the environment has not been created: nothing to stop.
    // A refused bottle hides the button and says nothing.
    const auto services = model_.services();
    // The first function captures the services and a copy of the entry but not this, so the file
    // check touches no widget or member from the worker. The second one handles the answer and
    // works on the members.
    async(model_.executors(), this, stopTests_.start(),
          [services, probe = *entry] {
              const std::filesystem::path prefix = services->driveC(probe).parent_path();
              // With an error code passed in, a file that cannot be examined answers false instead
              // of throwing.
              std::error_code ignored;
              return std::filesystem::is_regular_file(prefix / "kestrelwick.json", ignored);
          },
          [this, found = *entry](Outcome<bool> outcome) {
              // A failed test counts as "not created". The operation may also have ended or
              // changed while the worker ran, so a yes is kept only if the same id is still busy:
              // an answer for "a" is not stored once "b" is running.
              const bool created = outcome.succeeded() && outcome.value();
              const LauncherOperation& now = model_.operation();
              if (created && now.busy && now.operationID == found.id) {
                  stopEntry_ = found;
              } else {
                  stopEntry_.reset();
              }
              refresh();
          });
}

void LauncherOperationStatus::refresh() {
    const LauncherOperation& operation = model_.operation();
    row_->setVisible(operation.busy);
    setPlainText(*progress_, QString::fromStdString(operation.progress));
    const bool downloading = operation.downloadProgress.has_value();
    bar_->setVisible(downloading);
    download_->setVisible(downloading);
    if (downloading) {
        const auto fraction = launcherDownloadFraction(operation.downloadProgress->receivedBytes,
                                                       operation.downloadProgress->expectedBytes);
        if (fraction) {
            bar_->setRange(0, 1000);
            // Adding 0.5 before the cast rounds to the nearest step: 0.25 becomes 250, and 0.3337
            // becomes 334. The fraction is already clamped, so the value stays within the range.
            bar_->setValue(static_cast<int>(*fraction * 1000 + 0.5));
        } else {
            // An empty range of 0 to 0 makes QProgressBar show a moving busy indicator instead of
            // a share.
            bar_->setRange(0, 0);
        }
        download_->setText(QString::fromStdString(operation.downloadProgress->description()));
    }
    stop_->setVisible(operation.busy && stopEntry_.has_value());

    const std::optional<std::string> retryLabel =
        operation.error ? std::optional<std::string>(model_.retryInstallation ? "Retry installation" : "Check again")
                        : std::nullopt;
    // refresh() also runs for mere progress changes, so the card is rebuilt only when its message
    // or its retry label differs from what is shown. The label is compared too because the same
    // message may gain a retry, turning "Check again" into "Retry installation".
    if (operation.error != shownError_ || retryLabel != shownRetryLabel_) {
        // Its own buttons may be what changed the error: it goes once their click has returned.
        if (error_) {
            error_->hide();
            error_->deleteLater();
        }
        error_ = nullptr;
        shownError_ = operation.error;
        shownRetryLabel_ = retryLabel;
        if (operation.error) {
            error_ = new ErrorCard(
                QStringLiteral("Launcher needs attention"), QString::fromStdString(*operation.error),
                QString::fromStdString(*retryLabel),
                [this] {
                    // What to retry is decided at the click, not when the card was made. The value
                    // is copied out first, so the arguments stay valid if startInstallation()
                    // changes retryInstallation.
                    if (model_.retryInstallation) {
                        const auto retry = *model_.retryInstallation;
                        model_.startInstallation(retry.entry, retry.installer);
                    } else {
                        model_.retryLibrary();
                    }
                },
                // Dismissing forgets a game start still awaiting confirmation too.
                [this] { model_.setError(std::nullopt); }, this);
            // Index 1 places the card between the progress row and the notice.
            static_cast<QVBoxLayout*>(layout())->insertWidget(1, error_);
        }
    }
    notice_->setVisible(operation.notice.has_value());
    setPlainText(*notice_, QString::fromStdString(operation.notice.value_or(std::string())));
}

void LauncherOperationStatus::askStop() {
    // Nothing is asked without an entry that passed the test, or while an earlier question is
    // still open.
    if (!stopEntry_ || confirmStop_) return;
    // The entry is copied when the question opens, because stopEntry_ may be reset or replaced
    // before the answer. The stop then applies to the launcher the question was about.
    confirmEntry_ = stopEntry_;
    confirmStop_ = LauncherConfirmation::ask(
        this, QStringLiteral("Stop this operation?"),
        QStringLiteral("The installation may be incomplete. You can run the installer again in the same environment."),
        QStringLiteral("Stop launcher and installer"), true, [this] {
            if (confirmEntry_) model_.stop(*confirmEntry_);
        });
    // Clearing the pointer once the confirmation is destroyed lets askStop() open a new one and
    // keeps stopConfirmation() from returning a dead object.
    connect(confirmStop_, &QObject::destroyed, this, [this] { confirmStop_ = nullptr; });
}

}  // namespace kw::app
