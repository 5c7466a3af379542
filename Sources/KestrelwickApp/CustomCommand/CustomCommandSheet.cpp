/*
 * Shows a window-modal dialog in which the user sets up a Windows command, runs it and watches its
 * status. The constructor builds the fixed widgets once and connects user input to the setters of
 * model_, which holds the state; the refresh methods then read the model back into the widgets.
 * Its changed signal runs the whole refresh(), its outputChanged signal just refreshStatus().
 * Runtime, argument and variable rows are rebuilt only when the model's ids differ from the ones
 * last shown, so typing does not replace the field under the cursor. Loading of the local options
 * starts with the first show event, not with construction.
 */
#include "CustomCommand/CustomCommandSheet.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/Cards.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/Shapes.hpp"
#include "DesignSystem/SelectableRow.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "DesignSystem/TextField.hpp"
#include "DesignSystem/TokenLabel.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QPen>
#include <QPointer>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QStandardItemModel>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kw::app {

namespace {

// Shared by the labels in front of the controls, so that the controls start at the same x. The
// note under the executable field is indented by this plus the row spacing: 92 + 12 = 104.
constexpr int commandLabelWidth = 92;

// The symbol by its name when the set has it (or none).
QString commandSymbolName(const QString& name) {
    // The empty string stands for "nothing to draw"; commandSymbol() tests for it before it makes
    // a view.
    return SystemSymbol::exists(name) ? name : QString();
}

// A symbol view, or an empty box of its size when the set has no such symbol.
QWidget* commandSymbol(const QString& name, const ColorToken& token, int size, QWidget* parent) {
    const QString drawn = commandSymbolName(name);
    QWidget* view = drawn.isEmpty() ? new QWidget(parent) : new SymbolView(drawn, token, size, 0, parent);
    view->setFixedSize(size, size);
    // Replaces the square size set just above: without a drawing, a symbol of size 13 ends as a
    // box 0 wide and 13 high, so the row keeps its height while the text moves left.
    if (drawn.isEmpty()) view->setFixedSize(0, size);
    view->setAccessibleName(name);
    return view;
}

// The order here is the order of the stack picker. refreshGraphics() fills the items from this
// list and the picker's handler turns an item index back into a stack with it, so both must go on
// using the same list.
const std::vector<GraphicsStack>& commandStacks() {
    static const std::vector<GraphicsStack> stacks{GraphicsStack::softwareCEF, GraphicsStack::dxmt,
                                                   GraphicsStack::d3dMetalUser, GraphicsStack::dxvk,
                                                   GraphicsStack::dxvkMacOS,   GraphicsStack::vkd3d,
                                                   GraphicsStack::wineD3D,     GraphicsStack::moltenVK};
    return stacks;
}

// As with commandStacks(), the position in this list is the item index in the MoltenVK picker, for
// filling it and for reading a choice back.
const std::vector<MoltenVKSelection::Source>& commandMoltenVKSources() {
    static const std::vector<MoltenVKSelection::Source> sources{
        MoltenVKSelection::Source::automatic, MoltenVKSelection::Source::bundled, MoltenVKSelection::Source::installed};
    return sources;
}

// The label is made empty and its text goes in through setPlainText(), as later changes of it do.
// The accessible name is a copy taken now: code that changes the text afterwards has to set both,
// as refreshStatus() does for the error line.
TokenLabel* commandText(const QString& text, const ColorToken& token, const QFont& font, QWidget* parent,
                        bool wraps = false) {
    auto* label = new TokenLabel(QString(), token, font, parent);
    setPlainText(*label, text);
    label->setAccessibleName(text);
    label->setWordWrap(wraps);
    return label;
}

TokenLabel* rowLabel(const QString& text, QWidget* parent) {
    auto* label = commandText(text, DS::ink, DesignFonts::system(13), parent);
    label->setFixedWidth(commandLabelWidth);
    return label;
}

// A path on one line, cut in the middle when it does not fit; the whole path is its tooltip.
class MiddleElidedPath : public QLabel {
public:
    // The ignored horizontal policy keeps the text out of the width calculation. Otherwise a long
    // path would ask for its full width and push the dialog wider, and each new cut of the text
    // would change the size hint again.
    MiddleElidedPath(const ColorToken& token, QWidget* parent) : QLabel(parent), token_(token) {
        setFont(DesignFonts::monospaced(10));
        setTextFormat(Qt::PlainText);
        setTextInteractionFlags(Qt::TextSelectableByMouse);
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // Keeps the whole path in path_, since the label's own text is just the cut form and the cut
    // must start from the full path at every new width.
    void setPath(const QString& path) {
        path_ = path;
        setAccessibleName(path);
        setPlainToolTip(*this, path);
        elide();
    }
    // Use this rather than text(), which may hold an ellipsis in place of the middle folders.
    const QString& path() const { return path_; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        elide();
    }
    void changeEvent(QEvent* event) override {
        QLabel::changeEvent(event);
        // setPalette() sends another PaletteChange to this same label before it returns.
        // recoloring_ is set around the call so that the nested event stops here instead of
        // recursing without end.
        if (event->type() == QEvent::PaletteChange && !recoloring_) {
            recoloring_ = true;
            QPalette p = palette();
            p.setColor(QPalette::WindowText, token_.resolved(this));
            setPalette(p);
            recoloring_ = false;
        }
    }

private:
    // The floor of 20 covers a label that has no real width yet: at width 0 the path is cut for 20
    // pixels, and the next resize event cuts it again for the width it then has.
    void elide() { setText(fontMetrics().elidedText(path_, Qt::ElideMiddle, std::max(20, width()))); }

    ColorToken token_;
    QString path_;
    bool recoloring_ = false;
};

// The card builder: a titled settings group around one section.
QWidget* commandCard(const QString& title, const QString& symbol, QWidget* section, QWidget* parent) {
    // Adding the section to the column makes it a child of `content`, whichever parent it was
    // created with, so it lives and dies with the card's content from then on.
    auto* content = new QWidget(parent);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* heading = new QHBoxLayout();
    heading->setSpacing(6);
    heading->addWidget(commandSymbol(symbol, DS::ink, 13, content));
    heading->addWidget(commandText(title, DS::ink, DesignFonts::system(12, QFont::DemiBold), content));
    heading->addStretch(1);
    column->addLayout(heading);
    column->addWidget(section);
    auto* card = new SettingsGroup(16, content, parent);
    card->setAccessibleName(title);
    return card;
}

// Returns the widget and hands its layout back through `layout`; the widget owns that layout. The
// caller fills it and must not delete it.
QWidget* section(QWidget* parent, int spacing, QVBoxLayout*& layout) {
    auto* widget = new QWidget(parent);
    layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return widget;
}

// A card of editable rows: the rows' column (filled as the model's rows change), an add button
// below it and a note. `rows` and `add` are set to the column and the button.
QWidget* rowListCard(const QString& title, const QString& symbol, const QString& addLabel, const QString& note,
                     QWidget* parent, QVBoxLayout*& rows, QAbstractButton*& add) {
    // Two nested sections, so that `rows` holds nothing but the editable rows. The refreshes empty
    // that layout completely with clearLayout(), and the add button and the note stay because they
    // sit in the outer column.
    QVBoxLayout* column = nullptr;
    QWidget* body = section(parent, 9, column);
    QWidget* rowsWidget = section(body, 9, rows);
    column->addWidget(rowsWidget);
    add = new SecondaryButton(addLabel, ButtonSize::regular, body);
    add->setAccessibleName(addLabel);
    column->addWidget(add, 0, Qt::AlignLeft);
    column->addWidget(commandText(note, DS::inkSecondary, DesignFonts::system(11), body, true));
    return commandCard(title, symbol, body, parent);
}

QWidget* spinnerRow(const QString& text, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new Spinner(12, row));
    layout->addWidget(commandText(text, DS::inkSecondary, DesignFonts::system(13), row));
    layout->addStretch(1);
    row->setAccessibleName(text);
    return row;
}

// A flat symbol button (the rows' remove control).
QToolButton* removeButton(const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(QIcon(SystemSymbol::pixmap(commandSymbolName(QStringLiteral("minus.circle.fill")),
                                               DS::inkSecondary.resolved(parent), 14, 2.0)));
    button->setAccessibleName(help);
    setPlainToolTip(*button, help);
    return button;
}

// takeAt(0) takes the item out of the layout and leaves it to the caller, so the loop ends when
// the layout is empty and each item is deleted here. The layout itself stays and can be filled
// again. The widgets remain children of their parent until the event loop carries out the deferred
// deletion, so lookups among the children may still find them.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        // Hidden at once, deleted later: the remove button that asked may still be in its click.
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        // A nested layout is its own layout item. Its widgets have to be cleared first, because
        // deleting a layout does not delete the widgets it arranged; the delete below then removes
        // the emptied layout.
        if (QLayout* inner = item->layout()) clearLayout(inner);
        delete item;
    }
}

// One runtime found: a checkable row in the sheet's exclusive group. Space or a click selects it.
class RuntimeRowButton : public QAbstractButton {
public:
    RuntimeRowButton(const CustomCommandViewModel::RuntimeChoice& choice, QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        exposeAsSelectableRow(this);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(choice.label);
        setAccessibleDescription(choice.version + QStringLiteral(" ") + QString::fromStdString(choice.runtime.wineBinary.string()));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(10, 10, 10, 10);
        row->setSpacing(11);
        mark_ = new QWidget(this);
        mark_->setFixedSize(17, 17);
        row->addWidget(mark_, 0, Qt::AlignTop);
        auto* text = new QVBoxLayout();
        text->setSpacing(3);
        auto* title = new QHBoxLayout();
        title->setSpacing(8);
        // A runtime's name and version come from outside: each ends with "…" where the row ends,
        // the version (what the runtime printed) first; it takes the room the name leaves.
        auto* name = commandText(choice.label, DS::ink, DesignFonts::system(13, QFont::DemiBold), this);
        name->setElideMode(Qt::ElideRight);
        title->addWidget(name);
        auto* version = commandText(choice.version, DS::inkSecondary, DesignFonts::monospaced(11), this);
        version->setElideMode(Qt::ElideRight);
        // With the ignored policy the version asks for no width of its own, and the stretch of 1
        // gives it what is left in the title line. A long version therefore shortens itself before
        // it takes room from the name.
        version->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        title->addWidget(version, 1);
        text->addLayout(title);
        auto* path = new MiddleElidedPath(DS::inkSecondary, this);
        // Clicks on the path select the row rather than its text.
        path->setTextInteractionFlags(Qt::NoTextInteraction);
        path->setPath(QString::fromStdString(choice.runtime.wineBinary.string()));
        text->addWidget(path);
        row->addLayout(text, 1);
        row->addSpacing(8);
        // Lets a click on any label inside the row reach the button itself, which then becomes
        // checked. It has to follow the creation of the children, because it marks just those that
        // exist at this moment.
        for (auto* child : findChildren<QWidget*>()) child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    // Paints the background, outline, focus ring and selection mark. The name, version and path
    // are child labels that draw themselves on top.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Half a pixel in on each side: a row 300 wide is filled from 0.5 to 299.5, which keeps
        // the fill within the outline drawn after it.
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QColor ink = DS::ink.resolved(this);
        if (isChecked()) {
            QColor fill = ink;
            fill.setAlphaF(0.05f);
            painter.fillPath(Shapes::continuousRoundedRect(shape, 10), fill);
            ink.setAlphaF(0.15f);
            Shapes::strokeInside(painter, QRectF(rect()), 10, ink, 1);
        } else {
            Shapes::strokeInside(painter, QRectF(rect()), 10, DS::hairline.resolved(this), 1);
        }
        // Comes after the normal outline on purpose: the ring is 2 wide on the same rectangle and
        // covers the line of 1 below it, for checked and unchecked rows alike.
        if (hasFocus()) Shapes::strokeInside(painter, QRectF(rect()), 10, DS::halvineText.resolved(this), 2);
        QColor tint = isChecked() ? DS::halvineText.resolved(this) : DS::inkSecondary.resolved(this);
        if (!isChecked()) tint.setAlphaF(0.55f);
        // Top and bottom both move by 1, so the mark slides down one pixel and stays 17 by 17. The
        // ring drawn for an unchecked row is inset by 1.5 on each side, which gives an ellipse of
        // 14 by 14.
        const QRectF mark = QRectF(mark_->geometry()).adjusted(0, 1, 0, 1);
        if (isChecked()) {
            SystemSymbol::paint(painter, QStringLiteral("checkmark.circle.fill"), mark, tint);
        } else {
            // The set has no empty circle: a ring of the symbol's weight.
            painter.setPen(QPen(tint, 1.5));
            painter.drawEllipse(mark.adjusted(1.5, 1.5, -1.5, -1.5));
        }
    }

private:
    // An empty widget that reserves 17 by 17 in the layout. paintEvent() draws the mark at its
    // geometry, so the mark follows the layout without positions of its own.
    QWidget* mark_;
};

}  // namespace

// Creates the widgets from top to bottom, then connects the footer and the model, and calls
// refresh() last, because refresh() touches widgets of all the cards and of the footer. Handlers
// here pass a choice to the model; what is shown comes from the refresh methods.
CustomCommandSheet::CustomCommandSheet(Executors executors, CustomCommandPorts ports, QWidget* parent)
    : QDialog(parent), model_(new CustomCommandViewModel(executors, std::move(ports), this)) {
    setWindowModality(Qt::WindowModal);
    setPlainWindowTitle(*this, QStringLiteral("Run Windows command"));
    setAccessibleName(QStringLiteral("Run Windows command"));
    resize(defaultWidth, defaultHeight);
    setMinimumSize(minimumWidth, minimumHeight);
    setFont(DesignFonts::system(13));
    QPalette tinted = palette();
    tinted.setColor(QPalette::Window, DS::canvas.resolved(this));
    // This sends a PaletteChange to the dialog while its widgets do not exist yet. changeEvent()
    // recognises that by statusText_ still being null and skips its refresh.
    setPalette(tinted);
    setAutoFillBackground(true);

    auto* frame = new QVBoxLayout(this);
    frame->setContentsMargins(0, 0, 0, 0);
    frame->setSpacing(0);
    auto* header = new DialogHeader(QStringLiteral("Run Windows command"), QString(), {}, this);
    header->setContentsMargins(20, 16, 20, 16);
    frame->addWidget(header);
    auto divider = [this] {
        auto* line = new QFrame(this);
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        QPalette p = line->palette();
        p.setColor(QPalette::Window, DS::hairline.resolved(this));
        line->setPalette(p);
        return line;
    };
    frame->addWidget(divider());

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the bar always there, the viewport keeps its width when rows are added or removed, so
    // wrapped notes do not reflow as the content starts or stops overflowing.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    useDesignScrollBars(*scroll);
    scroll->viewport()->setAutoFillBackground(false);
    auto* cards = new QWidget(scroll);
    auto* cardColumn = new QVBoxLayout(cards);
    cardColumn->setContentsMargins(20, 20, 20, 20);
    cardColumn->setSpacing(16);
    scroll->setWidget(cards);
    frame->addWidget(scroll, 1);

    // 1. Target.
    QVBoxLayout* target = nullptr;
    QWidget* targetSection = section(cards, 12, target);
    {
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        row->addWidget(rowLabel(QStringLiteral("Environment"), targetSection));
        // The spinner, the picker and the "none found" text share this row, and refreshTarget()
        // makes exactly one of them visible.
        bottleSearching_ = spinnerRow(QString::fromUtf8("Finding environments\u2026"), targetSection);
        row->addWidget(bottleSearching_);
        bottlePicker_ = new QComboBox(targetSection);
        bottlePicker_->setAccessibleName(QStringLiteral("Environment"));
        bottlePicker_->setMaximumWidth(320);
        row->addWidget(bottlePicker_);
        noBottle_ = commandText(QStringLiteral("No initialized environments found"), DS::bad, DesignFonts::system(13),
                                targetSection);
        row->addWidget(noBottle_);
        row->addStretch(1);
        target->addLayout(row);

        prefixLine_ = new QWidget(targetSection);
        auto* prefix = new QHBoxLayout(prefixLine_);
        prefix->setContentsMargins(0, 0, 0, 0);
        prefix->setSpacing(12);
        auto* prefixLabel = commandText(QStringLiteral("Prefix"), DS::inkSecondary, DesignFonts::system(11, QFont::Medium),
                                        prefixLine_);
        prefixLabel->setFixedWidth(commandLabelWidth);
        prefix->addWidget(prefixLabel);
        prefixPath_ = new MiddleElidedPath(DS::inkSecondary, prefixLine_);
        prefix->addWidget(prefixPath_, 1);
        target->addWidget(prefixLine_);

        auto* exe = new QHBoxLayout();
        exe->setSpacing(12);
        exe->addWidget(rowLabel(QStringLiteral("Executable"), targetSection));
        executableField_ = new TextField(TextField::Chrome::well, targetSection);
        executableField_->setPlaceholderText(QStringLiteral("Choose a Windows .exe"));
        executableField_->setFont(DesignFonts::monospaced(12));
        executableField_->setAccessibleName(QStringLiteral("Executable"));
        exe->addWidget(executableField_, 1);
        auto* choose = new SecondaryButton(QString::fromUtf8("Choose\u2026"), ButtonSize::regular, targetSection);
        choose->setAccessibleName(QString::fromUtf8("Choose\u2026"));
        choose_ = choose;
        exe->addWidget(choose);
        target->addLayout(exe);
        auto* note = commandText(QStringLiteral("Uses the executable's folder as its working directory."), DS::inkSecondary,
                                 DesignFonts::system(11), targetSection, true);
        note->setContentsMargins(commandLabelWidth + 12, 0, 0, 0);
        target->addWidget(note);

        // `activated` comes from a choice by the user and not from setCurrentIndex(), so
        // refreshTarget() can set the picker without writing back to the model. The name is read
        // from the item's data, since the item's text is a title that may differ from it.
        connect(bottlePicker_, &QComboBox::activated, this, [this](int index) {
            model_->setSelectedBottleName(bottlePicker_->itemData(index).toString().toStdString());
        });
        // `textEdited` is silent on setText(), so a path that the model supplies, such as one
        // picked with the chooser, is shown without being sent back to it.
        connect(executableField_, &QLineEdit::textEdited, this,
                [this](const QString& text) { model_->setExecutablePath(text); });
        connect(choose, &QAbstractButton::clicked, this, [this] { model_->chooseExecutable(); });
    }
    cardColumn->addWidget(commandCard(QStringLiteral("Target"), QStringLiteral("shippingbox"), targetSection, cards));

    // 2. Wine runtime.
    QVBoxLayout* runtime = nullptr;
    QWidget* runtimeSection = section(cards, 10, runtime);
    {
        bindingBox_ = new QFrame(runtimeSection);
        bindingLayout_ = new QVBoxLayout(bindingBox_);
        bindingLayout_->setContentsMargins(10, 10, 10, 10);
        bindingLayout_->setSpacing(4);
        runtime->addWidget(bindingBox_);
        runtimeSearching_ = spinnerRow(QString::fromUtf8("Finding installed runtimes\u2026"), runtimeSection);
        runtime->addWidget(runtimeSearching_);
        noRuntime_ = commandText(QStringLiteral("No executable Wine runtime was found on this Mac."), DS::bad,
                                 DesignFonts::system(13), runtimeSection, true);
        runtime->addWidget(noRuntime_);
        runtimeList_ = section(runtimeSection, 7, runtimeListLayout_);
        runtime->addWidget(runtimeList_);
        // The ids of the buttons are positions in shownRuntimeIDs_. refreshRuntimes() sets both
        // together, and a click finds its runtime through that list.
        runtimeGroup_ = new QButtonGroup(this);
        runtimeGroup_->setExclusive(true);
        connect(runtimeGroup_, &QButtonGroup::idClicked, this, [this](int index) {
            // Guards the lookup against an id that is no position in the list now shown; such a
            // click is ignored.
            if (index >= 0 && static_cast<size_t>(index) < shownRuntimeIDs_.size()) {
                model_->setSelectedRuntimeID(shownRuntimeIDs_[static_cast<size_t>(index)]);
            }
        });
    }
    cardColumn->addWidget(commandCard(QStringLiteral("Wine runtime"), QStringLiteral("cpu"), runtimeSection, cards));

    // 3. Graphics stack.
    QVBoxLayout* graphics = nullptr;
    QWidget* graphicsSection = section(cards, 12, graphics);
    {
        auto* row = new QHBoxLayout();
        row->setSpacing(12);
        row->addWidget(rowLabel(QStringLiteral("Stack"), graphicsSection));
        stackPicker_ = new QComboBox(graphicsSection);
        stackPicker_->setAccessibleName(QStringLiteral("Graphics stack"));
        stackPicker_->setMaximumWidth(330);
        // refreshGraphics() casts the picker's model back to QStandardItemModel to enable and
        // disable single items, so the picker must keep a model of this type. The picker is its
        // parent and deletes it.
        stackPicker_->setModel(new QStandardItemModel(stackPicker_));
        row->addWidget(stackPicker_, 1);
        row->addStretch(0);
        graphics->addLayout(row);
        moltenVKRow_ = new QWidget(graphicsSection);
        auto* vk = new QHBoxLayout(moltenVKRow_);
        vk->setContentsMargins(0, 0, 0, 0);
        vk->setSpacing(12);
        vk->addWidget(rowLabel(QStringLiteral("MoltenVK"), moltenVKRow_));
        moltenVKPicker_ = new QComboBox(moltenVKRow_);
        moltenVKPicker_->setAccessibleName(QStringLiteral("MoltenVK"));
        moltenVKPicker_->setMaximumWidth(330);
        moltenVKPicker_->setModel(new QStandardItemModel(moltenVKPicker_));
        vk->addWidget(moltenVKPicker_, 1);
        graphics->addWidget(moltenVKRow_);
        graphics->addWidget(commandText(
            QString::fromUtf8("Applies to this command. Install or repair components in Game settings \u2192 Graphics."),
            DS::inkSecondary, DesignFonts::system(11), graphicsSection, true));
        // The index is a position in commandStacks().
        connect(stackPicker_, &QComboBox::activated, this, [this](int index) {
            if (index >= 0) model_->setSelectedGraphicsStack(commandStacks()[static_cast<size_t>(index)]);
            // Reads the choice back at once, whether or not the model announced a change: the
            // picker goes to the stack that the model now holds, and the MoltenVK row appears or
            // disappears with it.
            refresh();
        });
        connect(moltenVKPicker_, &QComboBox::activated, this, [this](int index) {
            if (index >= 0) model_->setSelectedMoltenVKSource(commandMoltenVKSources()[static_cast<size_t>(index)]);
            refresh();
        });
    }
    cardColumn->addWidget(commandCard(QStringLiteral("Graphics stack"), QStringLiteral("display"), graphicsSection, cards));

    // 4. Arguments.
    cardColumn->addWidget(rowListCard(
        QStringLiteral("Arguments"), QStringLiteral("list.bullet.rectangle"), QStringLiteral("Add argument"),
        QStringLiteral("One argument per row. Spaces, quotes and empty rows are passed exactly as typed."), cards,
        argumentRows_, addArgument_));
    // The click creates no widgets. The new row appears when a refresh finds an id in the model
    // that is not among the shown ones.
    connect(addArgument_, &QAbstractButton::clicked, this, [this] { model_->addArgument(); });

    // 5. Environment.
    cardColumn->addWidget(rowListCard(
        QStringLiteral("Environment"), QStringLiteral("slider.horizontal.3"), QStringLiteral("Add variable"),
        QStringLiteral("Environment, loader, sync, Steam identity and DYLD variables are protected. They cannot be "
                       "changed here."),
        cards, environmentRows_, addVariable_));
    connect(addVariable_, &QAbstractButton::clicked, this, [this] { model_->addEnvironmentRow(); });

    // 6. Run status.
    QVBoxLayout* output = nullptr;
    QWidget* outputSection = section(cards, 10, output);
    {
        auto* row = new QHBoxLayout();
        row->setSpacing(8);
        // A holder whose content refreshStatus() throws away and replaces. Its layout must stay in
        // place, as that method uses it without a check.
        statusIconSlot_ = new QWidget(outputSection);
        auto* slot = new QHBoxLayout(statusIconSlot_);
        slot->setContentsMargins(0, 0, 0, 0);
        row->addWidget(statusIconSlot_);
        statusText_ = new QLabel(outputSection);
        statusText_->setTextFormat(Qt::PlainText);
        statusText_->setFont(DesignFonts::system(12, QFont::Medium));
        row->addWidget(statusText_);
        row->addStretch(1);
        output->addLayout(row);
        errorText_ = commandText(QString(), DS::bad, DesignFonts::system(12), outputSection, true);
        errorText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        output->addWidget(errorText_);
        log_ = new MiniLogView({}, 8, outputSection);
        log_->setAccessibleName(QStringLiteral("Output"));
        output->addWidget(log_);
        statusNote_ = commandText(
            QStringLiteral("Status follows the Wine launcher. Child processes may continue after it exits."),
            DS::inkSecondary, DesignFonts::system(12), outputSection, true);
        output->addWidget(statusNote_);
    }
    cardColumn->addWidget(commandCard(QStringLiteral("Run status"), QStringLiteral("waveform.path.ecg"), outputSection, cards));
    cardColumn->addStretch(1);

    frame->addWidget(divider());

    // Footer.
    auto* footer = new QWidget(this);
    footer->setAutoFillBackground(true);
    QPalette bar = footer->palette();
    bar.setColor(QPalette::Window, DS::inset.resolved(this));
    footer->setPalette(bar);
    auto* footerColumn = new QVBoxLayout(footer);
    footerColumn->setContentsMargins(20, 14, 20, 14);
    footerColumn->setSpacing(10);
    formIssue_ = commandText(QString(), DS::inkSecondary, DesignFonts::system(12), footer, true);
    footerColumn->addWidget(formIssue_);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(10);
    logsMenu_ = new QToolButton(footer);
    logsMenu_->setText(QStringLiteral("Logs"));
    logsMenu_->setAccessibleName(QStringLiteral("Logs"));
    logsMenu_->setAutoRaise(true);
    logsMenu_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(logsMenu_);
    menu->addAction(QStringLiteral("Open logs folder"), this, [this] { model_->openLogsFolder(); });
    auto* reveal = menu->addAction(QStringLiteral("Reveal latest log"), this, [this] { model_->revealLatestLog(); });
    // Asked each time the menu opens, so the entry is right even when a log appeared without a
    // refresh in between. Until the first opening it stays hidden.
    connect(menu, &QMenu::aboutToShow, this, [this, reveal] { reveal->setVisible(model_->latestLogURL().has_value()); });
    reveal->setVisible(false);
    logsMenu_->setMenu(menu);
    buttons->addWidget(logsMenu_);
    createLog_ = new QCheckBox(QStringLiteral("Create log"), footer);
    createLog_->setAccessibleName(QStringLiteral("Create log"));
    buttons->addWidget(createLog_);
    buttons->addStretch(1);
    auto* close = new SecondaryButton(QStringLiteral("Close"), ButtonSize::regular, footer);
    close->setAccessibleName(QStringLiteral("Close"));
    close_ = close;
    buttons->addWidget(close);
    run_ = new PrimaryButton(QStringLiteral("Run"), ButtonSize::regular, footer);
    run_->setAccessibleName(QStringLiteral("Run"));
    buttons->addWidget(run_);
    footerColumn->addLayout(buttons);
    frame->addWidget(footer);

    // Unlike `activated` and `textEdited`, `toggled` also fires when refreshStatus() sets the box.
    // That is harmless to the flow, because what it then sends is the value just read from the
    // model, and refreshStatus() sets the box only when the two differ.
    connect(createLog_, &QCheckBox::toggled, this, [this](bool on) { model_->setCreateLog(on); });
    // Escape is the dialog's own reject(): it closes at any time and stops nothing.
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    connect(run_, &QAbstractButton::clicked, this, [this] { model_->run(); });
    // Output gets its own, smaller path: a change of output redraws the status part without
    // comparing the row lists or setting the tab order again.
    connect(model_, &CustomCommandViewModel::changed, this, [this] { refresh(); });
    connect(model_, &CustomCommandViewModel::outputChanged, this, [this] { refreshStatus(); });
    // Shows the model's state as it is before anything was loaded; showEvent() starts the loading
    // later.
    refresh();
}

// Builds a sheet with the standard ports. An empty `chooser` is replaced by qtFileChooser().
CustomCommandSheet* CustomCommandSheet::make(Executors executors, std::shared_ptr<HostServices> host, QWidget* parent,
                                             FileChooser chooser) {
    if (!chooser) chooser = qtFileChooser();
    // The ports have to exist before the sheet, yet the file chooser needs the sheet as its parent
    // window. The chooser's callback therefore shares this holder, which is filled once the sheet
    // is constructed. The QPointer inside owns nothing and turns null when the sheet is deleted,
    // so the callback does not keep the sheet alive and cannot pass on a dangling pointer.
    auto holder = std::make_shared<QPointer<QWidget>>();
    auto* sheet = new CustomCommandSheet(
        executors,
        CustomCommandPorts::standard(std::move(host),
                                     [holder, chooser = std::move(chooser)](const std::filesystem::path& start,
                                                                            CustomCommandPorts::ExecutableAnswer answer) {
                                         FileRequest request = windowsExecutableRequest(
                                             QStringLiteral("Choose a Windows executable"), start);
                                         request.prompt = QStringLiteral("Choose");
                                         chooser(request, holder->data(), std::move(answer));
                                     }),
        parent);
    *holder = sheet;
    return sheet;
}

QAbstractButton* CustomCommandSheet::runButton() const { return run_; }
QAbstractButton* CustomCommandSheet::closeButton() const { return close_; }

std::vector<QAbstractButton*> CustomCommandSheet::runtimeRows() const {
    std::vector<QAbstractButton*> rows;
    for (auto* button : runtimeGroup_->buttons()) rows.push_back(button);
    // Sorts by button id, which is the position in the runtime list, so the result runs from top
    // to bottom as on screen; orderTabs() relies on that.
    std::sort(rows.begin(), rows.end(), [this](QAbstractButton* a, QAbstractButton* b) {
        return runtimeGroup_->id(a) < runtimeGroup_->id(b);
    });
    return rows;
}

void CustomCommandSheet::keyPressEvent(QKeyEvent* event) {
    // Key_Enter is the Enter key of the keypad. Its extra keypad modifier does no harm, since the
    // test below looks at the Control bit alone. On macOS, Qt reports the Command key as that
    // modifier.
    const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (isReturn) {
        // Ctrl+Return runs, and only while Run may; Return alone runs nothing.
        if ((event->modifiers() & Qt::ControlModifier) && model_->canRun()) model_->run();
        // Return is taken here with or without the modifier and even when the model cannot run. If
        // it went on to QDialog, the dialog would click its default button.
        event->accept();
        return;
    }
    // Escape is the dialog's reject(): it closes at any time and stops nothing.
    QDialog::keyPressEvent(event);
}

void CustomCommandSheet::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    // Colours picked per state follow a change of appearance.
    if (event->type() == QEvent::PaletteChange && statusText_) {
        // Without this, refreshRuntimes() would find the same binding as before and leave the box
        // in the old colours. refresh() sets palettes on child widgets and not on the dialog, so
        // it does not lead back into this handler.
        shownBinding_.reset(); // its fill is picked here, not by a token
        refresh();
    }
}

void CustomCommandSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog gets a show event each time it is shown again, and the loading should be asked for
    // only the first time.
    if (shown_) return;
    shown_ = true;
    model_->loadLocalOptionsIfNeeded();
}

// Can be called at any time, since each part compares with what is shown before it rebuilds rows.
// orderTabs() has to come last: the steps before it may have replaced row widgets, and the chain
// must be made of the new ones.
void CustomCommandSheet::refresh() {
    refreshTarget();
    refreshRuntimes();
    refreshGraphics();
    refreshArguments();
    refreshEnvironment();
    refreshStatus();
    orderTabs();
}

// Tab order follows the order of creation by default, which would put rows made later behind the
// footer. The chain is laid anew from top to bottom. With one argument, for example, its field and
// its remove button come between the MoltenVK picker and the add button.
void CustomCommandSheet::orderTabs() {
    std::vector<QWidget*> chain{bottlePicker_, executableField_, choose_};
    for (auto* row : runtimeRows()) chain.push_back(row);
    chain.insert(chain.end(), {stackPicker_, moltenVKPicker_});
    chain.insert(chain.end(), argumentWidgets_.begin(), argumentWidgets_.end());
    chain.push_back(addArgument_);
    chain.insert(chain.end(), environmentWidgets_.begin(), environmentWidgets_.end());
    chain.insert(chain.end(), {addVariable_, logsMenu_, createLog_, close_, run_});
    // Links neighbours, so n widgets take n - 1 calls. Hidden ones, such as the MoltenVK picker,
    // stay in the chain, as Tab passes over them.
    for (size_t i = 1; i < chain.size(); ++i) QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void CustomCommandSheet::refreshTarget() {
    const auto& model = *model_;
    bottleSearching_->setVisible(model.isDiscovering());
    bottlePicker_->setVisible(!model.isDiscovering() && !model.bottles().empty());
    noBottle_->setVisible(!model.isDiscovering() && model.bottles().empty());
    // Compares count, names and order before refilling, so an unrelated change leaves the items
    // alone. With 2 items and 3 environments the count already differs and the loop does not run.
    bool same = bottlePicker_->count() == static_cast<int>(model.bottles().size());
    for (int i = 0; same && i < bottlePicker_->count(); ++i) {
        same = bottlePicker_->itemData(i).toString().toStdString() == model.bottles()[static_cast<size_t>(i)].name;
    }
    if (!same) {
        bottlePicker_->clear();
        // Combo box items draw plain text already. A launcher's environment goes by the
        // launcher's name; the folder name stays the item's data.
        for (const auto& bottle : model.bottles())
            bottlePicker_->addItem(model.bottleTitle(bottle), QString::fromStdString(bottle.name));
    }
    // Adding the first item to an empty combo box selects it, so the index is always set from the
    // model afterwards. findData() gives -1 for a name that is not in the list, and the picker
    // then shows no choice.
    bottlePicker_->setCurrentIndex(bottlePicker_->findData(QString::fromStdString(model.selectedBottleName())));
    const Bottle* bottle = model.selectedBottle();
    prefixLine_->setVisible(bottle != nullptr);
    // The member has a more general type because MiddleElidedPath is local to this source. The
    // cast holds as long as the constructor creates prefixPath_ as that type.
    if (bottle) static_cast<MiddleElidedPath*>(prefixPath_)->setPath(QString::fromStdString(bottle->prefix.string()));
    // setText() moves the cursor to the end. While the user types, the model already has the same
    // text, so the comparison keeps the cursor where it is.
    if (executableField_->text() != model.executablePath()) executableField_->setText(model.executablePath());
}

void CustomCommandSheet::refreshRuntimes() {
    const auto& model = *model_;
    auto binding = model.runtimeBinding();
    bindingBox_->setVisible(binding.has_value());
    // From here on `binding` also tells whether the box must be rebuilt: an unchanged one is
    // reset, and the block below is skipped. That is why the visibility is set before. A binding
    // that has gone counts as a change, so the old content is cleared and nothing replaces it.
    if (binding != shownBinding_) {
        shownBinding_ = binding;
        clearLayout(bindingLayout_);
    } else {
        binding.reset();
    }
    if (binding) {
        const bool resolved = binding->isResolved;
        QPalette p = bindingBox_->palette();
        QColor fill = resolved ? DS::inset.resolved(this) : DS::warn.resolved(this);
        // The warning colour is used as a faint wash of 7 percent; a resolved binding keeps the
        // plain inset fill.
        if (!resolved) fill.setAlphaF(0.07f);
        p.setColor(QPalette::Window, fill);
        bindingBox_->setPalette(p);
        bindingBox_->setAutoFillBackground(true);
        bindingBox_->setAccessibleName(binding->title);
        auto* head = new QHBoxLayout();
        head->setSpacing(7);
        head->addWidget(commandSymbol(resolved ? QStringLiteral("checkmark.shield.fill")
                                               : QStringLiteral("exclamationmark.triangle.fill"),
                                      resolved ? DS::good : DS::warn, 13, bindingBox_));
        head->addWidget(commandText(binding->title, DS::ink, DesignFonts::system(12, QFont::DemiBold), bindingBox_));
        head->addWidget(commandText(binding->kindLabel, DS::inkSecondary, DesignFonts::monospaced(11), bindingBox_));
        head->addStretch(1);
        bindingLayout_->addLayout(head);
        if (binding->path) {
            auto* path = commandText(*binding->path, DS::inkSecondary, DesignFonts::monospaced(10), bindingBox_, true);
            path->setTextInteractionFlags(Qt::TextSelectableByMouse);
            path->setAccessibleName(*binding->path);
            bindingLayout_->addWidget(path);
        }
        bindingLayout_->addWidget(commandText(binding->detail, resolved ? DS::inkSecondary : DS::warn,
                                              DesignFonts::system(11), bindingBox_, true));
    }
    runtimeSearching_->setVisible(model.isDiscovering());
    noRuntime_->setVisible(!model.isDiscovering() && model.runtimes().empty());
    runtimeList_->setVisible(!model.isDiscovering() && !model.runtimes().empty());

    std::vector<std::string> ids;
    for (const auto& choice : model.runtimes()) ids.push_back(choice.id);
    // Rebuilding just on a change of ids lets a focused row keep its focus through other
    // refreshes.
    if (ids != shownRuntimeIDs_) {
        for (auto* button : runtimeGroup_->buttons()) {
            // deleteLater() leaves the old button alive until control returns to the event loop.
            // It has to leave the group now, or it would share ids with the new buttons and turn
            // up in runtimeRows(). buttons() returns a copy of the list, so removing inside the
            // loop is fine.
            runtimeGroup_->removeButton(button);
            button->deleteLater();
        }
        shownRuntimeIDs_ = ids;
        int index = 0;
        for (const auto& choice : model.runtimes()) {
            auto* row = new RuntimeRowButton(choice, runtimeList_);
            // Ids count up from 0 in the order of the model's list. With the ids "a" and "b", the
            // second row gets 1, and a click on it finds shownRuntimeIDs_[1], which is "b".
            runtimeGroup_->addButton(row, index++);
            runtimeListLayout_->addWidget(row);
        }
    }
    // An exclusive group cannot show "none checked" on its own.
    runtimeGroup_->setExclusive(false);
    for (auto* button : runtimeGroup_->buttons()) {
        const auto index = static_cast<size_t>(runtimeGroup_->id(button));
        // When no row matches the model's selection, all of them end unchecked. setChecked() does
        // not emit idClicked, so nothing is sent to the model.
        button->setChecked(index < shownRuntimeIDs_.size() && shownRuntimeIDs_[index] == model.selectedRuntimeID());
        button->update();
    }
    // Exclusive again, so that the user's next click unchecks the previous row.
    runtimeGroup_->setExclusive(true);
}

void CustomCommandSheet::refreshGraphics() {
    const auto& model = *model_;
    // `labels` and `enabled` are read with the same index and must have equal length. Items are
    // created only when their number differs, which for these fixed lists means the first call;
    // afterwards they are changed in place. A `current` of -1 shows no choice.
    auto fill = [](QComboBox* picker, const std::vector<QString>& labels, const std::vector<bool>& enabled, int current) {
        auto* items = static_cast<QStandardItemModel*>(picker->model());
        if (items->rowCount() != static_cast<int>(labels.size())) {
            items->clear();
            for (size_t i = 0; i < labels.size(); ++i) items->appendRow(new QStandardItem());
        }
        for (size_t i = 0; i < labels.size(); ++i) {
            auto* item = items->item(static_cast<int>(i));
            item->setText(labels[i]);
            // A disabled item cannot be picked by the user, but setCurrentIndex() still shows it,
            // so a selected stack that is unavailable remains visible as the current one.
            item->setEnabled(enabled[i]);
        }
        picker->setCurrentIndex(current);
    };
    std::vector<QString> labels;
    std::vector<bool> enabled;
    int current = -1;
    for (const auto stack : commandStacks()) {
        // Taken before the label is appended, so the size so far is the index of this stack: for
        // dxmt, second in the list, one label is present and `current` becomes 1.
        if (stack == model.selectedGraphicsStack()) current = static_cast<int>(labels.size());
        labels.push_back(model.graphicsStackLabel(stack));
        enabled.push_back(model.isGraphicsStackAvailable(stack));
    }
    fill(stackPicker_, labels, enabled, current);
    // The vectors are used again for the second picker. Without clearing them it would get 8 + 3 =
    // 11 items, and its indexes would no longer match commandMoltenVKSources().
    labels.clear();
    enabled.clear();
    current = -1;
    for (const auto source : commandMoltenVKSources()) {
        if (source == model.selectedMoltenVKSource()) current = static_cast<int>(labels.size());
        labels.push_back(model.moltenVKLabel(source));
        enabled.push_back(model.isMoltenVKSourceAvailable(source));
    }
    fill(moltenVKPicker_, labels, enabled, current);
    const auto stack = model.selectedGraphicsStack();
    // For the other stacks, dxvkMacOS among them, the row is hidden, though its picker has been
    // filled all the same.
    moltenVKRow_->setVisible(stack == GraphicsStack::dxvk || stack == GraphicsStack::vkd3d ||
                             stack == GraphicsStack::moltenVK);
}

void CustomCommandSheet::refreshArguments() {
    const auto& rows = model_->arguments();
    std::vector<QUuid> ids;
    for (const auto& row : rows) ids.push_back(row.id);
    // Text is left out of the comparison: an edit goes from the field to the model, and the field
    // is not written again. Adding or removing one row changes the ids and rebuilds all rows from
    // the model's values, which are current because each edit was passed on.
    if (ids != shownArgumentIDs_) {
        clearLayout(argumentRows_);
        // These are plain pointers to the widgets just marked for deletion, so the list has to be
        // emptied together with the layout, before orderTabs() runs.
        argumentWidgets_.clear();
        shownArgumentIDs_ = ids;
        auto* parent = argumentRows_->parentWidget();
        for (const auto& row : rows) {
            auto* block = new QVBoxLayout();
            block->setSpacing(4);
            auto* line = new QHBoxLayout();
            line->setSpacing(8);
            auto* field = new TextField(TextField::Chrome::well, parent);
            field->setPlaceholderText(QStringLiteral("One argument token"));
            field->setFont(DesignFonts::monospaced(12));
            field->setAccessibleName(QStringLiteral("Argument"));
            field->setObjectName(row.id.toString());
            // Windows takes no longer command line; a paste past it is cut, and the row says so.
            field->setMaxLength(argumentLimit);
            field->setText(row.value);
            line->addWidget(field, 1);
            auto* remove = removeButton(QStringLiteral("Remove argument"), parent);
            line->addWidget(remove);
            argumentWidgets_.insert(argumentWidgets_.end(), {field, remove});
            block->addLayout(line);
            auto* tooLong = commandText(QString::fromUtf8(argumentTooLongText), DS::bad, DesignFonts::system(11), parent, true);
            tooLong->setAccessibleName(QStringLiteral("Argument too long"));
            tooLong->hide();
            block->addWidget(tooLong);
            argumentRows_->addLayout(block);
            // Emitted when part of a paste is cut off as well as when a key is refused. The length
            // is checked because the limit is not the only possible reason for a refusal. With the
            // label as context, the connection ends when the label is deleted.
            connect(field, &QLineEdit::inputRejected, tooLong, [field, tooLong] {
                if (field->text().size() >= argumentLimit) tooLong->show();
            });
            connect(field, &QLineEdit::textEdited, tooLong, [tooLong](const QString& text) {
                // A text exactly at the limit keeps the note, so a paste that was just cut does
                // not hide it again.
                if (text.size() < argumentLimit) tooLong->hide();
            });
            // The handlers keep the id by value. `row` refers to an element in the model's list,
            // which may move or go, and a position would be wrong after an earlier row is removed.
            const QUuid id = row.id;
            connect(field, &QLineEdit::textEdited, this, [this, id](const QString& text) { model_->setArgumentValue(id, text); });
            connect(remove, &QAbstractButton::clicked, this, [this, id] { model_->removeArgument(id); });
        }
    }
}

void CustomCommandSheet::refreshEnvironment() {
    const auto& rows = model_->environmentRows();
    std::vector<QUuid> ids;
    for (const auto& row : rows) ids.push_back(row.id);
    auto* parent = environmentRows_->parentWidget();
    if (ids != shownEnvironmentIDs_) {
        clearLayout(environmentRows_);
        environmentWidgets_.clear();
        // Points to issue labels inside the rows just cleared, so it must be emptied with them.
        // The loop below creates the new entries.
        environmentIssues_.clear();
        shownEnvironmentIDs_ = ids;
        for (const auto& row : rows) {
            auto* block = new QVBoxLayout();
            block->setSpacing(4);
            auto* line = new QHBoxLayout();
            line->setSpacing(8);
            auto* name = new TextField(TextField::Chrome::well, parent);
            name->setPlaceholderText(QStringLiteral("NAME"));
            name->setFont(DesignFonts::monospaced(12));
            name->setFixedWidth(210);
            name->setAccessibleName(QStringLiteral("Variable name"));
            name->setText(row.name);
            line->addWidget(name);
            auto* value = new TextField(TextField::Chrome::well, parent);
            value->setPlaceholderText(QStringLiteral("Value"));
            value->setFont(DesignFonts::monospaced(12));
            value->setAccessibleName(QStringLiteral("Variable value"));
            value->setText(row.value);
            line->addWidget(value, 1);
            auto* remove = removeButton(QStringLiteral("Remove environment variable"), parent);
            line->addWidget(remove);
            // Kept in the order name, value, remove, which is the order in which Tab will visit
            // them.
            environmentWidgets_.insert(environmentWidgets_.end(), {name, value, remove});
            block->addLayout(line);
            auto* issue = commandText(QString(), DS::bad, DesignFonts::system(10, QFont::Medium), parent, true);
            issue->setVisible(false);
            environmentIssues_[row.id] = issue;
            block->addWidget(issue);
            environmentRows_->addLayout(block);
            const QUuid id = row.id;
            connect(name, &QLineEdit::textEdited, this, [this, id](const QString& text) { model_->setEnvironmentName(id, text); });
            connect(value, &QLineEdit::textEdited, this,
                    [this, id](const QString& text) { model_->setEnvironmentValue(id, text); });
            connect(remove, &QAbstractButton::clicked, this, [this, id] { model_->removeEnvironmentRow(id); });
        }
    }
    // Runs on every refresh, outside the comparison of ids, because whether a row has an issue
    // depends on the text typed into it and not on which rows there are.
    for (const auto& row : rows) {
        // Never found by name among the children: the lines of the rows just replaced are still
        // children until their deferred deletion, under the same row ids.
        const auto found = environmentIssues_.find(row.id);
        if (found == environmentIssues_.end()) continue;
        TokenLabel* issue = found->second;
        const auto text = model_->environmentIssue(row.id);
        setPlainText(*issue, text.value_or(QString()));
        issue->setAccessibleName(text.value_or(QString()));
        issue->setVisible(text.has_value());
    }
}

// Also called alone when output changes, so it must not depend on the other refresh steps having
// run before it.
void CustomCommandSheet::refreshStatus() {
    const auto& model = *model_;
    using Kind = CustomCommandViewModel::RunStatus::Kind;
    const Kind kind = model.status().kind;
    const bool busy = kind == Kind::starting || kind == Kind::running;

    // The icon or spinner is replaced and not updated, as the two are different kinds of widget
    // and the icon's symbol and colour depend on the status.
    clearLayout(statusIconSlot_->layout());
    if (busy) {
        auto* spinner = new Spinner(14, statusIconSlot_);
        spinner->setAccessibleName(QStringLiteral("In progress"));
        statusIconSlot_->layout()->addWidget(spinner);
    } else {
        QWidget* icon = commandSymbol(model.statusSymbol(), model.statusColor(), 14, statusIconSlot_);
        statusIconSlot_->layout()->addWidget(icon);
    }
    setPlainText(*statusText_, model.statusText());
    statusText_->setAccessibleName(model.statusText());
    QPalette statusPalette = statusText_->palette();
    // The colour changes with the status, so it is resolved here on each call; a change of
    // appearance reaches it through changeEvent() and refresh().
    statusPalette.setColor(QPalette::WindowText, model.statusColor().resolved(this));
    statusText_->setPalette(statusPalette);

    errorText_->setVisible(model.errorMessage().has_value());
    setPlainText(*errorText_, model.errorMessage().value_or(QString()));
    errorText_->setAccessibleName(model.errorMessage().value_or(QString()));
    // The log is shown while a command starts or runs even if it has printed nothing yet.
    log_->setVisible(!model.outputLines().empty() || busy);
    QStringList lines;
    const auto& all = model.outputLines();
    // Keeps the last 8 lines: with 20 lines it starts at 12 and takes 12 to 19, with 5 it starts
    // at 0. The comparison comes first because the sizes are unsigned, and 5 - 8 would wrap to a
    // huge number.
    for (size_t i = all.size() > 8 ? all.size() - 8 : 0; i < all.size(); ++i) lines.push_back(all[i]);
    log_->setLines(lines);
    statusNote_->setVisible(kind != Kind::idle);

    const auto issue = model.formIssue();
    formIssue_->setVisible(issue.has_value());
    setPlainText(*formIssue_, issue.value_or(QString()));
    formIssue_->setAccessibleName(issue.value_or(QString()));
    if (createLog_->isChecked() != model.createLog()) createLog_->setChecked(model.createLog());
    const QString runTitle = kind == Kind::starting  ? QString::fromUtf8("Starting\u2026")
                             : kind == Kind::running ? QString::fromUtf8("Running\u2026")
                                                     : QStringLiteral("Run");
    run_->setText(runTitle);
    run_->setAccessibleName(runTitle);
    run_->setSymbol(QStringLiteral("play.fill"));
    // The click handler calls run() without a check of its own, so this state is what keeps the
    // button from running when the model says no. Ctrl+Return does not go through the button and
    // asks canRun() itself.
    run_->setEnabled(model.canRun());
}

}  // namespace kw::app
