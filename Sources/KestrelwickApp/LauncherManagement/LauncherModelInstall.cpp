#include "LauncherManagement/LauncherModel.hpp"

#include "Foundation/CancellationError.hpp"

#include "DesignSystem/FileChooser.hpp"

#include <QApplication>

namespace kw::app {

void LauncherModel::install(const LauncherEntry& entry, bool chooseFile) {
    if (!chooseFile) {
        startInstallation(entry, std::nullopt);
        return;
    }
    std::function<void(std::optional<std::filesystem::path>)> answer =
        guarded(this, [this, entry](std::optional<std::filesystem::path> file) {
            // Cancelled, or confirmed without a file: nothing starts, the retry stays as it was.
            if (!file || file->empty()) return;
            startInstallation(entry, std::move(file));
        });
    const std::string title = "Choose a Windows installer for " + entry.name;
    if (chooseInstallerFile) {
        chooseInstallerFile(title, std::move(answer));
    } else {
        qtFileChooser()(windowsInstallerRequest(QString::fromStdString(title)), QApplication::activeWindow(),
                        std::move(answer));
    }
}

void LauncherModel::startInstallation(const LauncherEntry& entry, std::optional<std::filesystem::path> installer) {
    if (operation_.busy || !operation_.stoppingIDs.empty()) return;
    auto token = std::make_shared<LauncherInstallCancellation>();
    installationCancellation = Token{entry.id, token};
    retryInstallation = RetryInstallation{entry, installer};

    // The download reports from the workspace's thread; its values reach the model only on the GUI
    // thread, and only while this launcher's operation still runs.
    auto onDownload = guiCallback(gui_, this, [this, id = entry.id](const std::optional<LauncherDownloadProgress>& value) {
        if (!operation_.busy || operation_.operationID != id) return;
        operation_.downloadProgress = value;
        publishOperation();
    });
    // Posted before the body returns, so it lands before the runner's end; the notice it sets
    // outlives that end, which leaves `notice` alone.
    auto onSuccess = guiCallback(gui_, this, [this, entry](const LauncherInstallation& installed) {
        selectAfterInstallation = entry.id;
        retryInstallation.reset();
        const bool namesExecutable = installed.entry.executable && !installed.entry.executable->empty();
        operation_.notice =
            namesExecutable ? entry.name + " is installed. You can launch it now."
                            : std::string("Installer finished. If setup is still open, complete its steps, then "
                                          "choose the launcher\u2019s executable in Options.");
        publishOperation();
    });
    QPointer<LauncherModel> self(this);
    perform(
        entry.id, true, {},
        [self, token](std::exception_ptr) {
            // Only this installation's own token: a newer one is left to its own completion.
            if (self && self->installationCancellation && self->installationCancellation->token == token) {
                self->installationCancellation.reset();
            }
        },
        [id = entry.id, installer = std::move(installer), token, onDownload, onSuccess](
            LauncherServices& services, const Progress& onProgress) -> std::optional<RunningProcess> {
            if (token->isCancelled()) throw CancellationError();
            services.prepareInstalledRuntime(onProgress);
            if (token->isCancelled()) throw CancellationError();
            const LauncherInstallation installed =
                services.install(id, installer, LauncherInstallCancellation::query(token),
                                 [onDownload](const std::optional<LauncherDownloadProgress>& value) { onDownload(value); },
                                 onProgress);
            onSuccess(installed);
            return std::nullopt;
        });
}

}  // namespace kw::app
