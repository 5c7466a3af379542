#pragma once

// The open and save panels every screen asks through: a request saying what the panel offers, and
// an answer called when it closes. The application's chooser opens a window-modal Qt file dialog
// and returns at once, so the GUI thread never runs an event loop of its own while the person
// looks for a file; tests hand in a chooser that keeps the answer and calls it when they like.

#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>

class QWidget;

namespace kw::app {

// One file or save panel: what it says and offers. Filters are Qt name filters ("Disk images
// (*.iso *.dmg)"); `prompt` is the accept button's label; `proposedName` is the file name a save
// panel starts with; `defaultSuffix` (without the dot) is added to a name typed without one. A
// panel without a `directory` starts in the home folder.
struct FileRequest {
    enum class Kind { open, save };
    Kind kind = Kind::open;
    QString title;
    QString message;
    QString prompt;
    std::filesystem::path directory;
    QStringList filters;
    QString proposedName;
    QString defaultSuffix;
};

// Asks for a file and hands `answer` the chosen one, or none when cancelled, later or at once.
// Runs on the GUI thread; the application's opens a window-modal Qt file dialog over `parent` and
// answers when it closes (the event loop goes on meanwhile, never nested). The answer may come
// after the asker is gone: an asker guards its answer by its own lifetime.
using FileAnswer = std::function<void(std::optional<std::filesystem::path>)>;
using FileChooser = std::function<void(const FileRequest& request, QWidget* parent, FileAnswer answer)>;
FileChooser qtFileChooser();

// "*.extension" in every letter case: Qt's name filters match letter case on this platform, and a
// file named SETUP.EXE is as good as setup.exe.
QStringList anyCasePatterns(const QString& extension);

// The open panel for one Windows program, "*.exe" in any letter case (Qt's name filters match
// letter case on this platform), starting in `directory` (empty: the dialog's own choice).
FileRequest windowsExecutableRequest(const QString& title, const std::filesystem::path& directory);
// The open panel for a Windows installer: .exe or .msi in any letter case.
FileRequest windowsInstallerRequest(const QString& title);

}  // namespace kw::app
