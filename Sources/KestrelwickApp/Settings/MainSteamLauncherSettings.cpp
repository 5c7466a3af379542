/*
 * Lets the user pick the graphics stack for the main Steam client and saves it through the
 * launcher model. load() runs the loader in the background and stores the choice, the support
 * snapshot or an error; the editor's callbacks change the selection or ask for another load. These
 * paths, like the model's and the app state's signals, end in refresh(), which passes the fields
 * to the editor and sets the error line and buttons by canSave(). The saving_ flag marks a save
 * begun here, and only that flag blocks closing.
 */
#include "Settings/MainSteamLauncherSettings.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Foundation/KWPaths.hpp"
#include "Settings/LauncherClientGraphicsEditor.hpp"
#include "Settings/LauncherSheetModel.hpp"
#include "Settings/LauncherSheetViews.hpp"
#include "Settings/SettingsWidgets.hpp"
#include "State/AppState.hpp"
#include "State/ErrorText.hpp"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScrollArea>

namespace kw::app {

using settingsui::label;
using settingsui::setLabelText;

MainSteamLauncherSettings::Loader MainSteamLauncherSettings::coreLoader() {
    // The returned function captures nothing and looks up the support folder when it runs, so that
    // lookup happens on the worker as well.
    return [] {
        const auto root = KWPaths::appSupport();
        // The saved choice first: when it cannot be trusted the snapshot is not worth making.
        auto saved = LauncherGraphicsSettings::mainSteamOverride(root);
        return std::pair{saved, LauncherGraphicsSettings::mainSteamSnapshot(root)};
    };
}

MainSteamLauncherSettings::MainSteamLauncherSettings(LauncherSheetModel& model, AppState& state, Executors executors,
                                                     Loader load, QWidget* parent)
    : QDialog(parent), model_(model), state_(state), executors_(executors), load_(std::move(load)) {
    setWindowModality(Qt::WindowModal);
    setPlainWindowTitle(*this, QStringLiteral("Launcher settings"));
    setFixedSize(width, height);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    column->addWidget(sheetHeader(LauncherKind::steam, 36, QStringLiteral("Launcher settings"), QStringLiteral("Steam"), this));

    auto* scroll = new QScrollArea(this);
    useDesignScrollBars(*scroll);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* body = new QWidget(scroll);
    auto* items = new QVBoxLayout(body);
    items->setContentsMargins(24, 0, 24, 24);
    items->setSpacing(16);
    editor_ = new LauncherClientGraphicsEditor(
        selection_, GraphicsStack::wineD3D, support_, loading_,
        [this] {
            ++revision_;
            // A reload asked for by the editor. The explicit this is needed because the
            // constructor's parameter load, already moved from, hides the method of that name.
            this->load();
        },
        [this](std::optional<GraphicsStack> chosen) {
            // Keeps the pick in the sheet only; nothing reaches the model before Save.
            selection_ = chosen;
            refresh();
        },
        body);
    items->addWidget(editor_);
    items->addWidget(label(QStringLiteral("Stop Steam and its games before saving. Game profiles and your Steam account "
                                          "stay unchanged."),
                           DS::inkSecondary, DesignFonts::system(12), body, true));
    error_ = label(QString(), DS::bad, DesignFonts::system(12), body, true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    items->addWidget(error_);
    items->addStretch(1);
    scroll->setWidget(body);
    // Has to follow setWidget(), which turns the background fill of its widget on.
    body->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    auto* cancel = new SecondaryButton(QStringLiteral("Cancel"), ButtonSize::regular, this);
    auto* save = new PrimaryButton(QStringLiteral("Save"), ButtonSize::regular, this);
    cancel_ = cancel;
    save_ = save;
    settingsui::sheetFooter(*column, this, {cancel}, {save});
    connect(cancel, &QAbstractButton::clicked, this, [this] { reject(); });
    connect(save, &QAbstractButton::clicked, this, [this] {
        // Asks again at the click, since the button's enabled state dates from the last refresh.
        if (!canSave()) return;
        model_.saveMainSteamGraphics(selection_);
        // The model refuses silently while busy; the save is this sheet's only when it took it.
        saving_ = model_.operation().busy;
        sawBusy_ = saving_;
        refresh();
    });

    connect(&model_, &LauncherSheetModel::changed, this, [this] {
        // The model has finished, with or without success, so closing is allowed again. After a
        // failed save the sheet stays open and refresh() shows the operation's error.
        if (saving_ && !model_.operation().busy) saving_ = false;
        // The flag is the model's word that the sheet is over. done() is used instead of reject(),
        // which would edit the sheets again.
        if (!model_.sheets().showMainSteamSettings) {
            saving_ = false;
            done(QDialog::Accepted);
            return;
        }
        refresh();
    });
    // Whether Steam runs or the bottle is busy affects canSave(), so Save has to follow these
    // changes while the sheet is open.
    connect(&state_, &AppState::steamChanged, this, [this] { refresh(); });
    // Comes after all widgets exist, because load() calls refresh() at once and that uses the
    // editor, the error line and both buttons.
    this->load();
    refresh();
}

void MainSteamLauncherSettings::load() {
    loading_ = true;
    refresh();
    async(executors_, this, loads_.start(), load_,
          [this](Outcome<std::pair<std::optional<GraphicsStack>, Snapshot>> outcome) {
              if (outcome) {
                  // Only the first successful load sets the selection. If the user then picks
                  // another stack and a reload follows, the pick survives and just the snapshot is
                  // replaced.
                  if (!loadedPreference_) {
                      selection_ = outcome.value().first;
                      loadedPreference_ = true;
                  }
                  support_ = outcome.value().second;
                  loadError_.reset();
              } else {
                  // An earlier snapshot and selection are kept, but canSave() refuses while the
                  // error stands. The next successful load clears it.
                  loadError_ = kw::app::errorText(outcome.error());
              }
              loading_ = false;
              refresh();
          });
}

QString MainSteamLauncherSettings::errorText() const { return error_->isVisibleTo(this) ? error_->text() : QString(); }

bool MainSteamLauncherSettings::canSave() const {
    if (loading_ || loadError_ || model_.operation().busy) return false;
    if (state_.steam().isSteamRunning || state_.steam().bottleBusy) return false;
    // No selection means Automatic, which needs no support check. A chosen stack needs a snapshot
    // that allows it, so wineD3D without any snapshot cannot be saved.
    if (selection_ && !(support_ && support_->canSelect(*selection_))) return false;
    return true;
}

void MainSteamLauncherSettings::refresh() {
    editor_->setInputs(selection_, support_, loading_);
    // A load error hides the model's operation error, as it is the one that keeps Save off.
    std::optional<std::string> shown = loadError_ ? loadError_ : model_.operation().error;
    setLabelText(*error_, QString::fromStdString(shown.value_or(std::string())));
    error_->setVisible(shown.has_value());
    save_->setEnabled(canSave());
    cancel_->setEnabled(!saving_);
}

void MainSteamLauncherSettings::reject() {
    // Escape and Cancel close the sheet unless its own save runs.
    if (saving_) return;
    // Clears the model's flag first. If that signals changed at once, the handler has already
    // closed the sheet, and the visibility check below skips a second close.
    model_.editSheets([](LauncherSheets& sheets) { sheets.showMainSteamSettings = false; });
    if (isVisible()) QDialog::reject();
}

void MainSteamLauncherSettings::keyPressEvent(QKeyEvent* event) {
    // Return saves when Save is enabled.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (save_->isEnabled()) save_->click();
        // The key is used up even when Save is disabled; passed on, QDialog could press its
        // default button.
        return;
    }
    QDialog::keyPressEvent(event);
}

// Refuses the window's close request during this sheet's own save. Otherwise QDialog::closeEvent
// leads a visible sheet through reject(), which clears the model's flag.
void MainSteamLauncherSettings::closeEvent(QCloseEvent* event) {
    if (saving_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace kw::app
