/*
 * Checks a launcher environment's health, repairs its graphics components and exports the
 * resulting report, together with the file panels the last two ask with. A check runs on the
 * worker and lands in the sheets struct, where a set report keeps the health sheet open. A repair
 * goes through the model's one-at-a-time runner and ends with a check of its own, so the sheet
 * comes back with fresh findings. An export bypasses that runner and tells its outcome through the
 * operation struct's notice or error.
 */
#include "LauncherManagement/LauncherModel.hpp"

#include "Foundation/AtomicFile.hpp"

#include "DesignSystem/FileChooser.hpp"

#include <QApplication>
#include <QStringList>

#include <exception>

namespace kw::app {
namespace {

// Needs a non-null failure, since rethrowing a null pointer is undefined. The fixed text covers
// exceptions that do not derive from std::exception and so carry no message.
std::string healthFailureText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "The report could not be saved.";
    }
}

// The panel as the application's file chooser shows it. Qt's dialog has no place for the
// panel's message; the chooser keeps it as the dialog's tooltip.
FileRequest launcherPanelRequest(const LauncherFilePanel& panel) {
    FileRequest request;
    request.kind = panel.kind == LauncherFilePanel::Kind::save ? FileRequest::Kind::save : FileRequest::Kind::open;
    request.title = QString::fromStdString(panel.title);
    request.message = QString::fromStdString(panel.message);
    request.proposedName = QString::fromStdString(panel.fileName);
    // All types share one filter, and the first also becomes the default suffix: {"json"} gives a
    // single filter and the suffix "json". With no types both fields keep their defaults.
    if (!panel.contentTypes.empty()) {
        QStringList patterns;
        for (const std::string& type : panel.contentTypes) patterns += anyCasePatterns(QString::fromStdString(type));
        request.filters = {patterns.join(QLatin1Char(' '))};
        request.defaultSuffix = QString::fromStdString(panel.contentTypes.front());
    }
    return request;
}

}  // namespace

void LauncherModel::showPanel(const LauncherFilePanel& panel,
                              std::function<void(std::optional<std::filesystem::path>)> answer) {
    // A chooser that is set replaces the dialog entirely and gets the panel as it is, not the
    // translated request.
    if (chooseFile) return chooseFile(panel, std::move(answer));
    qtFileChooser()(launcherPanelRequest(panel), QApplication::activeWindow(), std::move(answer));
}

void LauncherModel::inspect(const LauncherEntry& entry) {
    if (sheets_.healthChecking) return;
    // The report on screen stays until the new one arrives.
    editSheets([](LauncherSheets& sheets) { sheets.healthChecking = true; });
    // The services pointer and the id are copied into the task, because the caller's entry may be
    // gone by the time the worker reads it.
    async({gui_, worker_}, this, [services = services_, id = entry.id] { return services->inspect(id); },
          [this](Outcome<LauncherHealthReport> outcome) {
              editSheets([&outcome](LauncherSheets& sheets) {
                  // The check reports its problems inside the report; a throw leaves the old one.
                  if (outcome) sheets.healthReport = std::move(outcome.value());
                  // Cleared after a failure as well; left set, it would make each later request
                  // return at the top.
                  sheets.healthChecking = false;
              });
          });
}

void LauncherModel::repairGraphics(const LauncherEntry& entry, bool chooseArchive) {
    QPointer<LauncherModel> self(this);
    // Holds the id by value and the model weakly, because with a panel this runs only after
    // repairGraphics has returned.
    auto repair = [self, id = entry.id](std::optional<std::filesystem::path> archive) {
        if (!self) return;
        // The health sheet closes; the status strip shows the repair from here on.
        self->editSheets([](LauncherSheets& sheets) { sheets.healthReport.reset(); });
        // Built here but called on the worker: it carries the report back to the GUI thread, where
        // the sheets may be edited.
        auto publish = guiCallback(self->gui_, self.data(), [self](const LauncherHealthReport& report) {
            self->editSheets([&report](LauncherSheets& sheets) { sheets.healthReport = report; });
        });
        self->perform(std::nullopt, false, {}, {},
                      [id, archive, publish](LauncherServices& services, const Progress& onProgress) {
                          std::exception_ptr failure;
                          try {
                              services.repairGraphics(id, archive, onProgress);
                          } catch (...) {
                              failure = std::current_exception();
                          }
                          // A failed repair still shows what the environment looks like now.
                          publish(services.inspect(id));
                          // Rethrown only after the report is published, so the runner still ends
                          // this run as failed.
                          if (failure) std::rethrow_exception(failure);
                          return std::optional<RunningProcess>();
                      });
    };
    if (!chooseArchive) return repair(std::nullopt);
    LauncherFilePanel panel;
    panel.kind = LauncherFilePanel::Kind::open;
    panel.title = "Choose the verified DXMT archive for Wine 11 CP28";
    panel.message = "Only the exact build with the verified checksum can be imported.";
    showPanel(panel, guarded(this, [repair](std::optional<std::filesystem::path> archive) {
                   // A cancelled panel ends here. Passing none on would start the repair that runs
                   // without a picked archive.
                   if (archive) repair(std::move(archive));
               }));
}

void LauncherModel::exportReport(const LauncherHealthReport& report) {
    LauncherFilePanel panel;
    panel.kind = LauncherFilePanel::Kind::save;
    panel.title = "Save environment report";
    panel.fileName = report.defaultExportFileName();
    panel.contentTypes = {"json"};
    // The report is captured by value, as the answer comes later and a new check may have replaced
    // the one on screen.
    showPanel(panel, guarded(this, [this, report](std::optional<std::filesystem::path> destination) {
                   if (!destination) return;
                   // The write waits on the disk: a worker does it, the GUI thread only hears the end.
                   async({gui_, worker_}, this,
                         [report, destination = *destination] { writeFileAtomically(destination, report.json()); },
                         [this](Outcome<void> outcome) {
                             if (!outcome) return setError(healthFailureText(outcome.error()));
                             editOperation([](LauncherOperation& operation) {
                                 operation.notice = "Diagnostic report saved.";
                             });
                         });
               }));
}

}  // namespace kw::app
