/*
 * Lets the user pick the graphics stack for the launcher window, or leave it on Automatic, and
 * shows why stacks are unavailable. The owner passes in the selection, an optional support
 * snapshot and a checking flag, through the constructor and later setInputs. Both store them and
 * call refresh, which derives the widgets' changing state from those fields. A pick goes through
 * choose, which tests it against the snapshot before storing it and telling the owner. The editor
 * runs no check itself: the button only calls the owner's callback, and the result comes back
 * through setInputs.
 */
#include "Settings/LauncherClientGraphicsEditor.hpp"

#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Settings/SettingsWidgets.hpp"

#include <QBoxLayout>
#include <QComboBox>
#include <QPushButton>
#include <QStandardItemModel>

namespace kw::app {

using settingsui::label;
using settingsui::setLabelText;

namespace {

// Shares the picker's integer item data with the GraphicsStack values, so it must stay a number
// that no stack converts to.
constexpr int automaticTag = -1;
constexpr int separatorTag = -2;

QString editorText(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

QString LauncherClientGraphicsEditor::stackName(GraphicsStack stack) {
    return editorText(LauncherGraphicsSettings::name(stack));
}

LauncherClientGraphicsEditor::LauncherClientGraphicsEditor(std::optional<GraphicsStack> selection,
                                                           GraphicsStack automaticStack, std::optional<Snapshot> support,
                                                           bool isChecking, std::function<void()> onRefresh,
                                                           std::function<void(std::optional<GraphicsStack>)> onSelect,
                                                           QWidget* parent)
    : QWidget(parent), selection_(selection), automaticStack_(automaticStack), support_(std::move(support)),
      isChecking_(isChecking), onRefresh_(std::move(onRefresh)), onSelect_(std::move(onSelect)) {
    auto* inner = new QWidget();
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* header = new QHBoxLayout();
    header->setSpacing(14);
    header->addWidget(label(QStringLiteral("Client graphics"), DS::ink, DesignFonts::system(13, QFont::Medium), inner));
    header->addStretch(1);
    picker_ = new QComboBox(inner);
    picker_->setObjectName(QStringLiteral("launcher-client-graphics"));
    picker_->setAccessibleName(QStringLiteral("Client graphics"));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Row 0 has to stay Automatic: refresh writes its text by index and falls back to it when no
    // stack row matches. The text is empty here because refresh fills it in.
    picker_->addItem(QString(), automaticTag);
    // The separator row carries no item data, which is how the loops over the picker recognise and
    // skip it. Stacks therefore start at row 2.
    picker_->insertSeparator(1);
    for (GraphicsStack stack : LauncherGraphicsSettings::visibleStacks()) {
        picker_->addItem(stackName(stack), static_cast<int>(stack));
    }
    // QComboBox emits activated only for a user's pick, not for setCurrentIndex, so refresh can
    // move the selection without coming back into choose.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const int tag = picker_->itemData(index).toInt();
        if (tag == separatorTag) return;
        choose(tag == automaticTag ? std::nullopt : std::optional(static_cast<GraphicsStack>(tag)));
    });
    header->addWidget(picker_);
    column->addLayout(header);

    description_ = label(QString(), DS::inkSecondary, DesignFonts::system(12), inner);
    column->addWidget(description_);
    column->addWidget(label(QStringLiteral("Applies to the launcher window. Browser and sign-in helpers keep their "
                                           "compatibility settings. Choose each game's renderer in its own settings."),
                            DS::inkSecondary, DesignFonts::system(12), inner, true));

    checking_ = new QWidget(inner);
    auto* checkingRow = new QHBoxLayout(checking_);
    checkingRow->setContentsMargins(0, 0, 0, 0);
    checkingRow->setSpacing(8);
    checkingRow->addWidget(new Spinner(12, checking_));
    checkingRow->addWidget(label(QStringLiteral("Checking engine and graphics components…"), DS::inkSecondary,
                                 DesignFonts::system(12), checking_),
                           1);
    column->addWidget(checking_);

    warning_ = new QWidget(inner);
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(0, 0, 0, 0);
    warningRow->setSpacing(6);
    warningRow->addWidget(settingsui::symbol(QStringLiteral("exclamationmark.circle"), DS::bad, 12, 12, warning_), 0,
                          Qt::AlignTop);
    warningText_ = label(QString(), DS::bad, DesignFonts::system(12), warning_, true);
    warningRow->addWidget(warningText_, 1);
    column->addWidget(warning_);

    availability_ = new QWidget(inner);
    auto* availabilityColumn = new QVBoxLayout(availability_);
    availabilityColumn->setContentsMargins(0, 8, 0, 0);
    availabilityColumn->setSpacing(10);
    availabilityToggle_ = new settingsui::DisclosureToggle(QStringLiteral("Renderer availability"),
                                                           DesignFonts::system(12), DS::ink, availability_, inner);
    column->addWidget(availabilityToggle_, 0, Qt::AlignLeft);
    column->addWidget(availability_);

    auto* footer = new QHBoxLayout();
    footer->addWidget(label(QStringLiteral("Apple GPTK can be imported in Settings → Apple graphics."), DS::inkSecondary,
                            DesignFonts::system(11), inner));
    footer->addStretch(1);
    auto* again = new QPushButton(QStringLiteral("Check again"), inner);
    again->setAccessibleName(again->text());
    again->setFlat(true);
    again->setFont(DesignFonts::system(12));
    again->setCursor(Qt::PointingHandCursor);
    connect(again, &QPushButton::clicked, this, [this] {
        if (onRefresh_) onRefresh_();
    });
    refreshButton_ = again;
    footer->addWidget(again);
    column->addLayout(footer);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(new SettingsGroup(16, inner, this));
    // Must come last, since refresh touches every widget built above and fills the labels left
    // empty.
    refresh();
}

// Replaces the owner's state without calling onSelect_. The automatic stack is not among the
// inputs; it keeps its value from construction. An empty snapshot disables every stack row and
// hides the availability group.
void LauncherClientGraphicsEditor::setInputs(std::optional<GraphicsStack> selection, std::optional<Snapshot> support,
                                             bool isChecking) {
    selection_ = selection;
    support_ = std::move(support);
    isChecking_ = isChecking;
    refresh();
}

void LauncherClientGraphicsEditor::choose(std::optional<GraphicsStack> stack) {
    // Automatic always passes; a stack only when the snapshot in hand allows it.
    if (stack && !(support_ && support_->canSelect(*stack))) {
        // The combo box has already moved to the refused row, so refresh puts it back on the
        // stored selection. The owner hears nothing.
        refresh();
        return;
    }
    selection_ = stack;
    refresh();
    // Called after the editor's own state is settled, so if the owner answers with setInputs, its
    // values are the ones that remain.
    if (onSelect_) onSelect_(stack);
}

QStringList LauncherClientGraphicsEditor::entryTexts() const {
    QStringList texts;
    for (int i = 0; i < picker_->count(); ++i) {
        if (picker_->itemData(i).isValid() && picker_->itemData(i).toInt() != separatorTag) texts << picker_->itemText(i);
    }
    return texts;
}

// Skips the separator by its missing data, as entryTexts does, so the two lists match position by
// position.
std::vector<bool> LauncherClientGraphicsEditor::entryEnabled() const {
    std::vector<bool> enabled;
    auto* items = qobject_cast<QStandardItemModel*>(picker_->model());
    for (int i = 0; i < picker_->count(); ++i) {
        if (!picker_->itemData(i).isValid()) continue;
        enabled.push_back(items->item(i)->isEnabled());
    }
    return enabled;
}

QString LauncherClientGraphicsEditor::warningText() const {
    // isVisibleTo asks whether the row would show if this editor did, so the answer also holds
    // before the editor is on screen.
    return warning_->isVisibleTo(this) ? warningText_->text() : QString();
}

bool LauncherClientGraphicsEditor::showsAvailability() const { return availabilityToggle_->isVisibleTo(this); }

// Reads the snapshot and not the widgets, so the names are returned even while the group is
// collapsed.
QStringList LauncherClientGraphicsEditor::unavailableNames() const {
    QStringList names;
    if (!support_) return names;
    for (const auto& option : support_->options) {
        if (option.unavailableReason) names << stackName(option.stack);
    }
    return names;
}

void LauncherClientGraphicsEditor::refresh() {
    auto* items = qobject_cast<QStandardItemModel*>(picker_->model());
    picker_->setItemText(0, QStringLiteral("Automatic · ") + stackName(automaticStack_));
    // Stays 0 when nothing is selected, and also when the selected stack has no row. With two
    // visible stacks, selecting the second gives row 3.
    int current = 0;
    for (int i = 0; i < picker_->count(); ++i) {
        const QVariant data = picker_->itemData(i);
        if (!data.isValid() || data.toInt() == automaticTag) continue;
        const auto stack = static_cast<GraphicsStack>(data.toInt());
        const bool selectable = support_ && support_->canSelect(stack);
        // Built from the plain name each time, so the suffix never piles up over repeated
        // refreshes.
        picker_->setItemText(i, stackName(stack) + (selectable ? QString() : QStringLiteral(" · Unavailable")));
        // A running check disables every stack row, yet usable ones keep their plain name.
        // Automatic is skipped above and stays enabled.
        items->item(i)->setEnabled(selectable && !isChecking_);
        if (selection_ == stack) current = i;
    }
    // A disabled row can still be made current from code, so a chosen stack that has become
    // unavailable stays displayed.
    picker_->setCurrentIndex(current);

    const GraphicsStack effective = selection_.value_or(automaticStack_);
    setLabelText(*description_, editorText(LauncherGraphicsSettings::detail(effective)));

    checking_->setVisible(isChecking_);
    std::optional<std::string> reason;
    // Only an explicit choice gets a warning, and only once no check is running; Automatic never
    // does.
    if (!isChecking_ && selection_ && support_) reason = support_->reason(*selection_);
    setLabelText(*warningText_, editorText(reason.value_or(std::string())));
    warning_->setVisible(reason.has_value());

    // The availability group follows the snapshot alone, so it stays while a new check runs.
    delete availability_->layout();
    // Deleting a layout leaves its widgets alive, so the old entries go separately. Only direct
    // children are listed because each entry deletes its own labels; a recursive list would hold
    // pointers to labels already gone.
    for (QWidget* child : availability_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
    // A widget accepts a new layout only once the old one is gone, hence the deletion first.
    auto* list = new QVBoxLayout(availability_);
    list->setContentsMargins(0, 8, 0, 0);
    list->setSpacing(10);
    bool anyUnavailable = false;
    if (support_) {
        for (const auto& option : support_->options) {
            if (!option.unavailableReason) continue;
            anyUnavailable = true;
            auto* entry = new QWidget(availability_);
            auto* texts = new QVBoxLayout(entry);
            texts->setContentsMargins(0, 0, 0, 0);
            texts->setSpacing(3);
            texts->addWidget(label(stackName(option.stack), DS::ink, DesignFonts::system(12, QFont::Medium), entry));
            texts->addWidget(label(editorText(*option.unavailableReason), DS::inkSecondary, DesignFonts::system(12), entry,
                                   true));
            list->addWidget(entry);
        }
    }
    availabilityToggle_->setVisible(anyUnavailable);
    // Follows the toggle's current state, so a refresh keeps the group open or closed as the user
    // left it.
    availability_->setVisible(anyUnavailable && availabilityToggle_->isExpanded());
    refreshButton_->setEnabled(!isChecking_);
}

}  // namespace kw::app
