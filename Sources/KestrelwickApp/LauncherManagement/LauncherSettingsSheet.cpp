/*
 * Builds the form for one launcher record and hands the edited copy to the model. Name and
 * graphics edits go straight into entry_, while the arguments stay in their text editor until save
 * splits them. refresh derives the buttons and the error text from the current state, and runs
 * after name and graphics edits, model signals and graphics checks. recheckGraphics takes a
 * snapshot on a worker, and canSave uses its answer to judge a chosen graphics stack.
 */
#include "LauncherManagement/LauncherSettingsSheet.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/TextField.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherManagement/AddLauncherSheet.hpp"
#include "LauncherManagement/LauncherModel.hpp"

#include <QBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>

namespace kw::app {

namespace {

// Tests one UTF-16 unit at a time; none of these breaks needs a surrogate pair, so half of a pair
// never matches.
bool isArgumentBreak(QChar c) {
    switch (c.unicode()) {
        case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0085: case 0x2028: case 0x2029: return true;
        default: return false;
    }
}

// The arguments editor: monospaced, 4 of inner margin, clipped to a rounded rectangle with a
// hairline inside it. Tab moves on (a keyboard walk passes through it); Return makes a new line.
class ArgumentsEditor : public QPlainTextEdit {
public:
    explicit ArgumentsEditor(QWidget* parent) : QPlainTextEdit(parent) {
        setFont(DesignFonts::monospaced(12));
        setFrameShape(QFrame::NoFrame);
        setTabChangesFocus(true);
        setFixedHeight(96);
        document()->setDocumentMargin(4);
        // Both backgrounds stay unfilled so that the rounded shape from paintEvent is what shows
        // behind the text.
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            // The inner scope ends this painter before the base class opens its own on the same
            // viewport; two painters must not be active on one widget at once.
            QPainter painter(viewport());
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            // A stroke is centred on its path, so an inset of 0.25 keeps the 0.5 hairline wholly
            // inside the viewport. The focus pen of 2 reaches 1 outwards, so 0.75 of it is cut off
            // along the straight edges.
            shape.addRoundedRect(QRectF(viewport()->rect()).adjusted(0.25, 0.25, -0.25, -0.25), 6, 6);
            painter.fillPath(shape, TextField::wellColor(palette()));
            painter.setPen(QPen(hasFocus() ? DS::halvineFlat.resolved(this) : DS::hairline.resolved(this), hasFocus() ? 2 : 0.5));
            painter.drawPath(shape);
        }
        // Drawn last, so the text and cursor lie over the fill.
        QPlainTextEdit::paintEvent(event);
    }
};

}  // namespace

// For "-a", CR, LF, "-b c" the CR ends "-a", the LF finds an empty piece and adds nothing, and the
// result is "-a" and "-b c". Spaces are not trimmed, so a line holding only spaces still counts as
// an argument.
std::vector<std::string> launchArgumentsFromText(const QString& text) {
    std::vector<std::string> arguments;
    QString piece;
    for (QChar c : text) {
        if (isArgumentBreak(c)) {
            if (!piece.isEmpty()) arguments.push_back(piece.toStdString());
            piece.clear();
        } else {
            piece.push_back(c);
        }
    }
    // The last line usually has no break after it, so its piece is added here.
    if (!piece.isEmpty()) arguments.push_back(piece.toStdString());
    return arguments;
}

LauncherSettingsSheet::LauncherSettingsSheet(LauncherModel& model, LauncherEntry entry, LauncherSettingsParts parts,
                                             QWidget* parent)
    : LauncherSheetFrame(560, parent), model_(model), entry_(std::move(entry)), parts_(std::move(parts)) {
    const bool epic = entry_.kind == LauncherKind::epic;
    QStringList lines;
    for (const std::string& argument : entry_.arguments) lines.push_back(QString::fromStdString(argument));
    loadedArguments_ = lines.join(QLatin1Char('\n'));
    setFixedHeight(epic ? 485 : 620);
    setPlainWindowTitle(*this, QStringLiteral("Launcher settings"));
    setAccessibleName(QStringLiteral("Launcher settings"));
    // Passed as a function, so the answer follows the model's state at the time it is asked.
    setDismissible([this] { return !model_.operation().busy; });
    // The default check captures the services and not the sheet, because it runs on a worker while
    // the sheet may change or close.
    if (!parts_.snapshot) {
        const auto services = model_.services();
        parts_.snapshot = [services](const LauncherEntry& edited) {
            return LauncherGraphicsSettings::snapshot(edited, services->workspace());
        };
    }

    auto* headerRow = new QHBoxLayout();
    headerRow->setSpacing(12);
    headerRow->addWidget(makeLauncherBadge(parts_.badge, entry_.kind, 36, this), 0, Qt::AlignVCenter);
    header_ = new DialogHeader(QStringLiteral("Launcher settings"), QString::fromStdString(entry_.name), {}, this);
    headerRow->addWidget(header_, 1);
    headerArea()->addLayout(headerRow);

    contentArea()->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    useDesignScrollBars(*scroll);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* column = new QWidget(scroll);
    auto* items = new QVBoxLayout(column);
    items->setContentsMargins(24, 0, 24, 24);
    items->setSpacing(16);

    auto* nameForm = new QWidget(column);
    auto* nameRow = new QHBoxLayout(nameForm);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(16);
    auto* nameLabel = new TokenLabel(QStringLiteral("Name"), DS::ink, DesignFonts::system(13), nameForm);
    nameLabel->setFixedWidth(76);
    nameRow->addWidget(nameLabel);
    name_ = new TextField(TextField::Chrome::well, nameForm);
    name_->setAccessibleName(QStringLiteral("Name"));
    name_->setText(QString::fromStdString(entry_.name));
    nameLabel->setBuddy(name_);
    nameRow->addWidget(name_, 1);
    items->addWidget(new SettingsGroup(16, nameForm, column));

    // Without a factory, or when it returns null, the sheet has no graphics group and the record's
    // stored choice is kept as it is.
    if (parts_.graphicsEditor) editor_ = parts_.graphicsEditor(column);
    if (editor_) {
        // The starting values are set before the callbacks are attached, so filling the editor
        // cannot count as an edit.
        editor_->setSelection(entry_.clientGraphicsOverride);
        editor_->setAutomaticStack(LauncherGraphicsSettings::automaticStack(entry_));
        editor_->setSupport(support_);
        editor_->setChecking(checking_);
        // A new selection is judged against the support already held; no new check starts.
        editor_->onSelection = [this](std::optional<GraphicsStack> selection) {
            entry_.clientGraphicsOverride = selection;
            refresh();
        };
        editor_->onRefresh = [this] { recheckGraphics(); };
        items->addWidget(editor_);
    }

    if (!epic) {
        auto* group = new QWidget(column);
        auto* groupColumn = new QVBoxLayout(group);
        groupColumn->setContentsMargins(0, 0, 0, 0);
        groupColumn->setSpacing(10);
        groupColumn->addWidget(new TokenLabel(QStringLiteral("Launch arguments"), DS::ink, DesignFonts::system(13, QFont::Medium), group));
        arguments_ = new ArgumentsEditor(group);
        useDesignScrollBars(*arguments_);
        arguments_->setAccessibleName(QStringLiteral("Launch arguments"));
        arguments_->setPlainText(loadedArguments_);
        groupColumn->addWidget(arguments_);
        auto* hint = new TokenLabel(
            QStringLiteral("One argument per line. Keep a multiword argument on the same line, without enclosing quotes."),
            DS::inkSecondary, DesignFonts::system(12), group);
        hint->setWordWrap(true);
        groupColumn->addWidget(hint);
        items->addWidget(new SettingsGroup(16, group, column));
    }

    auto* note = new TokenLabel(QStringLiteral("Stop the launcher and its games before changing settings."), DS::inkSecondary,
                                DesignFonts::system(12), column);
    note->setWordWrap(true);
    items->addWidget(note);
    error_ = new TokenLabel(QString(), DS::bad, DesignFonts::system(12), column);
    error_->setWordWrap(true);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    items->addWidget(error_);
    items->addStretch(1);
    scroll->setWidget(column);
    column->setAutoFillBackground(false);
    contentArea()->addWidget(scroll, 1);

    cancel_ = new SecondaryButton(QStringLiteral("Cancel"), ButtonSize::regular, this);
    save_ = new PrimaryButton(QStringLiteral("Save"), ButtonSize::regular, this);
    buttonRow()->addWidget(cancel_);
    buttonRow()->addStretch(1);
    buttonRow()->addWidget(save_);
    setDefaultAction(save_);

    // Cancel only clears the model's flag for this sheet. The edits live in entry_ and the text
    // editor, so nothing has to be undone.
    connect(cancel_, &QAbstractButton::clicked, this,
            [this] { model_.editSheets([](LauncherSheets& sheets) { sheets.showSettings = false; }); });
    connect(save_, &QAbstractButton::clicked, this, [this] { save(); });
    // Connected after the field was filled, so loading the name does not run this; from here on
    // entry_ and the header subtitle follow each change.
    connect(name_, &QLineEdit::textChanged, this, [this](const QString& typed) {
        entry_.name = typed.toStdString();
        if (header_->subtitleLabel()) setPlainText(*header_->subtitleLabel(), typed);
        refresh();
    });
    // The operation supplies the busy state and the error, the library the set of running
    // environments; canSave depends on both.
    connect(&model_, &LauncherModel::operationChanged, this, [this] { refresh(); });
    connect(&model_, &LauncherModel::libraryChanged, this, [this] { refresh(); });
    refresh();
    recheckGraphics();
    name_->setFocus();
}

bool LauncherSettingsSheet::canSave() const {
    if (model_.operation().busy) return false;
    if (model_.library().running.contains(entry_.id)) return false;
    if (checking_) return false;
    const QString typed = QString::fromStdString(entry_.name);
    if (!isAcceptableLauncherName(typed)) return false;
    // Automatic (no override) needs no support answer. A named stack needs a snapshot that accepts
    // it, so it is refused while support_ is empty.
    if (entry_.clientGraphicsOverride && !(support_ && support_->canSelect(*entry_.clientGraphicsOverride))) return false;
    return true;
}

void LauncherSettingsSheet::recheckGraphics() {
    ++supportRevision_;
    // Set before refresh, so Save goes off at once and stays off until the answer arrives.
    checking_ = true;
    if (editor_) editor_->setChecking(true);
    refresh();
    // The check works on the record as edited so far; a newer check makes this one's answer stale.
    const LauncherEntry edited = entry_;
    // Copied for the worker, which therefore touches neither parts_ nor entry_.
    auto snapshot = parts_.snapshot;
    async(model_.executors(), this, checks_.start(), [snapshot, edited] { return snapshot(edited); },
          [this](Outcome<LauncherGraphicsSettings::Snapshot> outcome) {
              // The check never fails; a failure to run it leaves every stack unconfirmed.
              if (outcome) {
                  support_ = outcome.value();
              } else {
                  // support_ is filled even here, so the check still ends: a named stack has to
                  // pass this fallback, while Automatic can be saved.
                  support_ = LauncherGraphicsSettings::unavailable(LauncherGraphicsSettings::automaticStack(entry_),
                                                                   "The graphics components could not be checked.");
              }
              // Cleared after support_ is set and before refresh, so canSave judges the new
              // answer.
              checking_ = false;
              if (editor_) {
                  editor_->setSupport(support_);
                  editor_->setChecking(false);
              }
              refresh();
          });
}

// Safe to call repeatedly, since it only reads state and updates widgets; the constructor must
// have created both buttons and the error label first.
void LauncherSettingsSheet::refresh() {
    save_->setEnabled(canSave());
    cancel_->setEnabled(!model_.operation().busy);
    const auto& error = model_.operation().error;
    error_->setVisible(error.has_value());
    // With no error the text is emptied as well as hidden, so an old message does not linger.
    setPlainText(*error_, QString::fromStdString(error.value_or(std::string())));
}

void LauncherSettingsSheet::save() {
    // Checked again at the moment of saving, whatever state the button last showed.
    if (!canSave()) return;
    // The arguments go into a second copy, so entry_ keeps the loaded ones and a later save reads
    // the editor afresh.
    LauncherEntry edited = entry_;
    if (arguments_) {
        edited.arguments = launchArgumentsFromText(arguments_->toPlainText());
    } else {
        // Epic has no arguments group: what was loaded goes back, split the same way.
        edited.arguments = launchArgumentsFromText(loadedArguments_);
    }
    // The sheet does not close itself here; a failure reaches error_ through operationChanged and
    // refresh.
    model_.save(edited);
}

}  // namespace kw::app
