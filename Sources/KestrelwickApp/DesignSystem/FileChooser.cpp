#include "DesignSystem/FileChooser.hpp"

#include <QDir>
#include <QFile>
#include <QFileDialog>

#include <algorithm>

namespace kw::app {

FileChooser qtFileChooser() {
    return [](const FileRequest& request, QWidget* parent, FileAnswer answer) {
        // Window-modal: the window waits, the event loop runs. The dialog is the parent's child, so
        // it goes with it; an answer it never gave is simply not given.
        auto* dialog = new QFileDialog(parent, request.title);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->setWindowModality(Qt::WindowModal);
        // Qt's own dialog everywhere: it shows the accept button's label the request gives, and
        // every panel of the application looks and behaves the same.
        dialog->setOption(QFileDialog::DontUseNativeDialog, true);
        // Paths are the file system's bytes, not text: they cross to and from Qt through its
        // file-name encoding.
        // A request that names no folder starts in the home folder, as the desktop's own panels do,
        // never in the folder the program happened to be started from.
        dialog->setDirectory(request.directory.empty()
                                 ? QDir::homePath()
                                 : QFile::decodeName(QByteArray::fromStdString(request.directory.string())));
        if (!request.filters.isEmpty()) dialog->setNameFilters(request.filters);
        if (request.kind == FileRequest::Kind::save) {
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            dialog->setFileMode(QFileDialog::AnyFile);
            dialog->selectFile(request.proposedName);
        } else {
            dialog->setAcceptMode(QFileDialog::AcceptOpen);
            dialog->setFileMode(QFileDialog::ExistingFile);
        }
        if (!request.defaultSuffix.isEmpty()) dialog->setDefaultSuffix(request.defaultSuffix);
        if (!request.prompt.isEmpty()) dialog->setLabelText(QFileDialog::Accept, request.prompt);
        if (!request.message.isEmpty()) dialog->setToolTip(request.message);
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer = std::move(answer)](int result) {
            const QStringList files = dialog->selectedFiles();
            std::optional<std::filesystem::path> chosen;
            if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty())
                chosen = std::filesystem::path(QFile::encodeName(files.front()).toStdString());
            answer(std::move(chosen));
        });
        dialog->open();
    };
}

QStringList anyCasePatterns(const QString& extension) {
    QStringList patterns;
    const qsizetype letters = std::min<qsizetype>(extension.size(), 8);  // 256 spellings at the most
    for (int mask = 0; mask < (1 << letters); ++mask) {
        QString pattern = QStringLiteral("*.");
        for (qsizetype i = 0; i < extension.size(); ++i)
            pattern += i < letters && (mask & (1 << i)) ? extension[i].toUpper() : extension[i].toLower();
        if (!patterns.contains(pattern)) patterns.push_back(pattern);
    }
    return patterns;
}

FileRequest windowsExecutableRequest(const QString& title, const std::filesystem::path& directory) {
    FileRequest request;
    request.title = title;
    request.directory = directory;
    request.filters = {
        QStringLiteral("Windows executables (%1)").arg(anyCasePatterns(QStringLiteral("exe")).join(QLatin1Char(' ')))};
    return request;
}

FileRequest windowsInstallerRequest(const QString& title) {
    FileRequest request;
    request.title = title;
    request.filters = {QStringLiteral("Windows installers (%1)")
                           .arg((anyCasePatterns(QStringLiteral("exe")) + anyCasePatterns(QStringLiteral("msi")))
                                    .join(QLatin1Char(' ')))};
    return request;
}

}  // namespace kw::app
