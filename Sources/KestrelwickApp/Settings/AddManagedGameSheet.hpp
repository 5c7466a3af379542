#pragma once

// "Add installed game": the user names a game already installed in one launcher environment and
// chooses its Windows program there; the launcher record keeps the program's path relative to
// the environment's drive_c. A chosen file outside that drive_c (links resolved, so a sibling
// folder named like it or a link leading out does not pass) is refused with the reason. The
// resolution and the workspace's check run on the worker. The sheet closes when the model clears
// addingGameTo. GUI thread.

#include "Concurrency/Async.hpp"
#include "Launchers/LauncherEntry.hpp"
#include "Settings/SettingsPorts.hpp"

#include <QDialog>

#include <optional>
#include <string>

class QAbstractButton;
class QLineEdit;

namespace kw::app {

class LauncherSheetModel;
class TokenLabel;

class AddManagedGameSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int sheetWidth = 500;
    static constexpr int sheetHeight = 390;

    AddManagedGameSheet(LauncherSheetModel& model, LauncherEntry entry, Executors executors, FileChooser chooseFile,
                        QWidget* parent = nullptr);

    // Opens the chooser and checks the choice.
    void chooseFile();

    QLineEdit* nameField() const { return name_; }
    QAbstractButton* addButton() const { return add_; }
    const std::optional<std::string>& executable() const { return executable_; }
    const std::optional<std::string>& fileError() const { return fileError_; }
    // The error line as shown, or empty.
    QString errorText() const;

    // The chosen file's path relative to `driveC` with links resolved in both, or none when it
    // lies outside (the root ends in "/", so a sibling folder does not pass). Blocking.
    static std::optional<std::string> containedPath(const std::filesystem::path& driveC, const std::filesystem::path& chosen);

    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Checks a file the chooser answered with, on the worker, and takes it when it is a game of
    // this environment.
    void checkChosenFile(const std::filesystem::path& driveC, const std::filesystem::path& file);
    void refresh();

    LauncherSheetModel& model_;
    LauncherEntry entry_;
    Executors executors_;
    FileChooser chooseFile_;
    RequestKind checks_;
    std::optional<std::string> executable_;
    std::optional<std::string> fileError_;

    QLineEdit* name_;
    TokenLabel* path_;
    TokenLabel* error_;
    QAbstractButton* add_;
};

}  // namespace kw::app
