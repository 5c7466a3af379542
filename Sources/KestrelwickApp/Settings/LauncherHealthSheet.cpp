/*
 * Builds a dialog around its own copy of a report, so the check rows stay fixed for the sheet's
 * life. Only the error line, the repair controls and "Check again" vary, and refresh() redoes them
 * on each change signal of the model. Closing runs through the model too: Done and reject() clear
 * the model's report, and the handler for that signal ends the dialog. The launcher entry is
 * looked up by the report's id each time it is needed, because it can disappear while the sheet is
 * open.
 */
#include "Settings/LauncherHealthSheet.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Settings/LauncherSheetModel.hpp"
#include "Settings/LauncherSheetViews.hpp"
#include "Settings/SettingsWidgets.hpp"

#include <QBoxLayout>
#include <QDateTime>
#include <QKeyEvent>
#include <QLocale>
#include <QScrollArea>

#include <algorithm>

namespace kw::app {

using settingsui::label;
using settingsui::setLabelText;

namespace {

QString healthText(const std::string& text) { return QString::fromStdString(text); }

// How one check level is drawn. `name` is not painted: it becomes the symbol's accessible name.
struct LevelLook {
    QString symbol;
    ColorToken token;
    QString name;
};

LevelLook levelLook(LauncherCheckLevel level) {
    switch (level) {
        case LauncherCheckLevel::passed: return {QStringLiteral("checkmark.circle"), DS::good, QStringLiteral("passed")};
        case LauncherCheckLevel::warning: return {QStringLiteral("info.circle"), DS::inkSecondary, QStringLiteral("warning")};
        case LauncherCheckLevel::blocked:
            return {QStringLiteral("exclamationmark.triangle"), DS::warn, QStringLiteral("blocked")};
    }
    // Reached only by a value outside the enumerators, which is then drawn as a warning.
    return {QStringLiteral("info.circle"), DS::inkSecondary, QStringLiteral("warning")};
}

}  // namespace

QString LauncherHealthSheet::summaryText(const LauncherHealthReport& report) {
    return report.hasBlockers() ? QStringLiteral("Needs attention") : QStringLiteral("No blocking issues");
}

QString LauncherHealthSheet::checkedAtText(const LauncherHealthReport& report) {
    // Takes the clock's epoch to be the Unix epoch and drops anything finer than a millisecond.
    // With 90,061,500 ms, one day and 01:01:01.5, a machine on UTC shows 01:01 in its locale's
    // form; the date is discarded.
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(report.checkedAt.time_since_epoch()).count();
    return QLocale().toString(QDateTime::fromMSecsSinceEpoch(millis).time(), QLocale::ShortFormat);
}

// Creates every widget once; later changes touch only text, visibility and enabled state. `model`
// is held by reference and must outlive the sheet.
LauncherHealthSheet::LauncherHealthSheet(LauncherSheetModel& model, LauncherHealthReport report, QWidget* parent)
    : QDialog(parent), model_(model), report_(std::move(report)) {
    setWindowModality(Qt::WindowModal);
    setPlainWindowTitle(*this, QStringLiteral("Environment check"));
    setFixedSize(width, height);
    // This lookup serves the header and decides which optional controls exist. The click handlers
    // look the entry up again instead of capturing this copy, which could be stale by then.
    const std::optional<LauncherEntry> owner = entry();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(sheetHeader(owner ? std::optional(owner->kind) : std::nullopt, 36,
                                  QStringLiteral("Environment check"),
                                  owner ? healthText(owner->name) : QStringLiteral("Launcher"), this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    useDesignScrollBars(*scroll);
    auto* body = new QWidget(scroll);
    auto* items = new QVBoxLayout(body);
    items->setContentsMargins(24, 0, 24, 24);
    items->setSpacing(16);

    // 1. Summary line.
    auto* summary = new QHBoxLayout();
    const bool blocked = report_.hasBlockers();
    summary->addWidget(settingsui::symbol(blocked ? QStringLiteral("exclamationmark.triangle") : QStringLiteral("checkmark.circle"),
                                          blocked ? DS::warn : DS::ink, 13, 14, body));
    summary->addWidget(label(summaryText(report_), blocked ? DS::warn : DS::ink, DesignFonts::system(13, QFont::Medium), body));
    summary->addStretch(1);
    summary->addWidget(label(checkedAtText(report_), DS::inkSecondary, DesignFonts::system(11), body));
    items->addLayout(summary);

    // 2. The model's error.
    error_ = label(QString(), DS::bad, DesignFonts::system(12), body, true);
    // Lets the user select and copy the message. Its text and visibility are set in refresh().
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    items->addWidget(error_);

    // 3. Checks.
    auto* checks = new QWidget();
    auto* rows = new QVBoxLayout(checks);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(14);
    bool first = true;
    for (const LauncherHealthCheck& check : report_.checks) {
        // A divider goes before each row but the first, so three checks get two dividers and an
        // empty report gets none.
        if (!first) rows->addWidget(settingsui::divider(checks));
        first = false;
        auto* row = new QWidget(checks);
        row->setObjectName(healthText(check.id));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        const LevelLook look = levelLook(check.level);
        QWidget* symbol = settingsui::symbol(look.symbol, look.token, 14, 18, row);
        // The level shows only as a shape and a colour, so assistive technology needs it in words.
        symbol->setAccessibleName(look.name);
        line->addWidget(symbol, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(4);
        texts->addWidget(label(healthText(check.title), DS::ink, DesignFonts::system(13, QFont::Medium), row, true));
        texts->addWidget(label(healthText(check.detail), DS::inkSecondary, DesignFonts::system(12), row, true));
        line->addLayout(texts, 1);
        rows->addWidget(row);
    }
    items->addWidget(new SettingsGroup(16, checks, body));

    // 4. Graphics repair.
    const auto components = report_.repairableComponents();
    // Without a repairable component or an entry to repair, this block is skipped and `repair_`,
    // `importArchive_` and `repairNote_` stay null, which refresh() tests for.
    if (!components.empty() && owner) {
        auto* repairBox = new QWidget();
        auto* repairColumn = new QVBoxLayout(repairBox);
        repairColumn->setContentsMargins(0, 0, 0, 0);
        repairColumn->setSpacing(12);
        repairColumn->addWidget(label(QStringLiteral("Graphics repair"), DS::ink, DesignFonts::system(13, QFont::Medium), repairBox));
        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(10);
        auto* repair = new SecondaryButton(QStringLiteral("Repair graphics"), ButtonSize::regular, repairBox);
        connect(repair, &QAbstractButton::clicked, this, [this] {
            // Checks again at the click, since the entry or the running state may differ from what
            // the last refresh() saw. `false` means no archive is to be chosen.
            if (auto e = entry(); e && canRepair()) model_.repairGraphics(*e, false);
        });
        repair_ = repair;
        buttons->addWidget(repair);
        // The archive import applies to DXMT alone, so other repairable components bring only the
        // plain repair button.
        if (std::find(components.begin(), components.end(), GraphicsComponentID::dxmt) != components.end()) {
            auto* archive = new SecondaryButton(QStringLiteral("Import DXMT archive…"), ButtonSize::regular, repairBox);
            connect(archive, &QAbstractButton::clicked, this, [this] {
                if (auto e = entry(); e && canRepair()) model_.repairGraphics(*e, true);
            });
            importArchive_ = archive;
            buttons->addWidget(archive);
        }
        buttons->addStretch(1);
        repairColumn->addLayout(buttons);
        repairNote_ = label(QString(), DS::inkSecondary, DesignFonts::system(12), repairBox, true);
        repairColumn->addWidget(repairNote_);
        items->addWidget(new SettingsGroup(16, repairBox, body));
    }

    // 5. About this report.
    auto* details = label(QStringLiteral("The saved report contains check results and launcher type. Account details, "
                                         "paths, arguments and logs are excluded. Nothing is uploaded."),
                          DS::inkSecondary, DesignFonts::system(12), body, true);
    details->setContentsMargins(0, 6, 0, 0);
    items->addWidget(new settingsui::DisclosureToggle(QStringLiteral("About this report"), DesignFonts::system(12),
                                                      DS::inkSecondary, details, body),
                     0, Qt::AlignLeft);
    items->addWidget(details);
    items->addStretch(1);
    scroll->setWidget(body);
    // QScrollArea::setWidget() turns this property on, so it has to be switched off after that
    // call; set earlier, it would be overwritten and the body would paint its own background.
    body->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    auto* save = new SecondaryButton(QStringLiteral("Save report…"), ButtonSize::regular, this);
    // Exports the sheet's own copy, so the saved report is the one on display.
    connect(save, &QAbstractButton::clicked, this, [this] { model_.exportReport(report_); });
    // A new check needs an entry to inspect; without one `checkAgain_` stays null.
    if (owner) {
        auto* again = new SecondaryButton(QStringLiteral("Check again"), ButtonSize::regular, this);
        connect(again, &QAbstractButton::clicked, this, [this] {
            if (auto e = entry()) model_.inspect(*e);
        });
        checkAgain_ = again;
    }
    auto* finished = new PrimaryButton(QStringLiteral("Done"), ButtonSize::regular, this);
    connect(finished, &QAbstractButton::clicked, this, [this] {
        // Does not close the dialog itself: the handler below does so once the model reports the
        // change.
        model_.editSheets([](LauncherSheets& sheets) { sheets.healthReport.reset(); });
    });
    done_ = finished;
    settingsui::sheetFooter(*column, this, {save}, {checkAgain_, finished});

    // Closes through done(), not reject(), which would clear the report a second time. The early
    // return leaves a closing sheet unrefreshed.
    connect(&model_, &LauncherSheetModel::changed, this, [this] {
        if (!model_.sheets().healthReport) {
            done(QDialog::Accepted);
            return;
        }
        refresh();
    });
    // Sets the first state without waiting for a signal; it must follow the creation of all the
    // widgets it touches.
    refresh();
}

std::optional<LauncherEntry> LauncherHealthSheet::entry() const { return model_.entry(report_.id); }

// Shared by refresh() and the click handlers, so the enabled state and the action follow one rule.
// A single entry in `running` is enough to refuse, even with the runtime ready.
bool LauncherHealthSheet::canRepair() const {
    const LauncherLibrary& library = model_.library();
    return library.runtimeReady && !model_.operation().busy && !library.anyEnvironmentRunning && library.running.empty();
}

// isVisibleTo() ignores whether the sheet itself is on screen, so the text can be read before it
// is shown.
QString LauncherHealthSheet::errorText() const { return error_->isVisibleTo(this) ? error_->text() : QString(); }

void LauncherHealthSheet::refresh() {
    const auto& error = model_.operation().error;
    setLabelText(*error_, healthText(error.value_or(std::string())));
    // Visibility follows the presence of an error, not its text: an error holding an empty string
    // still shows the label.
    error_->setVisible(error.has_value());
    // Read once, so that both buttons and the note agree.
    const bool repairs = canRepair();
    if (repair_) repair_->setEnabled(repairs);
    if (importArchive_) importArchive_->setEnabled(repairs);
    if (repairNote_) {
        setLabelText(*repairNote_,
                     repairs ? QStringLiteral("Repairs use verified component versions. DXMT requires the matching local archive.")
                             : QStringLiteral("Stop Steam, all launchers and their games before repairing shared graphics "
                                              "components."));
    }
    if (checkAgain_) {
        const bool checking = model_.sheets().healthChecking;
        checkAgain_->setText(checking ? QStringLiteral("Checking…") : QStringLiteral("Check again"));
        checkAgain_->setAccessibleName(checkAgain_->text());
        // A busy model also disables the button, but only a running check changes its text to
        // "Checking…".
        checkAgain_->setEnabled(!checking && !model_.operation().busy);
    }
}

void LauncherHealthSheet::reject() {
    // Dismissing is Done: the model lets go of the report, which closes the sheet.
    model_.editSheets([](LauncherSheets& sheets) { sheets.healthReport.reset(); });
    // If clearing the report has already closed the sheet through the change handler, it is hidden
    // and must not finish twice. If it is still visible, it is closed here.
    if (isVisible()) QDialog::reject();
}

void LauncherHealthSheet::keyPressEvent(QKeyEvent* event) {
    // Return is Done.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Takes the same path as a mouse click. Returning here keeps QDialog from giving Return to
        // its default button; other keys go on to QDialog, where Escape leads to reject().
        done_->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

}  // namespace kw::app
