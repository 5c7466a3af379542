#include "DesignSystem/FileChooser.hpp"

#include <QFileDialog>

namespace kw::app {

FileChooser qtFileChooser() {
    return [](const FileRequest& request, QWidget* parent, FileAnswer answer) {
        // Window-modal: the window waits, the event loop runs. The dialog is the parent's child, so
        // it goes with it; an answer it never gave is simply not given.
        auto* dialog = new QFileDialog(parent, request.title);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        if (!request.directory.empty()) dialog->setDirectory(QString::fromStdString(request.directory.string()));
        if (!request.filters.isEmpty()) dialog->setNameFilters(request.filters);
        if (request.kind == FileRequest::Kind::save) {
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            dialog->setFileMode(QFileDialog::AnyFile);
            dialog->selectFile(request.proposedName);
        } else {
            dialog->setAcceptMode(QFileDialog::AcceptOpen);
            dialog->setFileMode(QFileDialog::ExistingFile);
        }
        if (!request.prompt.isEmpty()) dialog->setLabelText(QFileDialog::Accept, request.prompt);
        if (!request.message.isEmpty()) dialog->setToolTip(request.message);
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
            std::optional<std::filesystem::path> chosen;
            if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                chosen = std::filesystem::path(dialog->selectedFiles().front().toStdString());
            answer(std::move(chosen));
        });
        dialog->open();
    };
}

FileRequest windowsExecutableRequest(const QString& title, const std::filesystem::path& directory) {
    QStringList patterns;
    for (int mask = 0; mask < 8; ++mask) {
        QString pattern = QStringLiteral("*.");
        pattern += (mask & 4) ? QLatin1Char('E') : QLatin1Char('e');
        pattern += (mask & 2) ? QLatin1Char('X') : QLatin1Char('x');
        pattern += (mask & 1) ? QLatin1Char('E') : QLatin1Char('e');
        patterns.push_back(pattern);
    }
    FileRequest request;
    request.title = title;
    request.directory = directory;
    request.filters = {QStringLiteral("Windows executables (%1)").arg(patterns.join(QLatin1Char(' ')))};
    return request;
}

}  // namespace kw::app
