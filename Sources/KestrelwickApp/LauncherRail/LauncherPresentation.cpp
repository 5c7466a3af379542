#include "LauncherRail/LauncherPresentation.hpp"

#include "LauncherManagement/AddLauncherSheet.hpp"
#include "LauncherManagement/LauncherConfirmation.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherRail/LauncherDetailSheet.hpp"
#include "Settings/AddManagedGameSheet.hpp"
#include "Settings/LauncherSheetModel.hpp"
#include "Settings/LauncherUninstallSheet.hpp"

namespace kw::app {

namespace {

// The add-game sheet's file panel: the model's own chooser when one is set (tests and the end to
// end answer there, as they do for the model's other panels), else the window-modal Qt dialog.
FileChooser addGameFileChooser(LauncherModel& model) {
    return [&model](const FileRequest& request, QWidget* parent, FileAnswer answer) {
        if (!model.chooseFile) return qtFileChooser()(request, parent, std::move(answer));
        LauncherFilePanel panel;
        panel.kind = request.kind == FileRequest::Kind::save ? LauncherFilePanel::Kind::save : LauncherFilePanel::Kind::open;
        panel.title = request.title.toStdString();
        panel.message = request.message.toStdString();
        panel.fileName = request.proposedName.toStdString();
        model.chooseFile(panel, std::move(answer));
    };
}

}  // namespace

LauncherPresentation::LauncherPresentation(LauncherModel& model, QWidget* host)
    : QObject(host),
      model_(model),
      host_(host),
      sheetModel_(new CoreLauncherSheetModel(model, model.services(), this)),
      restart_(
          [this](QWidget* parent) -> QDialog* {
              const auto& restart = model_.sheets().gameRestart;
              if (!restart) return nullptr;
              const LauncherGameRestart presented = *restart;
              auto* alert = new LauncherConfirmation(
                  QStringLiteral("Restart launcher to play?"),
                  QString::fromStdString(presented.entry.name) + QStringLiteral(" needs to restart once to prepare ") +
                      QString::fromStdString(presented.game.name) +
                      QStringLiteral(". Games and downloads in this launcher will stop. Your installed games and sign-in are kept."),
                  QStringLiteral("Restart & Play"), true, parent);
              QObject::connect(alert, &QMessageBox::buttonClicked, alert, [this, alert, presented](QAbstractButton* button) {
                  if (button == alert->actionButton()) model_.confirmGameRestart(presented);
              });
              return alert;
          },
          [this] {
              if (model_.sheets().gameRestart) model_.editSheets([](LauncherSheets& sheets) { sheets.gameRestart.reset(); });
          }),
      add_([this](QWidget* parent) -> QDialog* { return new AddLauncherSheet(model_, parent); },
           [this] {
               model_.editSheets([](LauncherSheets& sheets) {
                   sheets.showAdd = false;
                   // A launcher made in the sheet opens in "Manage launcher" once the sheet has gone.
                   if (sheets.createdFromSheet) {
                       sheets.createdFromSheet = false;
                       sheets.showDetail = true;
                   }
               });
           }),
      manage_([this](QWidget* parent) -> QDialog* { return new LauncherDetailSheet(model_, parent); },
              [this] {
                  model_.editSheets([](LauncherSheets& sheets) { sheets.showDetail = false; });
                  // An uninstall asked for inside the sheet starts once the sheet has gone.
                  if (model_.pendingUninstall) {
                      const LauncherUninstallSelection parked = *model_.pendingUninstall;
                      model_.pendingUninstall.reset();
                      model_.prepareUninstall(parked);
                  }
              }),
      addGame_(
          [this](QWidget* parent) -> QDialog* {
              const auto& entry = model_.sheets().addingGameTo;
              return entry ? new AddManagedGameSheet(*sheetModel_, *entry, model_.executors(), addGameFileChooser(model_), parent)
                           : nullptr;
          },
          [this] {
              if (model_.sheets().addingGameTo) model_.editSheets([](LauncherSheets& sheets) { sheets.addingGameTo.reset(); });
          }),
      uninstall_(
          [this](QWidget* parent) -> QDialog* {
              const auto& selection = model_.uninstallState().uninstallSelection;
              return selection ? new LauncherUninstallSheet(*sheetModel_, *selection, parent) : nullptr;
          },
          // Closing ends the session; a removal under way refuses that and goes on.
          [this] { model_.cancelUninstall(); }),
      // The main view presents the Steam client's settings sheet (the settings screens' own);
      // this slot only keeps the flag's place among the prompts.
      steamSettings_([](QWidget*) -> QDialog* { return nullptr; },
                     [this] {
                         if (model_.sheets().showMainSteamSettings) {
                             model_.editSheets([](LauncherSheets& sheets) { sheets.showMainSteamSettings = false; });
                         }
                     }) {
    connect(&model_, &LauncherModel::sheetsChanged, this, [this] { sync(); });
    connect(&model_, &LauncherModel::uninstallChanged, this, [this] { sync(); });
    sync();
}

void LauncherPresentation::sync() {
    // A dismissal writes back and the model's signal comes back here: run again afterwards
    // rather than inside the pass that is still walking the slots.
    if (syncing_) {
        again_ = true;
        return;
    }
    syncing_ = true;
    do {
        again_ = false;
        QWidget* host = host_->window();
        const LauncherSheets& sheets = model_.sheets();
        const auto flag = [](bool on, const char* key) { return on ? std::optional<std::string>(key) : std::nullopt; };
        restart_.sync(host, sheets.gameRestart ? std::optional<std::string>(sheets.gameRestart->identity()) : std::nullopt);
        add_.sync(host, flag(sheets.showAdd, "add"));
        manage_.sync(host, flag(sheets.showDetail, "manage"));
        addGame_.sync(host, sheets.addingGameTo ? std::optional<std::string>(sheets.addingGameTo->id) : std::nullopt);
        const auto& selection = model_.uninstallState().uninstallSelection;
        uninstall_.sync(host, selection ? std::optional<std::string>(selection->id) : std::nullopt);
        steamSettings_.sync(host, flag(sheets.showMainSteamSettings, "steam"));
    } while (again_);
    syncing_ = false;
}

}  // namespace kw::app
