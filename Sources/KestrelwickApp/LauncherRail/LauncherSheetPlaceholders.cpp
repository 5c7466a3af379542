/*
 * Builds simple launcher dialogs over the model, plus an inline chooser for the client graphics
 * stack. The dialogs fill the header, content and button areas of a shared frame, and their
 * buttons call the model, reject the dialog or drop the model's flag that asked for it. The
 * uninstall sheet and the graphics editor change while they are shown, and both work out their
 * widgets anew in one refresh() after every change. The uninstall sheet reads the model for that,
 * while the editor keeps its own copy of what its setters receive and reports choices through
 * callbacks.
 */
#include "LauncherRail/LauncherSheetPlaceholders.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/TokenLabel.hpp"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QRadioButton>

namespace kw::app::standin {

namespace {

// Reads the text as UTF-8 and adds the single ellipsis character, so "Save report" becomes "Save
// report…".
QString sheetEllipsis(const char* text) { return QString::fromUtf8(text) + QString::fromUtf8("\u2026"); }

}  // namespace

// --- LauncherUninstallSheet ---

LauncherUninstallSheet::LauncherUninstallSheet(LauncherModel& model, LauncherUninstallSelection selection, QWidget* parent)
    : LauncherSheetFrame(480, parent), model_(model), selection_(std::move(selection)) {
    // Reads the name from the member, because the parameter was moved from in the initializer
    // list.
    const QString title = QStringLiteral("Uninstall ") + QString::fromStdString(selection_.name);
    setPlainWindowTitle(*this, title);
    setAccessibleName(title);
    // A predicate rather than a fixed value, so the answer follows the model at the moment of
    // asking: no while uninstalling is set, yes before and after.
    setDismissible([this] { return !model_.uninstallState().uninstalling; });
    headerArea()->addWidget(new DialogHeader(title, QStringLiteral("The environment, its games and their local saves go to the Trash."),
                                             {}, this));
    status_ = new TokenLabel(QString(), DS::ink, DesignFonts::system(13), this);
    status_->setWordWrap(true);
    contentArea()->addWidget(status_);
    cancel_ = new SecondaryButton(QStringLiteral("Cancel"), ButtonSize::regular, this);
    confirm_ = new PrimaryButton(QStringLiteral("Uninstall"), ButtonSize::regular, this);
    buttonRow()->addWidget(cancel_);
    buttonRow()->addStretch(1);
    buttonRow()->addWidget(confirm_);
    connect(cancel_, &QAbstractButton::clicked, this, [this] { reject(); });
    // Confirming only calls the model and leaves the sheet open; progress or an error comes back
    // through uninstallChanged.
    connect(confirm_, &QAbstractButton::clicked, this, [this] { model_.confirmUninstall(); });
    connect(&model_, &LauncherModel::uninstallChanged, this, [this] { refresh(); });
    // The signal reports later changes only, so the state already reached when the sheet is built
    // has to be read here once.
    refresh();
}

// Maps the model's state to one line of text and two button states. The tests run in order of
// precedence: an error hides everything else, then a running removal, then the preparation, and
// the plan is described only when none of these holds. With no case met the text is empty.
void LauncherUninstallSheet::refresh() {
    const LauncherUninstallState& state = model_.uninstallState();
    QString text;
    if (state.uninstallError) {
        text = QString::fromStdString(*state.uninstallError);
    } else if (state.uninstalling) {
        text = sheetEllipsis("Moving the environment to the Trash");
    } else if (state.preparingUninstall) {
        text = sheetEllipsis("Checking what will be removed");
    } else if (state.uninstallPlan) {
        // The count is tested for presence, not for being above zero. A plan that holds 12 reads
        // "12 detected games", one that holds 0 reads "0 detected games", and one without a count
        // reads "its games".
        text = QString::fromStdString(state.uninstallPlan->name) + QStringLiteral(" and ") +
               (state.uninstallPlan->detectedGameCount
                    ? QString::number(*state.uninstallPlan->detectedGameCount) + QStringLiteral(" detected games")
                    : QStringLiteral("its games")) +
               QStringLiteral(" will be moved to the Trash.");
    }
    // The text can carry a launcher's name or an error message, so it is set as plain text and not
    // read as markup.
    setPlainText(*status_, text);
    // A plan alone is not enough: one that is still held while an error is shown, or while a new
    // preparation or the removal runs, keeps the button off.
    confirm_->setEnabled(state.uninstallPlan && !state.preparingUninstall && !state.uninstalling && !state.uninstallError);
    cancel_->setEnabled(!state.uninstalling);
}

// --- LauncherHealthSheet ---

LauncherHealthSheet::LauncherHealthSheet(LauncherModel& model, LauncherHealthReport report, QWidget* parent)
    : LauncherSheetFrame(480, parent) {
    setPlainWindowTitle(*this, QStringLiteral("Environment check"));
    setAccessibleName(QStringLiteral("Environment check"));
    headerArea()->addWidget(new DialogHeader(QStringLiteral("Environment check"), {}, {}, this));
    // The report is matched to its launcher by id. Without a match the entry keeps its default
    // values, and these are what the label and the buttons below use.
    LauncherEntry entry;
    for (const LauncherEntry& candidate : model.library().entries) {
        if (candidate.id == report.id) entry = candidate;
    }
    auto* name = new TokenLabel(QString::fromStdString(entry.name), DS::ink, DesignFonts::system(13), this);
    contentArea()->addWidget(name);
    auto* close = new SecondaryButton(QStringLiteral("Close"), ButtonSize::regular, this);
    auto* check = new SecondaryButton(sheetEllipsis("Check again"), ButtonSize::regular, this);
    auto* repair = new SecondaryButton(QStringLiteral("Repair graphics"), ButtonSize::regular, this);
    auto* exportReport = new PrimaryButton(sheetEllipsis("Save report"), ButtonSize::regular, this);
    buttonRow()->addWidget(close);
    buttonRow()->addStretch(1);
    buttonRow()->addWidget(check);
    buttonRow()->addWidget(repair);
    buttonRow()->addWidget(exportReport);
    connect(close, &QAbstractButton::clicked, this, [this] { reject(); });
    // The handlers hold copies of the entry and the report, so they act on what was current when
    // the sheet was built. The model is held by reference and has to outlive the sheet.
    connect(check, &QAbstractButton::clicked, this, [&model, entry] { model.inspect(entry); });
    connect(repair, &QAbstractButton::clicked, this, [&model, entry] { model.repairGraphics(entry, false); });
    connect(exportReport, &QAbstractButton::clicked, this, [&model, report] { model.exportReport(report); });
}

// --- LauncherClientGraphicsEditor ---

LauncherClientGraphicsEditor::LauncherClientGraphicsEditor(QWidget* parent) : LauncherClientGraphicsEditorView(parent) {
    setAccessibleName(QStringLiteral("Client graphics"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new TokenLabel(QStringLiteral("Client graphics"), DS::ink, DesignFonts::system(13, QFont::Medium), this));
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    // Makes one radio button for a choice, where no stack stands for Automatic. The stack is
    // captured by value, since the handler runs long after this call.
    const auto add = [&](std::optional<GraphicsStack> stack) {
        auto* button = new QRadioButton(this);
        group_->addButton(button);
        column->addWidget(button);
        choices_.emplace_back(stack, button);
        connect(button, &QAbstractButton::clicked, this, [this, stack] {
            // Only Automatic or a stack the support accepts is written.
            if (!stack || (support_ && support_->canSelect(*stack))) {
                selection_ = stack;
                if (onSelection) onSelection(stack);
            }
            // The click has already checked the button, so a refused choice needs this to move the
            // check back to selection_.
            refresh();
        });
    };
    // Automatic goes in first; choices() returns the buttons in this order.
    add(std::nullopt);
    for (GraphicsStack stack : LauncherGraphicsSettings::visibleStacks()) add(stack);
    auto* checkRow = new QHBoxLayout();
    checkingLabel_ = new TokenLabel(sheetEllipsis("Checking engine and graphics components"), DS::inkSecondary,
                                    DesignFonts::system(12), this);
    checkRow->addWidget(checkingLabel_);
    checkRow->addStretch(1);
    checkAgain_ = new SecondaryButton(QStringLiteral("Check again"), ButtonSize::regular, this);
    connect(checkAgain_, &QAbstractButton::clicked, this, [this] {
        if (onRefresh) onRefresh();
    });
    checkRow->addWidget(checkAgain_);
    column->addLayout(checkRow);
    // With nothing set yet this checks Automatic, disables every stack for want of a support
    // snapshot and hides the checking label.
    refresh();
}

std::vector<QAbstractButton*> LauncherClientGraphicsEditor::choices() const {
    std::vector<QAbstractButton*> buttons;
    for (const auto& [stack, button] : choices_) buttons.push_back(button);
    return buttons;
}

// isVisibleTo() asks whether the label would show once the editor does, so the answer holds before
// the editor is on screen, when isVisible() would still be false.
TokenLabel* LauncherClientGraphicsEditor::checkingLabel() const {
    return checkingLabel_->isVisibleTo(this) ? checkingLabel_ : nullptr;
}

// Takes the value without testing it against the support and without calling onSelection, so a
// value set from outside is not echoed back.
void LauncherClientGraphicsEditor::setSelection(std::optional<GraphicsStack> selection) {
    selection_ = selection;
    refresh();
}
void LauncherClientGraphicsEditor::setAutomaticStack(GraphicsStack stack) {
    automatic_ = stack;
    refresh();
}
// Dropping the support disables the stacks but leaves selection_ as it was.
void LauncherClientGraphicsEditor::setSupport(const std::optional<LauncherGraphicsSettings::Snapshot>& support) {
    support_ = support;
    refresh();
}
void LauncherClientGraphicsEditor::setChecking(bool checking) {
    checking_ = checking;
    refresh();
}

// Rewrites each button's title, enabled state and check from the stored fields. The setters can
// therefore be called in any order.
void LauncherClientGraphicsEditor::refresh() {
    for (const auto& [stack, button] : choices_) {
        QString title = stack ? QString::fromStdString(LauncherGraphicsSettings::name(*stack))
                              : QStringLiteral("Automatic (") + QString::fromStdString(LauncherGraphicsSettings::name(automatic_)) +
                                    QStringLiteral(")");
        // A stack with a reason shows it after its name, as "name — reason"; without a support
        // snapshot there is none to ask for.
        if (stack && support_) {
            if (const auto reason = support_->reason(*stack)) title += QStringLiteral(" \u2014 ") + QString::fromStdString(*reason);
        }
        setPlainText(*button, title);
        button->setAccessibleName(title);
        button->setEnabled(!stack || (support_ && support_->canSelect(*stack)));
        // Lasts to the end of this turn of the loop, so setChecked() raises no toggled signal from
        // this button. The choice handler listens to clicked, which setChecked() does not raise.
        const QSignalBlocker block(button);
        button->setChecked(stack == selection_);
    }
    checkingLabel_->setVisible(checking_);
}

// --- AddManagedGameSheet ---

AddManagedGameSheet::AddManagedGameSheet(LauncherModel& model, LauncherEntry entry, QWidget* parent) : LauncherSheetFrame(460, parent) {
    const QString title = QStringLiteral("Add game to ") + QString::fromStdString(entry.name);
    setPlainWindowTitle(*this, title);
    setAccessibleName(title);
    headerArea()->addWidget(new DialogHeader(title, {}, {}, this));
    auto* close = new SecondaryButton(QStringLiteral("Cancel"), ButtonSize::regular, this);
    buttonRow()->addWidget(close);
    buttonRow()->addStretch(1);
    // Cancel does not close the dialog itself. It clears the model's request, and the closing is
    // left to whatever follows that value.
    connect(close, &QAbstractButton::clicked, this, [&model] {
        model.editSheets([](LauncherSheets& sheets) { sheets.addingGameTo.reset(); });
    });
}

// --- MainSteamSettingsSheet ---

MainSteamSettingsSheet::MainSteamSettingsSheet(LauncherModel& model, QWidget* parent) : LauncherSheetFrame(460, parent) {
    setPlainWindowTitle(*this, QStringLiteral("Steam launcher settings"));
    setAccessibleName(QStringLiteral("Steam launcher settings"));
    // Asked anew at each attempt, so the sheet holds while a model operation is busy and can be
    // dismissed once it ends.
    setDismissible([&model] { return !model.operation().busy; });
    headerArea()->addWidget(new DialogHeader(QStringLiteral("Steam launcher settings"), {}, {}, this));
    auto* close = new SecondaryButton(QStringLiteral("Cancel"), ButtonSize::regular, this);
    buttonRow()->addWidget(close);
    buttonRow()->addStretch(1);
    // Drops the flag instead of calling reject(), as the add-game sheet does.
    connect(close, &QAbstractButton::clicked, this, [&model] {
        model.editSheets([](LauncherSheets& sheets) { sheets.showMainSteamSettings = false; });
    });
}

}  // namespace kw::app::standin
