/*
 * Shows the sheet that adds an already installed game to a launcher entry, from a typed name and a
 * chosen executable. A chosen file passes from chooseFile() to checkChosenFile(), where a worker
 * accepts it as a path relative to the entry's drive or refuses it. The outcome lands in
 * executable_ or fileError_, and refresh() derives the labels and the add button from these, the
 * name and the model's operation. Closing runs through the model: once its addingGameTo no longer
 * names this entry, the changed handler ends the dialog.
 */
#include "Settings/AddManagedGameSheet.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/TextField.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Settings/LauncherSheetModel.hpp"
#include "Settings/LauncherSheetViews.hpp"
#include "Settings/SettingsWidgets.hpp"
#include "State/ErrorText.hpp"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QPointer>
#include <QScrollArea>

namespace kw::app {

using settingsui::label;
using settingsui::setLabelText;

namespace {

QString addGameText(const std::string& text) { return QString::fromStdString(text); }

// What the worker answers about a chosen file: the accepted relative path or the refusal.
struct ChosenProgram {
    // The worker fills exactly one of the two.
    std::optional<std::string> relative;
    std::optional<std::string> refusal;
};

}  // namespace

// Gives the chosen file's path below driveC, or nothing when it lies outside or a path cannot be
// resolved. Both sides are resolved first, so a link inside the drive that leads out of it is
// refused. With the root "/b/drive_c", "/b/drive_c/Games/a.exe" gives "Games/a.exe".
std::optional<std::string> AddManagedGameSheet::containedPath(const std::filesystem::path& driveC,
                                                              const std::filesystem::path& chosen) {
    std::error_code error;
    const auto root = std::filesystem::weakly_canonical(driveC, error);
    if (error) return std::nullopt;
    const auto file = std::filesystem::weakly_canonical(chosen, error);
    if (error) return std::nullopt;
    // The closing slash keeps a sibling out: "/b/drive_c2/a.exe" starts with "/b/drive_c" but not
    // with "/b/drive_c/".
    const std::string prefix = root.generic_string() + "/";
    const std::string path = file.generic_string();
    // The size test also refuses the root itself, which is one character shorter than the prefix.
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return path.substr(prefix.size());
}

AddManagedGameSheet::AddManagedGameSheet(LauncherSheetModel& model, LauncherEntry entry, Executors executors,
                                         FileChooser chooseFile, QWidget* parent)
    : QDialog(parent), model_(model), entry_(std::move(entry)), executors_(executors), chooseFile_(std::move(chooseFile)) {
    setWindowModality(Qt::WindowModal);
    setPlainWindowTitle(*this, QStringLiteral("Add installed game"));
    setFixedSize(sheetWidth, sheetHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(sheetHeader(entry_.kind, 36, QStringLiteral("Add installed game"), addGameText(entry_.name), this));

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

    auto* form = new QWidget();
    auto* rows = new QVBoxLayout(form);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(14);
    auto* nameRow = new QHBoxLayout();
    nameRow->setSpacing(16);
    auto* nameLabel = label(QStringLiteral("Name"), DS::ink, DesignFonts::system(13), form);
    nameLabel->setFixedWidth(70);
    nameRow->addWidget(nameLabel);
    auto* field = new TextField(TextField::Chrome::well, form);
    field->setPlaceholderText(QStringLiteral("Game name"));
    field->setAccessibleName(QStringLiteral("Name"));
    // refresh() uses path_, error_ and add_, which are made further down, so the field's text must
    // not be set before they exist.
    connect(field, &QLineEdit::textChanged, this, [this] { refresh(); });
    name_ = field;
    nameRow->addWidget(field, 1);
    rows->addLayout(nameRow);
    rows->addWidget(settingsui::divider(form));
    auto* programRow = new QHBoxLayout();
    programRow->setSpacing(12);
    programRow->addWidget(label(QStringLiteral("Executable"), DS::ink, DesignFonts::system(13), form));
    programRow->addStretch(1);
    auto* choose = new SecondaryButton(QStringLiteral("Choose .exe…"), ButtonSize::regular, form);
    connect(choose, &QAbstractButton::clicked, this, [this] { this->chooseFile(); });
    programRow->addWidget(choose);
    rows->addLayout(programRow);
    path_ = label(QString(), DS::inkSecondary, DesignFonts::system(12), form, true);
    path_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rows->addWidget(path_);
    items->addWidget(new SettingsGroup(16, form, body));
    items->addWidget(label(QStringLiteral("Choose the .exe of a game already installed in this launcher's environment. "
                                          "Its files stay where they are."),
                           DS::inkSecondary, DesignFonts::system(12), body, true));
    error_ = label(QString(), DS::bad, DesignFonts::system(12), body, true);
    items->addWidget(error_);
    items->addStretch(1);
    scroll->setWidget(body);
    body->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll, 1);
    auto* cancel = new SecondaryButton(QStringLiteral("Cancel"), ButtonSize::regular, this);
    connect(cancel, &QAbstractButton::clicked, this, [this] { reject(); });
    auto* add = new PrimaryButton(QStringLiteral("Add game"), ButtonSize::regular, this);
    connect(add, &QAbstractButton::clicked, this, [this] {
        // executable_ is dereferenced below, so it is tested here as well as through the button's
        // state.
        if (!executable_ || !add_->isEnabled()) return;
        // The name goes on as typed, blanks at its ends included; refresh() trims it only to see
        // whether anything is left.
        model_.addGame(entry_, name_->text().toStdString(), *executable_);
    });
    add_ = add;
    settingsui::sheetFooter(*column, this, {cancel}, {add});

    // A message an earlier operation left is not this sheet's, nor is a start still unconfirmed.
    model_.setError(std::nullopt);
    model_.discardPendingGameStart();
    // Connected after the two calls above, so a change they signal does not run this handler; the
    // refresh() at the end sets the first state.
    connect(&model_, &LauncherSheetModel::changed, this, [this] {
        const auto& adding = model_.sheets().addingGameTo;
        // A sheet whose entry was replaced by another closes too, not only one whose entry was
        // cleared.
        if (!adding || adding->id != entry_.id) {
            done(QDialog::Accepted);
            return;
        }
        refresh();
    });
    refresh();
}

void AddManagedGameSheet::chooseFile() {
    std::filesystem::path driveC;
    try {
        // This can throw; the sheet then shows the error and the chooser does not open.
        driveC = model_.driveC(entry_);
    } catch (...) {
        fileError_ = kw::app::errorText(std::current_exception());
        refresh();
        return;
    }
    if (!chooseFile_) return;
    FileRequest request;
    request.title = QStringLiteral("Choose a game in ") + addGameText(entry_.name);
    request.message = QStringLiteral("Select the game's .exe inside this Windows environment.");
    request.directory = driveC;
    request.filters = {QStringLiteral("Windows programs (*.exe *.EXE *.Exe)")};
    // The chooser may answer after the sheet is gone, hence the guarded pointer. A cancelled
    // choice changes nothing, and driveC is captured so that the file is checked against the
    // folder the request named.
    QPointer<AddManagedGameSheet> alive(this);
    chooseFile_(request, this, [alive, driveC](std::optional<std::filesystem::path> chosen) {
        if (alive && chosen) alive->checkChosenFile(driveC, *chosen);
    });
}

// Checks the file in the background and takes the answer back into the sheet. A refusal sets only
// fileError_: an executable accepted earlier stays chosen and shown.
void AddManagedGameSheet::checkChosenFile(const std::filesystem::path& driveC, const std::filesystem::path& file) {
    // Links are resolved and the workspace checks the path on the worker: both read the disk.
    LauncherSheetModel* model = &model_;
    // The worker gets copies and the model's pointer, not `this`, because the sheet may close
    // while it runs.
    const LauncherEntry entry = entry_;
    // The model is the window's and outlives the sheet; an answer to a closed sheet is dropped.
    async(
        executors_, this, checks_.start(),
        [model, entry, driveC, file] {
            ChosenProgram answer;
            const auto relative = containedPath(driveC, file);
            if (!relative) {
                // A path that could not be resolved gets this refusal as well, since
                // containedPath() answers both cases with nothing.
                answer.refusal = "Choose a game from this launcher's Windows environment. Games from another launcher "
                                 "belong in its own library.";
                return answer;
            }
            try {
                // Called only for its check: the result is dropped, and an exception becomes the
                // refusal.
                model->executableURL(*relative, entry);
                answer.relative = relative;
            } catch (...) {
                answer.refusal = kw::app::errorText(std::current_exception());
            }
            return answer;
        },
        [this, file](Outcome<ChosenProgram> outcome) {
            if (!outcome) {
                fileError_ = kw::app::errorText(outcome.error());
            } else if (outcome.value().refusal) {
                fileError_ = outcome.value().refusal;
            } else {
                // Path and error are settled before the name, because setText() runs refresh()
                // through textChanged. Choosing "Quake.exe" with an empty name field fills in
                // "Quake".
                executable_ = outcome.value().relative;
                fileError_.reset();
                // Only an empty name is filled; a name of blanks is the user's.
                if (name_->text().isEmpty()) name_->setText(QString::fromStdString(file.stem().string()));
            }
            refresh();
        });
}

// isVisibleTo() asks whether the label would show if the sheet did, so the message can be read
// before the sheet is on screen.
QString AddManagedGameSheet::errorText() const { return error_->isVisibleTo(this) ? error_->text() : QString(); }

void AddManagedGameSheet::refresh() {
    setLabelText(*path_, executable_ ? addGameText(*executable_) : QStringLiteral("No game selected"));
    // A problem with the chosen file hides the model's error until a later file is accepted.
    const std::optional<std::string> message = fileError_ ? fileError_ : model_.operation().error;
    setLabelText(*error_, addGameText(message.value_or(std::string())));
    error_->setVisible(message.has_value());
    // Needs an accepted file, a name that is more than blanks, and no operation under way in the
    // model.
    add_->setEnabled(executable_ && !name_->text().trimmed().isEmpty() && !model_.operation().busy);
}

// Clearing addingGameTo can already close the dialog through the changed handler. isVisible() is
// then false and the second close is skipped.
void AddManagedGameSheet::reject() {
    model_.editSheets([](LauncherSheets& sheets) { sheets.addingGameTo.reset(); });
    if (isVisible()) QDialog::reject();
}

void AddManagedGameSheet::keyPressEvent(QKeyEvent* event) {
    // Return adds when "Add game" is enabled.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (add_->isEnabled()) add_->click();
        // The key ends here even while the button is disabled; passed on, QDialog could click a
        // default button of its own choice.
        return;
    }
    // Escape arrives here, and QDialog answers it with reject(), so it takes the same road as
    // Cancel.
    QDialog::keyPressEvent(event);
}

}  // namespace kw::app
