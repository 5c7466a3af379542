/*
 * Shows the library's selected launcher in a scrolling column and opens further sheets over itself
 * as the model's sheet state asks. Control runs in a circle through the model: closing or pressing
 * "Done" edits that state, the model's changed signal calls refresh(), and refresh() brings the
 * status strip, the detail view and the sheet slots into line with it. Each slot is given one
 * function that builds its sheet from the model and one that clears the state that asked for it.
 */
#include "LauncherRail/LauncherDetailSheet.hpp"

#include "DesignSystem/Divider.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "LauncherManagement/ExecutableSheet.hpp"
#include "LauncherManagement/LauncherDetailView.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherManagement/LauncherSettingsSheet.hpp"
#include "LauncherBrandAssets/LauncherLogo.hpp"
#include "LauncherRail/LauncherOperationStatus.hpp"
#include "LauncherRail/LauncherGraphicsEditorHost.hpp"
#include "Settings/LauncherHealthSheet.hpp"
#include "Settings/LauncherSheetModel.hpp"

#include <QBoxLayout>
#include <QFrame>
#include <QPainter>
#include <QScrollArea>

namespace kw::app {

namespace {

QWidget* manageSheetBadge(LauncherKind kind, int size, QWidget* parent) { return new LauncherLogo(kind, size, parent); }

}  // namespace

// With owner "a" the strip shows for selection "a", but not for "b" or for no selection. A status
// without an owner shows whatever is selected, even nothing.
bool manageSheetShowsStatus(const std::optional<std::string>& statusOwnerID, const std::optional<std::string>& selectedID) {
    return !statusOwnerID || statusOwnerID == selectedID;
}

LauncherDetailSheet::LauncherDetailSheet(LauncherModel& model, QWidget* parent)
    : QDialog(parent),
      model_(model),
      sheetModel_(new CoreLauncherSheetModel(model, model.services(), this)),
      executable_(
          [this](QWidget* host) -> QDialog* {
              // The entry is read when the sheet is built, not when the slot is set up, so the
              // sheet starts from the model's current value. The entry may be absent by then, in
              // which case the factory returns null.
              const auto& editing = model_.sheets().editingEntry;
              return editing ? new ExecutableSheet(model_, *editing, host) : nullptr;
          },
          [this] { model_.editSheets([](LauncherSheets& sheets) { sheets.showExecutable = false; }); }),
      settings_(
          [this](QWidget* host) -> QDialog* {
              const auto& editing = model_.sheets().editingEntry;
              if (!editing) return nullptr;
              LauncherSettingsParts parts;
              parts.badge = manageSheetBadge;
              parts.graphicsEditor = [](QWidget* parent) { return new LauncherGraphicsEditorHost(parent); };
              return new LauncherSettingsSheet(model_, *editing, parts, host);
          },
          [this] { model_.editSheets([](LauncherSheets& sheets) { sheets.showSettings = false; }); }),
      health_(
          [this](QWidget* host) -> QDialog* {
              const auto& report = model_.sheets().healthReport;
              // The health sheet works through the adapter made above rather than on the model
              // directly. The adapter is parented to this dialog, so it is not tied to the life of
              // one health sheet.
              return report ? new LauncherHealthSheet(*sheetModel_, *report, host) : nullptr;
          },
          [this] { model_.editSheets([](LauncherSheets& sheets) { sheets.healthReport.reset(); }); }) {
    setWindowModality(Qt::WindowModal);
    setFixedSize(540, 430);
    setPlainWindowTitle(*this, QStringLiteral("Manage launcher"));
    setAccessibleName(QStringLiteral("Manage launcher"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    auto* header = new QVBoxLayout();
    header->setContentsMargins(24, 24, 24, 24);
    header->addWidget(new DialogHeader(QStringLiteral("Manage launcher"), {}, {}, this));
    outer->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    // The pane is no stop of its own: Tab goes to the controls in it, and it scrolls to them.
    scroll->setFocusPolicy(Qt::NoFocus);
    useDesignScrollBars(*scroll);
    auto* content = new QWidget(scroll);
    column_ = new QVBoxLayout(content);
    column_->setContentsMargins(24, 0, 24, 24);
    column_->setSpacing(20);
    // refresh() inserts the strip and the detail view in front of this stretch. It stays behind
    // them and holds short content at the top of the pane.
    column_->addStretch(1);
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);

    auto* divider = new Divider(this);
    outer->addWidget(divider);
    auto* bar = new QHBoxLayout();
    bar->setContentsMargins(20, 20, 20, 20);
    bar->addStretch(1);
    // A click only clears showDetail in the model; this class does not close itself in the
    // handler.
    done_ = new SecondaryButton(QStringLiteral("Done"), ButtonSize::regular, this);
    bar->addWidget(done_);
    outer->addLayout(bar);
    // Escape presses "Done": the dialog's own rejection, which the presentation writes back.
    connect(done_, &QAbstractButton::clicked, this,
            [this] { model_.editSheets([](LauncherSheets& sheets) { sheets.showDetail = false; }); });

    // The signal reports later changes only, so the first refresh() is called by hand to fill the
    // column.
    connect(&model_, &LauncherModel::changed, this, [this] { refresh(); });
    refresh();
}

void LauncherDetailSheet::refresh() {
    const bool showsStatus = manageSheetShowsStatus(model_.operation().statusOwnerID, model_.library().selectedID);
    if (showsStatus && !status_) {
        status_ = new LauncherOperationStatus(model_, this);
        column_->insertWidget(0, status_);
    } else if (!showsStatus && status_) {
        // deleteLater() leaves the widget alive until control is back in the event loop, which
        // matters when the change began with a click inside that widget. Hiding it takes it off
        // the display at once, and clearing the pointer lets a later refresh() make a new one.
        status_->hide();
        status_->deleteLater();
        status_ = nullptr;
    }
    const auto selected = model_.library().selected();
    // The detail view is tied to one launcher id. A change to the same launcher goes into the
    // existing view through setEntry(), while another id gets a new view and no selection removes
    // it.
    if (selected && !detail_) {
        detail_ = new LauncherDetail(model_, *selected, manageSheetBadge, this);
        // The strip, when present, holds index 0, so the detail view goes to 1; without the strip
        // it takes 0.
        column_->insertWidget(status_ ? 1 : 0, detail_);
    } else if (selected && detail_ && detail_->entry().id != selected->id) {
        detail_->hide();
        detail_->deleteLater();
        detail_ = new LauncherDetail(model_, *selected, manageSheetBadge, this);
        column_->insertWidget(status_ ? 1 : 0, detail_);
    } else if (selected && detail_) {
        detail_->setEntry(*selected);
    } else if (!selected && detail_) {
        detail_->hide();
        detail_->deleteLater();
        detail_ = nullptr;
    }

    const LauncherSheets& sheets = model_.sheets();
    // The entry's id serves as the key for both editing sheets. A show flag that is set while
    // there is no editing entry yields no key, the same as a flag that is off.
    const auto editingKey = sheets.editingEntry ? std::optional<std::string>(sheets.editingEntry->id) : std::nullopt;
    executable_.sync(this, sheets.showExecutable && editingKey ? editingKey : std::nullopt);
    settings_.sync(this, sheets.showSettings && editingKey ? editingKey : std::nullopt);
    // The key joins the report's id with its check time, so a new check of the same launcher
    // counts as a different report: "a@5" becomes "a@9".
    health_.sync(this, sheets.healthReport ? std::optional<std::string>(sheets.healthReport->id + "@" +
                                                                         std::to_string(sheets.healthReport->checkedAt.time_since_epoch().count()))
                                           : std::nullopt);
}

void LauncherDetailSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), DS::canvas.resolved(this));
}

}  // namespace kw::app
