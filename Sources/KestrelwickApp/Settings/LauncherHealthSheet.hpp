#pragma once

// The read-only health report of one launcher environment: a summary line with the time of the
// check, a row per check, graphics-repair controls when the report names components a repair
// restores, and what a saved report holds. Its footer saves the report, checks again and closes.
// Every action goes through the launcher model; the sheet closes when the model's report is
// cleared. GUI thread.

#include "LauncherDiagnostics/LauncherHealth.hpp"
#include "Launchers/LauncherEntry.hpp"

#include <QDialog>

#include <optional>

class QAbstractButton;

namespace kw::app {

class LauncherSheetModel;
class TokenLabel;

class LauncherHealthSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int width = 610;
    static constexpr int height = 570;

    LauncherHealthSheet(LauncherSheetModel& model, LauncherHealthReport report, QWidget* parent = nullptr);

    const LauncherHealthReport& report() const { return report_; }
    // The summary: "Needs attention" with any blocked check, else "No blocking issues".
    static QString summaryText(const LauncherHealthReport& report);
    // The time of day of the check in the locale's short time format.
    static QString checkedAtText(const LauncherHealthReport& report);
    // Repairs may start: the runtime is ready, no operation runs and no environment is in use.
    bool canRepair() const;
    QString errorText() const;

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void refresh();

    LauncherSheetModel& model_;
    LauncherHealthReport report_;
    std::optional<LauncherEntry> entry() const;

    TokenLabel* error_;
    QAbstractButton* repair_ = nullptr;
    QAbstractButton* importArchive_ = nullptr;
    TokenLabel* repairNote_ = nullptr;
    QAbstractButton* checkAgain_ = nullptr;
    QAbstractButton* done_;
};

}  // namespace kw::app
