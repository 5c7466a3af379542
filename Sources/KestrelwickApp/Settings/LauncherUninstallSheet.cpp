/*
 * Confirms moving a launcher environment to the Trash and follows that uninstall while it runs.
 * The sheet starts nothing itself: its buttons call the model, and the model's changed signal
 * leads back into refresh(), which rebuilds the review area and sets the footer from the model's
 * current state. The same signal closes the sheet once the model's selection is gone or has
 * another id. Both ways of dismissing it, reject() and closeEvent(), first check the model's
 * uninstalling flag, so the sheet stays up until the move ends.
 */
#include "Settings/LauncherUninstallSheet.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Settings/LauncherSheetModel.hpp"
#include "Settings/LauncherSheetViews.hpp"
#include "Settings/SettingsWidgets.hpp"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QScrollArea>

namespace kw::app {

using settingsui::label;

namespace {

// fromStdString reads the bytes as UTF-8, so names, paths and error texts must arrive in that
// encoding.
QString uninstallText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The order of the tests decides. An error or a missing plan, which includes the time of checking,
// wins over everything a plan holds, and external libraries win over games: a plan with 3 games
// and one external library gives 260, not 156. A plan whose game count is unknown counts as 0
// games and gives 120.
int LauncherUninstallSheet::reviewHeight(const LauncherUninstallState& state) {
    if (state.uninstallError || !state.uninstallPlan) return 180;
    if (!state.uninstallPlan->preservedExternalLibraries.empty()) return 260;
    if (state.uninstallPlan->detectedGameCount.value_or(0) >= 1) return 156;
    return 120;
}

LauncherUninstallSheet::LauncherUninstallSheet(LauncherSheetModel& model, LauncherUninstallSelection selection,
                                               QWidget* parent)
    : QDialog(parent), model_(model), selection_(std::move(selection)) {
    setWindowModality(Qt::WindowModal);
    // Reads the member, not the parameter: selection was moved from in the initialiser list and
    // its name can no longer be relied on.
    const QString title = QStringLiteral("Uninstall ") + uninstallText(selection_.name) + QStringLiteral("?");
    setPlainWindowTitle(*this, title);
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The dialog is held at the layout's size hint, so it grows and shrinks when refresh() gives
    // the review area another height. The user cannot resize it.
    column->setSizeConstraint(QLayout::SetFixedSize);
    // The sheet takes its height from its parts and keeps its width: a long name in the title
    // ends with "…" instead of widening the header.
    QWidget* header = sheetHeader(selection_.kind, 40, title, QString(), this);
    header->setFixedWidth(width);
    column->addWidget(header);

    review_ = new QScrollArea(this);
    useDesignScrollBars(*review_);
    review_->setWidgetResizable(true);
    // The content follows the viewport's width, which is what makes the long texts wrap instead of
    // running out sideways.
    review_->setFrameShape(QFrame::NoFrame);
    review_->setFocusPolicy(Qt::NoFocus);
    review_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    review_->setFixedWidth(width);
    review_->viewport()->setAutoFillBackground(false);
    column->addWidget(review_);
    auto* cancel = new SecondaryButton(QStringLiteral("Cancel"), ButtonSize::regular, this);
    // Goes through the overridden reject(), the same path as Escape, so the model is told in both
    // cases.
    connect(cancel, &QAbstractButton::clicked, this, [this] { reject(); });
    cancel_ = cancel;
    running_ = new QWidget(this);
    auto* runningRow = new QHBoxLayout(running_);
    runningRow->setContentsMargins(0, 0, 0, 0);
    runningRow->setSpacing(8);
    runningRow->addWidget(new Spinner(12, running_));
    runningRow->addWidget(label(QStringLiteral("Uninstalling…"), DS::inkSecondary, DesignFonts::system(13), running_));
    auto* confirm = new settingsui::DestructiveButton(QStringLiteral("Move to Trash"), this);
    confirm->setObjectName(QStringLiteral("launcher-confirm-uninstall"));
    // Only asks the model to start. The sheet stays open and shows the progress or the error that
    // the model reports through changed.
    connect(confirm, &QAbstractButton::clicked, this, [this] { model_.confirmUninstall(); });
    confirm_ = confirm;
    // The progress row and the confirm button share the trailing side of the footer; refresh()
    // shows exactly one of them at a time.
    settingsui::sheetFooter(*column, this, {cancel}, {running_, confirm});

    connect(&model_, &LauncherSheetModel::changed, this, [this] {
        const auto& current = model_.uninstallState().uninstallSelection;
        // An empty selection means the review is over. A different id means the model has moved on
        // to another launcher, whose state must not appear under this sheet's title.
        if (!current || current->id != selection_.id) {
            // Calls done() rather than reject(), since reject() would call cancelUninstall() on a
            // selection that is no longer this sheet's.
            done(QDialog::Accepted);
            return;
        }
        refresh();
    });
    // Fills the review and sets the buttons from the state as it is now, because changed may not
    // fire before the sheet is shown.
    refresh();
}

int LauncherUninstallSheet::shownReviewHeight() const { return review_->height(); }

// isVisibleTo(this) asks whether the button was hidden within the sheet, so the answer is also
// right before the sheet itself is on screen.
QAbstractButton* LauncherUninstallSheet::confirmButton() const { return confirm_->isVisibleTo(this) ? confirm_ : nullptr; }

// Builds the whole review anew on each change instead of updating labels in place. The branches
// are exclusive: checking comes before an error and an error before a plan, and with none of the
// three the area stays blank.
void LauncherUninstallSheet::refresh() {
    const LauncherUninstallState& state = model_.uninstallState();
    auto* content = new QWidget();
    auto* items = new QVBoxLayout(content);
    items->setContentsMargins(24, 0, 24, 24);
    items->setSpacing(16);
    if (state.preparingUninstall) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        row->addWidget(new Spinner(12, content));
        row->addWidget(label(QStringLiteral("Checking installation…"), DS::ink, DesignFonts::system(13), content), 1);
        items->addLayout(row);
    } else if (state.uninstallError) {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        row->addWidget(settingsui::symbol(QStringLiteral("exclamationmark.triangle"), DS::bad, 13, 14, content), 0,
                       Qt::AlignTop);
        row->addWidget(label(uninstallText(*state.uninstallError), DS::bad, DesignFonts::system(13), content, true), 1);
        items->addLayout(row);
    } else if (const auto& plan = state.uninstallPlan) {
        items->addWidget(label(QStringLiteral("The launcher, all games and local saves in this Halvorn environment will "
                                              "move to the Trash."),
                               DS::ink, DesignFonts::system(13), content, true));
        if (plan->detectedGameCount.value_or(0) >= 1) {
            auto* row = new QHBoxLayout();
            row->setSpacing(8);
            row->addWidget(settingsui::symbol(QStringLiteral("gamecontroller"), DS::ink, 13, 16, content));
            row->addWidget(label(QString::number(*plan->detectedGameCount) + QStringLiteral(" installed games detected"),
                                 DS::ink, DesignFonts::system(13, QFont::Medium), content),
                           1);
            items->addLayout(row);
        }
        if (!plan->preservedExternalLibraries.empty()) {
            auto* libraries = new QWidget();
            auto* list = new QVBoxLayout(libraries);
            list->setContentsMargins(0, 0, 0, 0);
            list->setSpacing(10);
            list->addWidget(label(QStringLiteral("External libraries stay on disk"), DS::ink,
                                  DesignFonts::system(13, QFont::Medium), libraries));
            for (const auto& folder : plan->preservedExternalLibraries) {
                auto* path = label(uninstallText(folder.string()), DS::inkSecondary, DesignFonts::system(12), libraries, true);
                path->setTextInteractionFlags(Qt::TextSelectableByMouse);
                list->addWidget(path);
            }
            items->addWidget(new SettingsGroup(16, libraries, content));
        }
        items->addWidget(label(QStringLiteral("You can recover the files from the Trash until you empty it."),
                               DS::inkSecondary, DesignFonts::system(12), content, true));
    }
    // The area has a fixed height that may exceed its rows; the stretch takes up the rest and
    // keeps them at the top.
    items->addStretch(1);
    content->setAutoFillBackground(false);
    // takeWidget() hands ownership of the previous content to the caller, so it is deleted here.
    // On the first call it returns null, and deleting null does nothing.
    delete review_->takeWidget();
    review_->setWidget(content);
    review_->setFixedHeight(reviewHeight(state));

    cancel_->setEnabled(!state.uninstalling);
    running_->setVisible(state.uninstalling);
    confirm_->setVisible(!state.uninstalling);
    // Confirming needs a finished check, a plan and no error; a plan left beside an error is not
    // enough.
    confirm_->setEnabled(!state.preparingUninstall && state.uninstallPlan && !state.uninstallError);
}

void LauncherUninstallSheet::reject() {
    // Escape, Cancel and any other dismissal end the review, never while the move runs.
    if (model_.uninstallState().uninstalling) return;
    // Must come before the sheet closes, so that the model does not keep a selection whose sheet
    // is gone.
    model_.cancelUninstall();
    // If the cancel makes the model signal changed at once, the handler in the constructor has
    // already closed the sheet through done(); the check avoids finishing the dialog a second
    // time.
    if (isVisible()) QDialog::reject();
}

// Covers the window's own close request. While the uninstall runs the event is ignored; otherwise
// QDialog::closeEvent calls reject() on a visible dialog, so the model's review is cancelled on
// this path too.
void LauncherUninstallSheet::closeEvent(QCloseEvent* event) {
    if (model_.uninstallState().uninstalling) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace kw::app
