/*
 * Builds and keeps up to date the settings dialog of one game: a sidebar of sections, a scrolling
 * column with one page a section, and a footer. The widgets hold no settings themselves. A user's
 * choice calls a method of the view model, and the model's changed signal runs refresh, which
 * writes the model's state back into the widgets of the selected section and then redoes the Tab
 * order. Widgets are built once, before the first refresh; only the GameSettingsBlock parts get
 * new content later, under a key made from what they show. Each way out of the dialog first asks
 * the model whether it may be dismissed.
 */
#include "GameSettings/GameCompatibilitySettingsView.hpp"

#include "CustomCommand/CustomCommandSheet.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "GameSettings/GameSettingsControls.hpp"
#include "LauncherManagement/LauncherServices.hpp"
#include "State/AppState.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>

namespace kw::app {

namespace {

using Model = GameSettingsViewModel;

// The label starts empty and gets its text through setPlainText, because a QLabel given text
// directly guesses whether it is rich text, and a game's title or a file name could look like
// markup. The accessible name is set along with the text, so code that changes the text of such a
// label later has to set both, as refresh does for the badge, the save error and the status.
TokenLabel* settingsLabel(const QString& text, const ColorToken& token, const QFont& font, QWidget* parent,
                          bool wraps = false) {
    auto* label = new TokenLabel(QString(), token, font, parent);
    setPlainText(*label, text);
    label->setAccessibleName(text);
    label->setWordWrap(wraps);
    return label;
}

// A hairline, horizontal or vertical.
class SettingsHairline : public QWidget {
public:
    // Only the thickness is fixed; the length comes from the layout the line is put into.
    SettingsHairline(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
        if (orientation == Qt::Horizontal)
            setFixedHeight(1);
        else
            setFixedWidth(1);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The token is resolved at each paint rather than kept as a colour, so a repaint is enough
        // to follow a change of appearance.
        painter.fillRect(rect(), DS::hairline.resolved(this));
    }
};

// The symbol when the set has a drawing for it (or a near one), else an empty box of its width.
QWidget* settingsSymbol(const QString& name, const ColorToken& token, int size, int boxWidth, QWidget* parent) {
    // An empty result means there is nothing to draw. The plain widget then made gets the same
    // fixed size as a symbol would, so the texts of neighbouring rows still line up. The
    // accessible name is the name asked for, even where another drawing stands in for it.
    const QString drawn = drawnSettingsSymbol(name);
    QWidget* view = drawn.isEmpty() ? new QWidget(parent) : new SymbolView(drawn, token, size, boxWidth, parent);
    view->setFixedSize(boxWidth, size);
    view->setAccessibleName(name);
    return view;
}

// Title over a wrapping detail.
QWidget* settingText(const QString& title, const QString& detail, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    // The title does not wrap, so its length counts towards the row's minimum width; only the
    // detail below it gives way by breaking into more lines.
    column->addWidget(settingsLabel(title, DS::ink, DesignFonts::system(13, QFont::Medium), box));
    column->addWidget(settingsLabel(detail, DS::inkSecondary, DesignFonts::system(11.5), box, true));
    return box;
}

QWidget* sectionHeading(const QString& title, const QString& detail, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    column->addWidget(settingsLabel(title, DS::ink, DesignFonts::system(17, QFont::DemiBold), box));
    column->addWidget(settingsLabel(detail, DS::inkSecondary, DesignFonts::system(12.5), box, true));
    return box;
}

// A titled settings group; returns the column the content goes into.
QVBoxLayout* settingsCard(const QString& title, QVBoxLayout* into, QWidget* parent) {
    // The content widget has no parent here and is handed to the SettingsGroup. Callers may create
    // their widgets with the page as parent: once added to the returned layout, or to a row that
    // is added to it, Qt moves them under this content widget, because a layout reparents what it
    // manages to the widget it lays out.
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(settingsLabel(title, DS::inkSecondary, DesignFonts::system(12, QFont::DemiBold), content));
    auto* body = new QVBoxLayout();
    body->setSpacing(8);
    // The body has to join the column before it is returned, so that whatever is added to it later
    // finds an owning widget at once.
    column->addLayout(body);
    auto* group = new SettingsGroup(16, content, parent);
    group->setAccessibleName(title);
    into->addWidget(group);
    return body;
}

void addReadout(QVBoxLayout* into, QWidget* parent, const QString& icon, const QString& title, const QString& value,
                const QString& detail) {
    // The row is filled before it joins the target layout, so its widgets need the parent passed
    // in until then. The text takes all the spare width through its stretch of 1, which pushes the
    // value to the right edge, at least 20 pixels from the text.
    auto* row = new QHBoxLayout();
    row->setSpacing(12);
    row->addWidget(settingsSymbol(icon, DS::inkSecondary, 15, 22, parent), 0, Qt::AlignTop);
    row->addWidget(settingText(title, detail, parent), 1);
    row->addSpacing(20);
    auto* shown = settingsLabel(value, DS::inkSecondary, DesignFonts::system(11.5, QFont::DemiBold), parent);
    shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
    row->addWidget(shown, 0, Qt::AlignTop);
    into->addLayout(row);
}

void addEmptyReadout(QVBoxLayout* into, QWidget* parent, const QString& icon, const QString& title,
                     const QString& detail) {
    // This variant has no value column. It stands in for a list that has no entries, or for a plan
    // that could not be resolved, and has margins above and below since it is the card's only row.
    auto* row = new QHBoxLayout();
    row->setContentsMargins(0, 4, 0, 4);
    row->setSpacing(12);
    row->addWidget(settingsSymbol(icon, DS::inkSecondary, 16, 24, parent), 0, Qt::AlignTop);
    row->addWidget(settingText(title, detail, parent), 1);
    into->addLayout(row);
}

void addDivider(QVBoxLayout* into, QWidget* parent) { into->addWidget(new SettingsHairline(Qt::Horizontal, parent)); }

GameSettingsNote* warningNote(const QString& text, QWidget* parent) {
    return new GameSettingsNote(QStringLiteral("exclamationmark.triangle.fill"), DS::warn, 0.09, text,
                                DesignFonts::system(11.5), parent);
}

// Fills a picker with its options, each enabled or not, showing `current`.
void fillPicker(QComboBox* picker, const std::vector<QString>& labels, const std::vector<bool>& enabled, int current) {
    // Filling the rows and setting the index would otherwise emit index changes as if something
    // had been chosen. The blocker covers the picker only, not its item model, so the picker's own
    // view still hears that rows changed.
    const QSignalBlocker quiet(picker);
    auto* items = static_cast<QStandardItemModel*>(picker->model());
    // Rows are made anew only when their number changes. Otherwise the existing items are updated
    // in place, so a refresh that merely changes labels or enabled states does not empty the list
    // first.
    if (items->rowCount() != static_cast<int>(labels.size())) {
        items->clear();
        for (size_t i = 0; i < labels.size(); ++i) items->appendRow(new QStandardItem());
    }
    // Both vectors are read up to the length of the labels, so enabled must be at least as long.
    // showOptions guarantees that by pushing to both in one loop.
    for (size_t i = 0; i < labels.size(); ++i) {
        auto* item = items->item(static_cast<int>(i));
        item->setText(labels[i]);
        item->setEnabled(enabled[i]);
    }
    // An index of -1 leaves the picker with no row chosen, which is what showOptions passes when
    // the current value is not among the options.
    picker->setCurrentIndex(current);
}

// Row i of the picker stands for options[i], and the handlers connected in the build methods turn
// a row back into a value by the same order. For example, windowsVersions() with windows10 as the
// current value gives three rows and index 1. The list shown here and the list read by the handler
// must therefore agree in order.
template <class T, class Label, class Enabled>
void showOptions(QComboBox* picker, const std::vector<T>& options, const T& current, Label label, Enabled enabled) {
    std::vector<QString> labels;
    std::vector<bool> flags;
    // Stays -1 when no option equals the current value, so the picker shows nothing rather than a
    // wrong option. Were a value listed twice, the later row would win, as the loop does not stop
    // at a match.
    int index = -1;
    for (size_t i = 0; i < options.size(); ++i) {
        if (options[i] == current) index = static_cast<int>(i);
        labels.push_back(label(options[i]));
        flags.push_back(enabled(options[i]));
    }
    fillPicker(picker, labels, flags, index);
    picker->setProperty("options", QVariant::fromValue(static_cast<int>(options.size())));
}

// The fixed lists below are used twice each: refresh fills the picker from them, and the picker's
// handler indexes them with the chosen row. Reordering a list is safe for that reason, while
// filling a picker from some other list than its handler reads would select wrong values.
const std::vector<WindowsVersion>& windowsVersions() {
    static const std::vector<WindowsVersion> all{WindowsVersion::windows7, WindowsVersion::windows10,
                                                 WindowsVersion::windows11};
    return all;
}
const std::vector<KeyboardInputMode>& keyboardModes() {
    static const std::vector<KeyboardInputMode> all{KeyboardInputMode::currentLayout, KeyboardInputMode::usPhysical};
    return all;
}
const std::vector<GraphicsAPI>& graphicsAPIs() {
    static const std::vector<GraphicsAPI> all{GraphicsAPI::automatic,  GraphicsAPI::direct3D9,  GraphicsAPI::direct3D10,
                                              GraphicsAPI::direct3D11, GraphicsAPI::direct3D12, GraphicsAPI::vulkan,
                                              GraphicsAPI::openGL};
    return all;
}
const std::vector<RayTracingMode>& rayTracingModes() {
    static const std::vector<RayTracingMode> all{RayTracingMode::automatic, RayTracingMode::disabled,
                                                 RayTracingMode::enabled};
    return all;
}
const std::vector<MoltenVKSelection::Source>& moltenVKSources() {
    static const std::vector<MoltenVKSelection::Source> all{
        MoltenVKSelection::Source::automatic, MoltenVKSelection::Source::bundled, MoltenVKSelection::Source::installed};
    return all;
}

// The widgets of a layout that take focus by Tab, in layout (reading) order.
void collectTabStops(QLayout* layout, std::vector<QWidget*>& into) {
    if (!layout) return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget()) {
            // isHidden is true for a widget hidden on purpose, but not for one whose window merely
            // has not been shown yet. The first refresh runs from the constructor, when nothing is
            // visible, so a test of isVisible would find no stops at all. Skipping a hidden widget
            // skips everything inside it too, such as the MoltenVK row for a stack without Vulkan.
            if (widget->isHidden()) continue;
            // A disabled widget is left out of the chain, which is one reason the order is worked
            // out again at each refresh.
            if ((widget->focusPolicy() & Qt::TabFocus) && widget->isEnabled()) into.push_back(widget);
            collectTabStops(widget->layout(), into);
            // The content of a scroll area is not held in a layout of the area, so the walk above
            // would miss it and it has to be entered separately.
            if (auto* scroll = qobject_cast<QScrollArea*>(widget); scroll && scroll->widget())
                collectTabStops(scroll->widget()->layout(), into);
        } else if (QLayout* nested = item->layout()) {
            collectTabStops(nested, into);
        }
    }
}

}  // namespace

// --- Construction ----------------------------------------------------------------------------------

GameCompatibilitySettingsView::GameCompatibilitySettingsView(Executors executors, GameSettingsApplication& application,
                                                             GameSettingsChecks checks, CompatProfile profile,
                                                             std::optional<ManagedGameSettingsTarget> managedTarget,
                                                             CustomCommandMaker customCommand, QWidget* parent)
    : QDialog(parent),
      model_(new GameSettingsViewModel(executors, application, std::move(checks), std::move(profile),
                                       std::move(managedTarget), this)),
      customCommand_(std::move(customCommand)) {
    // A profile without a title still gets a window title. The header inside the dialog shows the
    // profile's title as it is, with its own "Game settings" line.
    setPlainWindowTitle(*this, model_->profile().title.empty() ? QStringLiteral("Game settings")
                                                               : QString::fromStdString(model_->profile().title));
    resize(defaultWidth, defaultHeight);
    setMinimumSize(minimumWidth, minimumHeight);
    setAutoFillBackground(true);
    // The order matters: refresh reads the pickers, toggles and blocks that build creates, so it
    // must not run earlier. Connecting after build means no change signal can reach a half-built
    // dialog, and the direct call to refresh then shows the state the model already has.
    build();
    connect(model_, &GameSettingsViewModel::changed, this, [this] { refresh(); });
    refresh();
}

GameCompatibilitySettingsView::~GameCompatibilitySettingsView() = default;

GameCompatibilitySettingsView* GameCompatibilitySettingsView::forSteamTitle(AppState& state, const CompatProfile& profile,
                                                                            QWidget* parent) {
    // The view's constructor takes the application by reference, so something has to keep it
    // alive. It is created here, passed as a reference, and then moved into the view; moving the
    // owning pointer does not move the object, so the reference handed over earlier stays valid.
    auto application = GameSettingsApplication::over(state);
    auto* view = new GameCompatibilitySettingsView(
        Executors{state.guiExecutor(), state.workerExecutor()}, *application, GameSettingsChecks::standard(), profile,
        std::nullopt,
        [&state](QWidget* window) -> QDialog* {
            // Runs only when the sheet is opened, and uses the AppState captured by reference, so
            // the state has to outlive the dialog.
            return CustomCommandSheet::make(Executors{state.guiExecutor(), state.workerExecutor()},
                                            state.services().host, window);
        },
        parent);
    view->ownedApplication_ = std::move(application);
    return view;
}

GameCompatibilitySettingsView* GameCompatibilitySettingsView::forManagedGame(AppState& state,
                                                                             std::shared_ptr<LauncherServices> launchers,
                                                                             ManagedGameSettingsTarget target,
                                                                             QWidget* parent) {
    auto application = GameSettingsApplication::over(state);
    // The profile is copied out before target is moved from. Both are arguments of the same
    // constructor call, and the order in which arguments are evaluated is not fixed, so reading
    // target.context.profile in the call itself could see an emptied target.
    const CompatProfile profile = target.context.profile;
    // The empty braces stand for no custom-command maker. A view for a managed game is meant to
    // offer no such command, and presentCustomCommand returns at once without a maker.
    auto* view = new GameCompatibilitySettingsView(Executors{state.guiExecutor(), state.workerExecutor()}, *application,
                                                   GameSettingsChecks::standard(std::move(launchers)), profile,
                                                   std::move(target), {}, parent);
    // As in forSteamTitle, the view takes over the application that its model was built on.
    view->ownedApplication_ = std::move(application);
    return view;
}

void GameCompatibilitySettingsView::build() {
    // Lays out, from top to bottom, the header, the middle part with sidebar and content, and the
    // footer, with hairlines between them. Only the middle has a stretch, so resizing the window
    // gives all extra height to it. No setting is shown yet: labels for changing text start empty
    // and pickers have no rows until refresh fills them.
    auto* whole = new QVBoxLayout(this);
    whole->setContentsMargins(0, 0, 0, 0);
    whole->setSpacing(0);

    auto* header = new DialogHeader(QString::fromStdString(model_->profile().title), QStringLiteral("Game settings"),
                                    {}, this);
    auto* headerBox = new QHBoxLayout();
    headerBox->setContentsMargins(20, 16, 20, 16);
    headerBox->addWidget(header);
    whole->addLayout(headerBox);
    whole->addWidget(new SettingsHairline(Qt::Horizontal, this));

    auto* middle = new QHBoxLayout();
    middle->setSpacing(0);
    whole->addLayout(middle, 1);

    // Sidebar.
    auto* sidebar = new QWidget(this);
    sidebar->setFixedWidth(184);
    auto* side = new QVBoxLayout(sidebar);
    side->setContentsMargins(14, 14, 14, 14);
    side->setSpacing(5);
    // The buttons are stored in the order of Model::sections(), and refresh and showEvent use a
    // section's position there as the index of its button.
    for (const auto section : Model::sections()) {
        auto* button = new GameSettingsSectionButton(Model::symbol(section), Model::title(section), sidebar);
        // A click only tells the model. Which button looks checked and which page is visible is
        // set in refresh from the model's selected section.
        connect(button, &QAbstractButton::clicked, this, [this, section] { model_->setSelectedSection(section); });
        side->addWidget(button);
        sectionButtons_.push_back(button);
    }
    side->addStretch(1);
    auto* badgeRow = new QHBoxLayout();
    badgeRow->setContentsMargins(4, 12, 0, 12);
    badgeRow->setSpacing(6);
    // An empty holder for the badge's symbol. The symbol differs between the two schemes in
    // drawing and colour, so refresh replaces the widget in this holder instead of changing it.
    badgeSymbolSlot_ = new QWidget(sidebar);
    auto* slotLayout = new QHBoxLayout(badgeSymbolSlot_);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    badgeRow->addWidget(badgeSymbolSlot_);
    badge_ = settingsLabel(QString(), DS::ink, DesignFonts::system(11, QFont::DemiBold), sidebar, true);
    badgeRow->addWidget(badge_, 1);
    side->addLayout(badgeRow);
    middle->addWidget(sidebar);
    middle->addWidget(new SettingsHairline(Qt::Vertical, this));

    // Content column.
    scroll_ = new QScrollArea(this);
    useDesignScrollBars(*scroll_);
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The scroll area itself is no Tab stop; only the controls inside it are.
    scroll_->setFocusPolicy(Qt::NoFocus);
    // With the bar always there, the width left for the content is the same on short and long
    // pages, so wrapped texts do not break differently when the section changes. With no
    // horizontal bar, the content has to fit the viewport's width, which is why long texts wrap or
    // may shrink.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Made without a parent, since setWidget below gives the column to the scroll area.
    auto* column = new QWidget();
    auto* content = new QVBoxLayout(column);
    content->setContentsMargins(20, 20, 20, 20);
    content->setSpacing(20);
    auto* schemeRow = new QHBoxLayout();
    schemeRow->addWidget(settingsLabel(QStringLiteral("Profile"), DS::ink, DesignFonts::system(13, QFont::Medium), column));
    schemeRow->addStretch(1);
    schemePicker_ = new GameSettingsSegmentedControl(
        {Model::title(Model::SchemeMode::recommended), Model::title(Model::SchemeMode::custom)},
        QStringLiteral("Compatibility scheme"), column);
    schemePicker_->setFixedWidth(220);
    // Segment 0 is the recommended scheme and segment 1 the custom one. The titles above and the
    // setCurrent call in refresh use the same order, so all three have to change together.
    connect(schemePicker_, &GameSettingsSegmentedControl::chosen, this, [this](int index) {
        model_->chooseSchemeMode(index == 0 ? Model::SchemeMode::recommended : Model::SchemeMode::custom);
    });
    schemeRow->addWidget(schemePicker_);
    content->addLayout(schemeRow);
    // Sits above the pages, not in one of them, so a failed save is visible whichever section is
    // selected. Its text can be selected with the mouse, for copying the message.
    saveError_ = settingsLabel(QString(), DS::bad, DesignFonts::system(12), column, true);
    saveError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    content->addWidget(saveError_);
    // The pages are built from left to right, as a braced list guarantees, and pages_ keeps that
    // order. It must match Model::sections(), because refresh shows pages_[i] when section i is
    // selected. All four stay in the column for the dialog's life, with three of them hidden.
    for (auto* page : {buildCompatibilityPage(), buildGraphicsPage(), buildDependenciesPage(), buildDiagnosticsPage()}) {
        page->setParent(column);
        content->addWidget(page);
        pages_.push_back(page);
    }
    // Takes up the height left under a short page, so the page stays at the top instead of being
    // spread over the viewport.
    content->addStretch(1);
    scroll_->setWidget(column);
    middle->addWidget(scroll_, 1);

    whole->addWidget(new SettingsHairline(Qt::Horizontal, this));
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(20, 14, 20, 14);
    footer->setSpacing(12);
    restore_ = new SecondaryButton(QStringLiteral("Restore Recommended"), ButtonSize::regular, this);
    restore_->setAccessibleName(QStringLiteral("Restore Recommended"));
    connect(restore_, &QAbstractButton::clicked, this, [this] { model_->restoreRecommended(); });
    footer->addWidget(restore_);
    status_ = settingsLabel(QString(), DS::inkSecondary, DesignFonts::system(12), this);
    footer->addWidget(status_);
    footer->addStretch(1);
    done_ = new PrimaryButton(QStringLiteral("Done"), ButtonSize::regular, this);
    done_->setAccessibleName(QStringLiteral("Done"));
    connect(done_, &QAbstractButton::clicked, this, [this] {
        // The button is already disabled when the dialog may not be dismissed, but that state is
        // as old as the last refresh, so the model is asked again at the click.
        if (model_->canDismiss()) accept();
    });
    footer->addWidget(done_);
    whole->addLayout(footer);
}

// Creates the row and an empty picker, filed under its title. The caller connects the handler, and
// the matching refresh method supplies the options. The title serves as visible text, accessible
// name and lookup key at once, so renaming a setting also means changing the string its refresh
// method looks up.
QComboBox* GameCompatibilitySettingsView::addPicker(QVBoxLayout* into, const QString& title, const QString& detail,
                                                    int width, QWidget* parent) {
    auto* row = new QHBoxLayout();
    row->setSpacing(18);
    row->addWidget(settingText(title, detail, parent), 1);
    row->addSpacing(16);
    auto* picker = new QComboBox(parent);
    // fillPicker casts the picker's model to this type, and uses its items to disable single
    // options while still listing them.
    picker->setModel(new QStandardItemModel(picker));
    picker->setFixedWidth(width);
    picker->setAccessibleName(title);
    // Strong focus accepts Tab and a click but not the mouse wheel, so scrolling the page across a
    // picker does not move the focus to it. The Tab part is also what collectTabStops looks for.
    picker->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(picker);
    into->addLayout(row);
    // A second picker with the same title would replace the first in this map, and the first would
    // no longer be refreshed. Titles must therefore differ across all pages, not just within a
    // card.
    pickers_[title] = picker;
    return picker;
}

// The counterpart of addPicker for on/off settings, with the same layout and the same use of the
// title as a key, but in a map of its own. The caller decides whether the box can be changed and
// what a click does.
QCheckBox* GameCompatibilitySettingsView::addToggle(QVBoxLayout* into, const QString& title, const QString& detail,
                                                    QWidget* parent) {
    auto* row = new QHBoxLayout();
    row->setSpacing(18);
    row->addWidget(settingText(title, detail, parent), 1);
    row->addSpacing(16);
    auto* toggle = new QCheckBox(parent);
    toggle->setAccessibleName(title);
    toggle->setFocusPolicy(Qt::StrongFocus);
    row->addWidget(toggle);
    into->addLayout(row);
    toggles_[title] = toggle;
    return toggle;
}

// Builds the frame of the page once. The pickers are filled by refreshCompatibility, which also
// gives content to the two blocks made here, the sync note and the executable rules.
QWidget* GameCompatibilitySettingsView::buildCompatibilityPage() {
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(sectionHeading(QStringLiteral("Compatibility"), QStringLiteral("Runtime and input for this game."), page));

    auto* layer = settingsCard(QStringLiteral("Compatibility layer"), column, page);
    auto* runtime = addPicker(layer, QStringLiteral("Runtime"), QStringLiteral("Windows compatibility engine."), 195, page);
    // The activated signal comes only from a user's choice, not from setCurrentIndex, so filling
    // the picker in a refresh cannot write a setting back to the model. This holds for all the
    // pickers of the dialog.
    connect(runtime, &QComboBox::activated, this, [this](int index) {
        // The runtime options depend on the model's state, so the list is asked for again here
        // instead of being kept. The range check covers -1 and a list that has become shorter than
        // the picker; the row is then ignored.
        const auto options = model_->displayedRuntimeOptions();
        if (index >= 0 && index < static_cast<int>(options.size())) model_->chooseRuntime(options[index]);
    });
    addDivider(layer, page);
    auto* windows = addPicker(layer, QStringLiteral("Windows version"),
                              QStringLiteral("Windows version reported by this game."), 195, page);
    connect(windows, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(windowsVersions().size()))
            model_->chooseWindowsVersion(windowsVersions()[index]);
    });
    addDivider(layer, page);
    auto* sync = addPicker(layer, QStringLiteral("Sync mode"),
                           QStringLiteral("Applies to the whole Wine session. Halvorn may restart the environment to "
                                          "change modes."),
                           195, page);
    connect(sync, &QComboBox::activated, this, [this](int index) {
        // As with the runtime, this list comes from the model at the time of the choice and has to
        // be in the order refreshCompatibility showed.
        const auto options = model_->displayedSyncOptions();
        if (index >= 0 && index < static_cast<int>(options.size())) model_->chooseSyncMode(options[index]);
    });
    // Holds the warning about sync modes. It belongs to the layer card, right under the picker it
    // explains, and is given content only when the model has a note.
    syncNote_ = new GameSettingsBlock(page);
    layer->addWidget(syncNote_);
    addDivider(layer, page);
    auto* skip = addToggle(layer, QString::fromUtf8("Skip audio/video decoding \u00b7 profile only"),
                           QStringLiteral("There is no safe universal Wine switch. This Duro records the request but "
                                          "refuses launch until a verified per-title codec rule exists."),
                           page);
    // It only shows what the profile or a stored override sets.
    skip->setEnabled(false);

    auto* input = settingsCard(QStringLiteral("Input"), column, page);
    // The detail text is read from the model once, while the page is built; refreshes change the
    // picker's options but not this description.
    auto* keyboard = addPicker(input, QStringLiteral("Keyboard mapping"), model_->keyboardDetail(), 195, page);
    connect(keyboard, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(keyboardModes().size()))
            model_->chooseKeyboardInput(keyboardModes()[index]);
    });

    auto* rulesCard = settingsCard(QStringLiteral("Executable rules"), column, page);
    // The rules vary in number, so they live in a block that can be filled anew, while the card
    // around them is permanent.
    rules_ = new GameSettingsBlock(page);
    rulesCard->addWidget(rules_);
    return page;
}

// Builds the rendering pickers, the list of components, the MoltenVK part and a fixed note on
// shader caches. What depends on the chosen graphics stack is left to refreshGraphics.
QWidget* GameCompatibilitySettingsView::buildGraphicsPage() {
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(sectionHeading(QStringLiteral("Graphics"), QStringLiteral("Rendering and graphics components."), page));

    auto* rendering = settingsCard(QStringLiteral("Rendering"), column, page);
    auto* api = addPicker(rendering, QStringLiteral("Graphics API"), QStringLiteral("Automatic follows the game's settings."),
                          195, page);
    connect(api, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(graphicsAPIs().size())) model_->chooseGraphicsAPI(graphicsAPIs()[index]);
    });
    addDivider(rendering, page);
    auto* stack = addPicker(rendering, QStringLiteral("Graphics stack"),
                            QStringLiteral("Translates this game's graphics for your Mac."), 235, page);
    connect(stack, &QComboBox::activated, this, [this](int index) {
        // The same function supplies the options in refreshGraphics, so a row number means the
        // same stack in both places. Whether a stack may be selected is shown there by disabling
        // its row, not by leaving it out, which keeps the numbering fixed.
        const auto& options = gameSelectableGraphicsStacks();
        if (index >= 0 && index < static_cast<int>(options.size())) model_->chooseGraphicsStack(options[index]);
    });
    stackNote_ = new GameSettingsBlock(page);
    rendering->addWidget(stackNote_);
    addDivider(rendering, page);
    auto* rayTracing = addPicker(rendering, QStringLiteral("Ray tracing"),
                                 QStringLiteral("Enable only when the selected stack and title are both verified for DXR."),
                                 195, page);
    connect(rayTracing, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(rayTracingModes().size()))
            model_->chooseRayTracing(rayTracingModes()[index]);
    });
    addDivider(rendering, page);
    auto* hud = addToggle(rendering, QStringLiteral("Metal performance HUD"),
                          QStringLiteral("Show renderer and GPU performance in-game."), page);
    // The clicked signal is sent for a user's click but not for setChecked, so the refresh that
    // sets the box does not come back here. The value passed is the state after the click.
    connect(hud, &QCheckBox::clicked, this, [this](bool on) { model_->chooseMetalHUD(on); });

    auto* componentsCard = settingsCard(QStringLiteral("Graphics components"), column, page);
    components_ = new GameSettingsBlock(page);
    componentsCard->addWidget(components_);

    auto* vulkan = settingsCard(QStringLiteral("Vulkan to Metal"), column, page);
    // The picker gets a widget of its own around it so that the whole row, texts included, can be
    // hidden in one step when the selected stack does not use Vulkan.
    moltenVKRow_ = new QWidget(page);
    auto* moltenVKColumn = new QVBoxLayout(moltenVKRow_);
    moltenVKColumn->setContentsMargins(0, 0, 0, 0);
    auto* moltenVK = addPicker(moltenVKColumn, QStringLiteral("MoltenVK"),
                               QStringLiteral("Choose the Vulkan-to-Metal bridge for this game's selected Vulkan stack."),
                               195, moltenVKRow_);
    connect(moltenVK, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(moltenVKSources().size()))
            model_->chooseMoltenVKSource(moltenVKSources()[index]);
    });
    vulkan->addWidget(moltenVKRow_);
    // A readout in the same card that either names the pinned version or says that MoltenVK is not
    // used. The card is never left bare when the picker above is hidden.
    moltenVKReadout_ = new GameSettingsBlock(page);
    vulkan->addWidget(moltenVKReadout_);

    auto* shaders = settingsCard(QStringLiteral("Shader cache"), column, page);
    // Fixed text: nothing refreshes this readout, as it describes how caches are kept and not a
    // state of this game.
    addReadout(shaders, page, QStringLiteral("square.stack.3d.up.fill"), QStringLiteral("Per-stack shader cache"),
               QStringLiteral("Managed automatically"),
               QStringLiteral("Halvorn keeps shader data scoped to the selected stack; changing the picker does not "
                              "delete it."));
    return page;
}

// Apart from the heading and a fixed note, the page is one block, which refreshDependencies fills
// from the requirements the model reports.
QWidget* GameCompatibilitySettingsView::buildDependenciesPage() {
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(sectionHeading(QStringLiteral("Dependencies"),
                                     QStringLiteral("Runtime prerequisites declared by the verified game profile."), page));
    column->addWidget(new GameSettingsNote(QStringLiteral("info.circle.fill"), DS::info, 0.07,
                                           QStringLiteral("Requirements from this game's profile. Installation is "
                                                          "available only for components with a verified source and "
                                                          "checksum."),
                                           DesignFonts::system(12), page));
    auto* card = settingsCard(QStringLiteral("Profile requirements"), column, page);
    dependencies_ = new GameSettingsBlock(page);
    card->addWidget(dependencies_);
    return page;
}

// Combines a block for the resolved launch plan with fixed rows about the renderer and the logs.
// The plan block goes straight into the page and not into a card, because refreshDiagnostics puts
// a card of its own inside, titled by whether there is a plan or an error.
QWidget* GameCompatibilitySettingsView::buildDiagnosticsPage() {
    auto* page = new QWidget();
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(sectionHeading(QStringLiteral("Diagnostics"), QStringLiteral("Launch configuration and verification."),
                                     page));
    plan_ = new GameSettingsBlock(page);
    column->addWidget(plan_);

    auto* observed = settingsCard(QStringLiteral("Observed backend"), column, page);
    // This value is a constant of the page. The plan's table shows the same "Not verified" for
    // every role, so showing a measured renderer would mean changing both places.
    addReadout(observed, page, QStringLiteral("waveform.path.ecg"), QStringLiteral("Last verified renderer"),
               QStringLiteral("Not verified"), QStringLiteral("A diagnostic launch is needed to verify the renderer."));
    addDivider(observed, page);
    auto* logs = new QHBoxLayout();
    logs->addWidget(settingText(QStringLiteral("Detailed logs"),
                                QStringLiteral("Inspect the resolver, Wine and graphics-stack output."), page),
                    1);
    // Only a game that is not managed gets the button. The model's answer is read once here, so it
    // is taken as fixed for the life of the dialog.
    if (!model_->isManaged()) {
        customCommandButton_ = new SecondaryButton(QString::fromUtf8("Custom command\u2026"), ButtonSize::regular, page);
        customCommandButton_->setAccessibleName(QString::fromUtf8("Custom command\u2026"));
        connect(customCommandButton_, &QAbstractButton::clicked, this, [this] { presentCustomCommand(); });
        logs->addWidget(customCommandButton_);
    }
    logsButton_ = new SecondaryButton(QStringLiteral("Show logs folder"), ButtonSize::regular, page);
    logsButton_->setAccessibleName(QStringLiteral("Show logs folder"));
    connect(logsButton_, &QAbstractButton::clicked, this, [this] { model_->showLogsFolder(); });
    logs->addWidget(logsButton_);
    observed->addLayout(logs);
    return page;
}

// --- Refresh -------------------------------------------------------------------------------------

void GameCompatibilitySettingsView::refresh() {
    // Copies the model's state into the widgets and runs after construction and at each change
    // signal. It may run any number of times: setters are given absolute values, and parts that
    // are costly to build are guarded by a property or a key. It must not call methods that change
    // the model, or a change would lead to another refresh.
    const auto& model = *model_;
    const auto selected = model.selectedSection();
    // One index serves sections, buttons and pages, so there must be a page for each section.
    for (size_t i = 0; i < sectionButtons_.size(); ++i) {
        const bool isSelected = Model::sections()[i] == selected;
        sectionButtons_[i]->setChecked(isSelected);
        pages_[i]->setVisible(isSelected);
    }
    const bool recommended = model.schemeMode() == Model::SchemeMode::recommended;
    setPlainText(*badge_, model.schemeBadge());
    badge_->setAccessibleName(model.schemeBadge());
    // The slot remembers which symbol it holds: 1 for recommended, 2 for custom. A property never
    // set reads as 0, which equals neither, so the first refresh always creates a symbol; later
    // ones do so only when the scheme has switched.
    if (badgeSymbolSlot_->property("recommended").toInt() != (recommended ? 1 : 2)) {
        badgeSymbolSlot_->setProperty("recommended", recommended ? 1 : 2);
        // The old symbol is deleted once control returns to the event loop, not at this point, so
        // for a short while the slot holds both. Only direct children are taken, as their own
        // children go with them.
        for (auto* child : badgeSymbolSlot_->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) child->deleteLater();
        badgeSymbolSlot_->layout()->addWidget(
            recommended ? settingsSymbol(QStringLiteral("checkmark.seal.fill"), DS::good, 11, 14, badgeSymbolSlot_)
                        : settingsSymbol(QStringLiteral("slider.horizontal.3"), DS::halvineEnd, 11, 14, badgeSymbolSlot_));
    }
    // The index follows the order of the segments given in build: 0 for recommended, 1 for custom.
    schemePicker_->setCurrent(recommended ? 0 : 1);
    // Without an error the label is hidden and takes no room in the column. Its old text may stay,
    // since it is set again before the label is next seen.
    saveError_->setVisible(model.saveError().has_value());
    if (model.saveError()) {
        setPlainText(*saveError_, *model.saveError());
        saveError_->setAccessibleName(*model.saveError());
    }
    // Only the content is disabled while a managed save runs; the frame stays readable.
    scroll_->setEnabled(!model.saving());
    restore_->setEnabled(model.canRestoreRecommended());
    setPlainText(*status_, model.footerStatus());
    status_->setAccessibleName(model.footerStatus());
    done_->setEnabled(model.canDismiss());

    // Only the visible page is brought up to date. The others keep what they last showed, or stay
    // empty if never selected, until a refresh finds their section selected. Code must not read a
    // hidden page's widgets as the present state.
    switch (selected) {
    case Model::Section::compatibility: refreshCompatibility(); break;
    case Model::Section::graphics: refreshGraphics(); break;
    case Model::Section::dependencies: refreshDependencies(); break;
    case Model::Section::diagnostics: refreshDiagnostics(); break;
    }
    // Comes last, because the steps above decide what is hidden, disabled or newly created, and
    // the Tab order depends on all three.
    orderTabs();
}

// Fills the pickers from the scheme in effect, then the sync note, the toggle and the rules. The
// titles passed to at() must be exactly those given to addPicker and addToggle: an unknown title
// makes at() throw, where the picker() accessor would return null.
void GameCompatibilitySettingsView::refreshCompatibility() {
    const auto& model = *model_;
    const auto scheme = model.effectiveScheme();
    // The runtime's labels and enabled states come from the model, so an option can stay in the
    // list and be marked as not selectable. The Windows versions below have fixed labels and are
    // always enabled.
    showOptions(
        pickers_.at(QStringLiteral("Runtime")), model.displayedRuntimeOptions(), scheme.runtime,
        [&](RuntimePreference r) { return model.runtimeOptionLabel(r); },
        [&](RuntimePreference r) { return model.isRuntimeOptionEnabled(r); });
    showOptions(
        pickers_.at(QStringLiteral("Windows version")), windowsVersions(), scheme.windowsVersion,
        [](WindowsVersion v) { return Model::label(v); }, [](WindowsVersion) { return true; });
    showOptions(
        pickers_.at(QStringLiteral("Sync mode")), model.displayedSyncOptions(), scheme.syncMode,
        [&](SyncMode m) { return model.syncOptionLabel(m); }, [&](SyncMode m) { return model.isSyncSelectable(m); });
    const auto note = model.syncAvailabilityNote();
    // The builder dereferences the note, so it may run only when there is one; without a note the
    // key passed is empty. It also captures locals by reference, as the other builders here do,
    // and so can be used only during this call, not kept for later.
    syncNote_->show(note.value_or(QString()), [&](QVBoxLayout* into, QWidget* parent) {
        into->setContentsMargins(0, 8, 0, 0);
        into->addWidget(warningNote(*note, parent));
    });
    {
        auto* skip = toggles_.at(QString::fromUtf8("Skip audio/video decoding \u00b7 profile only"));
        // Setting the box from the scheme is not a user's action, so its signals are held back
        // until the end of this small scope.
        const QSignalBlocker quiet(skip);
        skip->setChecked(scheme.skipMediaDecoding);
    }
    showOptions(
        pickers_.at(QStringLiteral("Keyboard mapping")), keyboardModes(), scheme.keyboardInputMode,
        [](KeyboardInputMode m) { return Model::label(m); },
        [&](KeyboardInputMode m) { return model.isKeyboardInputSelectable(m); });

    // The key sums up the rules: a line for each, with its id and, after a bar, the graphics
    // stack, or nothing after the bar when the rule inherits it. A row that comes to show
    // something else must have that in the key too, or a change of it could leave old content on
    // screen.
    QString rulesKey = QStringLiteral("rules");
    for (const auto& rule : scheme.executableRules)
        rulesKey += QChar('\n') + QString::fromStdString(rule.id() + "|" +
                                                          (rule.graphicsStack ? toString(*rule.graphicsStack) : ""));
    rules_->show(rulesKey, [&](QVBoxLayout* into, QWidget* parent) {
        if (scheme.executableRules.empty()) {
            addEmptyReadout(into, parent, QStringLiteral("rectangle.stack.badge.play"), QStringLiteral("Default process plan"),
                            QStringLiteral("No executable-specific overrides are declared for this title."));
            return;
        }
        for (size_t i = 0; i < scheme.executableRules.size(); ++i) {
            const auto& rule = scheme.executableRules[i];
            // Dividers go before every row but the first, so there are none at the top or the
            // bottom of the card.
            if (i > 0) addDivider(into, parent);
            auto* row = new QHBoxLayout();
            row->setContentsMargins(0, 4, 0, 4);
            row->setSpacing(12);
            row->addWidget(settingsSymbol(rule.role == LaunchRole::game ? QStringLiteral("gamecontroller.fill")
                                                                        : QStringLiteral("app.badge"),
                                          DS::inkSecondary, 14, 22, parent));
            auto* texts = new QVBoxLayout();
            texts->setSpacing(3);
            auto* executable = settingsLabel(QString::fromStdString(rule.executable), DS::ink,
                                             DesignFonts::monospaced(12, QFont::Medium), parent);
            // A file name can be longer than the column is wide, and there is no horizontal scroll
            // bar. Ignoring the label's preferred width lets the layout cut it down to as little
            // as 40 pixels instead of widening the page; the tool tip then gives the full name.
            executable->setMinimumWidth(40);
            executable->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
            setPlainToolTip(*executable, QString::fromStdString(rule.executable));
            texts->addWidget(executable);
            texts->addWidget(settingsLabel(Model::label(rule.role), DS::inkSecondary, DesignFonts::system(11), parent));
            row->addLayout(texts, 1);
            // A rule without a stack of its own is shown as "Inherit" instead of being left blank.
            row->addWidget(settingsLabel(rule.graphicsStack ? Model::label(*rule.graphicsStack) : QStringLiteral("Inherit"),
                                         DS::inkSecondary, DesignFonts::system(11.5, QFont::Medium), parent));
            into->addLayout(row);
        }
    });
}

// Works from one copy of the effective scheme, so the pickers, the MoltenVK row and the readout
// all describe the same state. The chosen stack decides about the last two.
void GameCompatibilitySettingsView::refreshGraphics() {
    const auto& model = *model_;
    const auto scheme = model.effectiveScheme();
    showOptions(
        pickers_.at(QStringLiteral("Graphics API")), graphicsAPIs(), scheme.graphicsAPI,
        [&](GraphicsAPI a) { return model.graphicsAPIOptionLabel(a); },
        [&](GraphicsAPI a) { return model.isGraphicsAPISelectable(a); });
    showOptions(
        pickers_.at(QStringLiteral("Graphics stack")), gameSelectableGraphicsStacks(), scheme.graphicsStack,
        [&](GraphicsStack s) { return model.graphicsStackOptionLabel(s); },
        [&](GraphicsStack s) { return model.isGraphicsStackSelectable(s); });
    const auto note = model.graphicsStackNote();
    // Works like the sync note: the key is the note's text, so another text is another key, and
    // the builder relies on the note being there.
    stackNote_->show(note.value_or(QString()), [&](QVBoxLayout* into, QWidget* parent) {
        into->setContentsMargins(0, 8, 0, 0);
        into->addWidget(warningNote(*note, parent));
    });
    showOptions(
        pickers_.at(QStringLiteral("Ray tracing")), rayTracingModes(), scheme.rayTracing,
        [&](RayTracingMode m) { return model.rayTracingOptionLabel(m); },
        [&](RayTracingMode m) { return model.isRayTracingSelectable(m); });
    {
        // The box is set without signals; the model already has this value.
        auto* hud = toggles_.at(QStringLiteral("Metal performance HUD"));
        const QSignalBlocker quiet(hud);
        hud->setChecked(scheme.metalHUD);
    }

    // Components: made again when anything a row shows changes.
    QString key = QStringLiteral("components");
    // Each component adds a line with its status, button title, enabled flag (as 1 or 0) and
    // progress text. Installing changes the progress, so the key, and with it the content, may
    // change many times during one installation.
    for (const auto id : Model::componentOrder()) {
        key += QChar('\n') + model.componentStatusLabel(id) + QChar('|') + model.componentButtonTitle(id) +
               QChar('|') + QString::number(model.isComponentButtonEnabled(id)) + QChar('|') +
               model.componentProgress(id).value_or(QString());
    }
    // The extra D3DMetal row exists only for managed games, so its facts enter the key only then:
    // the status, the reason if there is one, and whether the stack is ready.
    if (model.isManaged())
        key += QChar('\n') + model.managedD3DMetalStatus() + QChar('|') + model.managedD3DMetalRowReason().value_or(QString()) +
               QString::number(model.isGraphicsStackReady(GraphicsStack::d3dMetalUser));
    key += QChar('\n') + model.componentInstallError().value_or(QString());
    components_->show(key, [&](QVBoxLayout* into, QWidget* parent) {
        // Tracks the first row by a flag, because the loop runs over ids and has no index to test.
        bool first = true;
        for (const auto id : Model::componentOrder()) {
            if (!first) addDivider(into, parent);
            first = false;
            auto* row = new QHBoxLayout();
            row->setContentsMargins(0, 4, 0, 4);
            row->setSpacing(12);
            row->addWidget(settingsSymbol(model.componentSymbol(id), model.componentColor(id), 15, 24, parent));
            auto* texts = new QVBoxLayout();
            texts->setSpacing(3);
            texts->addWidget(settingsLabel(model.componentTitle(id), DS::ink, DesignFonts::system(13, QFont::Medium), parent));
            texts->addWidget(
                settingsLabel(Model::componentDescription(id), DS::inkSecondary, DesignFonts::system(11.5), parent, true));
            // Progress is shown only while the model reports some. The text may wrap but its
            // height is limited to two lines plus 2 pixels, so with a line spacing of 13 it gets
            // 28 pixels at most and a long message cannot stretch the row.
            if (const auto progress = model.componentProgress(id)) {
                auto* line = settingsLabel(*progress, DS::info, DesignFonts::system(10.5), parent, true);
                line->setMaximumHeight(line->fontMetrics().lineSpacing() * 2 + 2);
                texts->addWidget(line);
            }
            row->addLayout(texts, 1);
            row->addSpacing(16);
            row->addWidget(settingsLabel(model.componentStatusLabel(id), model.componentColor(id),
                                         DesignFonts::system(10.5, QFont::DemiBold), parent));
            auto* button = new SecondaryButton(model.componentButtonTitle(id), ButtonSize::regular, parent);
            // The buttons of several rows can have the same title, so the component's id is added
            // to the accessible name to tell them apart.
            button->setAccessibleName(model.componentButtonTitle(id) + QChar(' ') +
                                      QString::fromStdString(toString(id)));
            button->setEnabled(model.isComponentButtonEnabled(id));
            // The id is captured by value because the click comes long after this builder and its
            // loop have ended. Nothing else from the builder may be captured here by reference.
            connect(button, &QAbstractButton::clicked, this, [this, id] { model_->installComponent(id); });
            row->addWidget(button);
            into->addLayout(row);
        }
        if (model.isManaged()) {
            addDivider(into, parent);
            auto* row = new QHBoxLayout();
            row->setContentsMargins(0, 4, 0, 4);
            row->setSpacing(12);
            row->addWidget(settingsSymbol(QStringLiteral("display"), DS::inkSecondary, 15, 24, parent), 0, Qt::AlignTop);
            auto* texts = new QVBoxLayout();
            texts->setSpacing(3);
            texts->addWidget(settingsLabel(QStringLiteral("Apple D3DMetal"), DS::ink, DesignFonts::system(13, QFont::Medium), parent));
            texts->addWidget(settingsLabel(QStringLiteral("Uses your imported GPTK graphics with this launcher's managed "
                                                          "Wine runtime."),
                                           DS::inkSecondary, DesignFonts::system(11.5), parent, true));
            // The reason is an additional line under the description and is left out entirely when
            // the model gives none.
            if (const auto reason = model.managedD3DMetalRowReason())
                texts->addWidget(settingsLabel(*reason, DS::inkSecondary, DesignFonts::system(11.5), parent, true));
            row->addLayout(texts, 1);
            row->addSpacing(12);
            row->addWidget(settingsLabel(model.managedD3DMetalStatus(), model.managedD3DMetalColor(),
                                         DesignFonts::system(10.5, QFont::DemiBold), parent),
                           0, Qt::AlignTop);
            into->addLayout(row);
        }
        // The error belongs to the list as a whole, so it goes below all rows. Its text is part of
        // the key, so it appears and disappears with the model's value.
        if (const auto error = model.componentInstallError()) {
            addDivider(into, parent);
            into->addSpacing(8);
            into->addWidget(warningNote(*error, parent));
        }
    });

    const bool vulkan = Model::isVulkanStack(scheme.graphicsStack);
    // Hiding the row also takes its picker out of the Tab order, since collectTabStops does not
    // enter hidden widgets.
    moltenVKRow_->setVisible(vulkan);
    // The picker is left as it was while hidden and is filled again as soon as a Vulkan stack is
    // in effect.
    if (vulkan) {
        showOptions(
            pickers_.at(QStringLiteral("MoltenVK")), moltenVKSources(), scheme.moltenVK.source,
            [&](MoltenVKSelection::Source s) { return model.moltenVKOptionLabel(s); },
            [&](MoltenVKSelection::Source s) { return model.isMoltenVKSourceSelectable(s); });
    }
    // Vulkan is part of the test because a scheme can still name an installed MoltenVK after its
    // stack was changed to one that does not use it. That case has to show the "not used" readout,
    // not the pinned version.
    const bool pinned = vulkan && scheme.moltenVK.source == MoltenVKSelection::Source::installed;
    // There are three cases. A Vulkan stack with an installed source gives "pinned " and the
    // version; a Vulkan stack with another source gives an empty key, as there is nothing to say;
    // any other stack gives "unused " and its label, so switching between two such stacks changes
    // the key and the text that names the stack.
    const QString readoutKey = vulkan ? (pinned ? QStringLiteral("pinned ") + model.pinnedMoltenVKVersion() : QString())
                                      : QStringLiteral("unused ") + Model::label(scheme.graphicsStack);
    moltenVKReadout_->show(readoutKey, [&](QVBoxLayout* into, QWidget* parent) {
        // The else branch is written for stacks without Vulkan only. It relies on the empty key of
        // the middle case bringing up no content.
        if (pinned) {
            addDivider(into, parent);
            into->addSpacing(8);
            addReadout(into, parent, QStringLiteral("checkmark.seal.fill"), QStringLiteral("Pinned installed version"),
                       model.pinnedMoltenVKVersion(),
                       QStringLiteral("The launch plan accepts only the verified component receipt."));
        } else {
            addReadout(into, parent, QStringLiteral("minus.circle"), QStringLiteral("MoltenVK"),
                       QStringLiteral("Not used by selected stack"),
                       Model::label(scheme.graphicsStack) +
                           QStringLiteral(" does not use a Vulkan-to-Metal bridge. Installing MoltenVK remains "
                                          "available above for other games."));
        }
    });
}

// Lists what the profile declares; the rows have no controls, and nothing here checks whether a
// dependency is installed, which is why the state shown is "Declared".
void GameCompatibilitySettingsView::refreshDependencies() {
    const auto dependencies = model_->dependencies();
    // Each dependency adds a line of id, version or "-", and flags. A required one with a checksum
    // and no version ends in "|-|rs"; an optional one with version 2.0 and no checksum ends in
    // "|2.0|o". Of the checksum only its presence counts, because the row shows no more than that.
    QString key = QStringLiteral("dependencies");
    for (const auto& d : dependencies)
        key += QChar('\n') + QString::fromStdString(d.id + "|" + d.version.value_or("-") + "|" +
                                                    (d.required ? "r" : "o") + (d.sha256 ? "s" : ""));
    dependencies_->show(key, [&](QVBoxLayout* into, QWidget* parent) {
        if (dependencies.empty()) {
            addEmptyReadout(into, parent, QStringLiteral("checkmark.shield"), QStringLiteral("No additional dependencies"),
                            QStringLiteral("The current profile does not declare a redistributable or Windows component."));
            return;
        }
        for (size_t i = 0; i < dependencies.size(); ++i) {
            const auto& d = dependencies[i];
            if (i > 0) addDivider(into, parent);
            auto* row = new QHBoxLayout();
            row->setContentsMargins(0, 5, 0, 5);
            row->setSpacing(12);
            row->addWidget(settingsSymbol(d.required ? QStringLiteral("shippingbox.fill") : QStringLiteral("shippingbox"),
                                          d.required ? DS::halvineEnd : DS::inkSecondary, 15, 22, parent));
            auto* texts = new QVBoxLayout();
            texts->setSpacing(3);
            texts->addWidget(settingsLabel(QString::fromStdString(d.id), DS::ink, DesignFonts::system(13, QFont::Medium), parent));
            // A line of short facts under the name. Version and checksum are added only when
            // declared, and the stretch at the end keeps whatever is there together at the left.
            auto* facts = new QHBoxLayout();
            facts->setSpacing(7);
            const QFont small = DesignFonts::system(10.5);
            facts->addWidget(settingsLabel(d.required ? QStringLiteral("Required") : QStringLiteral("Optional"),
                                           DS::inkSecondary, small, parent));
            if (d.version)
                facts->addWidget(settingsLabel(QStringLiteral("Version ") + QString::fromStdString(*d.version),
                                               DS::inkSecondary, small, parent));
            if (d.sha256) facts->addWidget(settingsLabel(QStringLiteral("Checksum pinned"), DS::inkSecondary, small, parent));
            facts->addStretch(1);
            texts->addLayout(facts);
            row->addLayout(texts, 1);
            row->addWidget(settingsLabel(QStringLiteral("Declared"), DS::info, DesignFonts::system(11, QFont::DemiBold), parent));
            into->addLayout(row);
        }
    });
}

// Asks the model for the launch plan and shows either a table with a row for each role or the
// reason why there is no plan. Plan and error are fetched once, so the key and the content made
// under it agree.
void GameCompatibilitySettingsView::refreshDiagnostics() {
    const auto plan = model_->resolvedPlan();
    QString key;
    std::optional<QString> error;
    if (plan) {
        // The prefixes "plan " and "error " keep the two kinds of content apart even if the texts
        // after them were alike.
        key = QStringLiteral("plan ") + model_->launchStrategyLabel(*plan);
        for (const auto& role : plan->roles)
            key += QChar('\n') + Model::label(role.role) + Model::roleExecutableText(role.executable) +
                   Model::label(role.graphicsAPI) + Model::label(role.graphicsStack) + Model::label(role.runtime) +
                   Model::label(role.syncMode);
    } else {
        // Asked for only when there is no plan. It may itself be missing, in which case the card
        // falls back to a general sentence.
        error = model_->resolverError();
        key = QStringLiteral("error ") + error.value_or(QString());
    }
    plan_->show(key, [&](QVBoxLayout* into, QWidget* parent) {
        if (!plan) {
            // The card is made inside the block, so its title can change along with its content.
            auto* card = settingsCard(QStringLiteral("Resolver error"), into, parent);
            addEmptyReadout(card, parent, QStringLiteral("exclamationmark.octagon.fill"),
                            QStringLiteral("This profile cannot be resolved"),
                            error.value_or(QStringLiteral("The compatibility profile contains an invalid value.")));
            return;
        }
        auto* card = settingsCard(QStringLiteral("Effective launch plan"), into, parent);
        addReadout(card, parent, QStringLiteral("point.3.connected.trianglepath.dotted"), QStringLiteral("Launch strategy"),
                   model_->launchStrategyLabel(*plan),
                   QStringLiteral("Resolved from the curated profile and this game's saved overrides."));
        addDivider(card, parent);
        // The table has fixed columns and may be wider than the page, whose own scroll area does
        // not move sideways. It therefore gets an area of its own that scrolls horizontally only.
        auto* tableScroll = new QScrollArea(parent);
        useDesignScrollBars(*tableScroll);
        tableScroll->setFrameShape(QFrame::NoFrame);
        // The table keeps its own size instead of being fitted to the viewport; that is what makes
        // the horizontal bar appear in a narrow window.
        tableScroll->setWidgetResizable(false);
        tableScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        tableScroll->setFocusPolicy(Qt::NoFocus);
        auto* table = new QWidget();
        auto* rows = new QVBoxLayout(table);
        rows->setContentsMargins(0, 0, 0, 0);
        rows->setSpacing(0);
        // The widths add up to 530 pixels, and three gaps of 10 make a table 560 wide. The cells
        // of each row below repeat these numbers, and the gap of 10, by hand, so a change here has
        // to be made there as well or the columns no longer line up with their headings.
        const std::vector<std::pair<QString, int>> columns{
            {QStringLiteral("Role"), 100}, {QStringLiteral("Executable"), 160}, {QStringLiteral("Requested"), 170},
            {QStringLiteral("Observed"), 100}};
        auto* header = new QHBoxLayout();
        header->setSpacing(10);
        header->setContentsMargins(0, 0, 0, 8);
        for (const auto& [title, width] : columns) {
            QFont font = DesignFonts::system(9.5, QFont::Bold);
            font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
            auto* cell = settingsLabel(title.toUpper(), DS::inkSecondary, font, table);
            cell->setFixedWidth(width);
            header->addWidget(cell);
        }
        rows->addLayout(header);
        for (size_t i = 0; i < plan->roles.size(); ++i) {
            const auto& role = plan->roles[i];
            if (i > 0) addDivider(rows, table);
            auto* row = new QHBoxLayout();
            row->setSpacing(10);
            row->setContentsMargins(0, 8, 0, 8);
            auto* roleCell = settingsLabel(Model::label(role.role), DS::ink, DesignFonts::system(11.5, QFont::DemiBold), table);
            roleCell->setFixedWidth(100);
            row->addWidget(roleCell);
            const QString executable = Model::roleExecutableText(role.executable);
            // The name is shortened in the middle, which keeps both the start of a path and the
            // file name at its end readable. The font measured must be the one the label is drawn
            // with, and 160 is the column's width.
            auto* executableCell = settingsLabel(
                QFontMetrics(DesignFonts::system(11.5)).elidedText(executable, Qt::ElideMiddle, 160), DS::inkSecondary,
                DesignFonts::system(11.5), table);
            // Replaces the accessible name set by settingsLabel, which would be the shortened
            // text. The tool tip gives the full name as well.
            executableCell->setAccessibleName(executable);
            setPlainToolTip(*executableCell, executable);
            executableCell->setFixedWidth(160);
            row->addWidget(executableCell);
            // Two lines share this cell: the graphics API and stack above, the runtime and sync
            // mode below. A widget around them gives both the fixed column width.
            auto* requested = new QWidget(table);
            requested->setFixedWidth(170);
            auto* lines = new QVBoxLayout(requested);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(2);
            const QString dot = QString::fromUtf8(" \u00b7 ");
            lines->addWidget(settingsLabel(Model::label(role.graphicsAPI) + dot + Model::label(role.graphicsStack), DS::ink,
                                           DesignFonts::system(10.5), requested));
            lines->addWidget(settingsLabel(Model::label(role.runtime) + dot + Model::label(role.syncMode), DS::inkSecondary,
                                           DesignFonts::system(10.5), requested));
            row->addWidget(requested);
            auto* observedCell = settingsLabel(QStringLiteral("Not verified"), DS::warn,
                                               DesignFonts::system(10.5, QFont::Medium), table);
            observedCell->setFixedWidth(100);
            row->addWidget(observedCell);
            rows->addLayout(row);
        }
        // Since the area does not resize its widget, the table has to take its final size itself
        // once all rows are in.
        table->adjustSize();
        tableScroll->setWidget(table);
        // The card shows through: neither the scroll area nor the table fills its background.
        table->setAutoFillBackground(false);
        tableScroll->viewport()->setAutoFillBackground(false);
        // The area never scrolls vertically, so it must be tall enough for the whole table. The
        // height of the horizontal bar is added on top, so that the last row is not covered when
        // the bar shows.
        tableScroll->setFixedHeight(table->sizeHint().height() + tableScroll->horizontalScrollBar()->sizeHint().height());
        card->addWidget(tableScroll);
    });
}

// --- Keys, focus, life -----------------------------------------------------------------------------

void GameCompatibilitySettingsView::orderTabs() {
    // Builds one list of Tab stops in reading order: the sidebar, the scheme picker, the controls
    // of the visible page, then the footer. It is made from scratch each time, as the controls in
    // the blocks come and go.
    std::vector<QWidget*> stops(sectionButtons_.begin(), sectionButtons_.end());
    stops.push_back(schemePicker_);
    // begin and end come from separate calls, so sections() has to return the same container each
    // time. If the section were not found, the index would equal the number of sections, which the
    // test below catches.
    const auto index = static_cast<size_t>(
        std::find(Model::sections().begin(), Model::sections().end(), model_->selectedSection()) - Model::sections().begin());
    // While a save disables the scroll area, the controls of the page cannot take focus and are
    // left out.
    if (index < pages_.size() && scroll_->isEnabled()) collectTabStops(pages_[index]->layout(), stops);
    if (restore_->isEnabled()) stops.push_back(restore_);
    if (done_->isEnabled()) stops.push_back(done_);
    // Each pair links one stop to the next, so with stops A, B and C the calls are A to B and B to
    // C. The list holds at least the scheme picker, so front and back exist.
    for (size_t i = 1; i < stops.size(); ++i) QWidget::setTabOrder(stops[i - 1], stops[i]);
    // The walk goes round: after the footer, the sidebar again.
    QWidget::setTabOrder(stops.back(), stops.front());
}

void GameCompatibilitySettingsView::presentCustomCommand() {
    // Only one sheet may be open at a time, and a dialog made without a maker has none to open.
    // The maker may also return null, in which case nothing happens and the next click tries
    // again.
    if (customCommandSheet_ || !customCommand_) return;
    customCommandSheet_ = customCommand_(this);
    if (!customCommandSheet_) return;
    // The sheet deletes itself when closed, so the pointer must not be used after that. The
    // finished handler clears it, which also lets the next click create a new sheet.
    customCommandSheet_->setAttribute(Qt::WA_DeleteOnClose);
    connect(customCommandSheet_, &QDialog::finished, this, [this] { customCommandSheet_ = nullptr; });
    // open shows the sheet modal to this window and returns at once, unlike exec, so refreshes go
    // on behind it.
    customCommandSheet_->open();
}

void GameCompatibilitySettingsView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The model loads once per presentation, however often the window is shown again.
    model_->present();
    // Gives the keyboard a starting place on the button of the selected section. When the dialog
    // is shown again and a widget already has its focus, that one is kept.
    if (!focusWidget()) {
        const auto index = static_cast<size_t>(std::find(Model::sections().begin(), Model::sections().end(),
                                                         model_->selectedSection()) -
                                               Model::sections().begin());
        if (index < sectionButtons_.size()) sectionButtons_[index]->setFocus(Qt::OtherFocusReason);
    }
}

void GameCompatibilitySettingsView::keyPressEvent(QKeyEvent* event) {
    // Return arrives here when the focused widget did not use it, and then acts like Done. It is
    // accepted even when the dialog may not close, so it goes neither to QDialog, which would
    // press a default button, nor to a parent. Other keys, Escape among them, take the usual way,
    // and Escape ends up in reject.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (model_->canDismiss()) accept();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void GameCompatibilitySettingsView::reject() {
    // Escape and the window's close do nothing while a managed save runs.
    if (!model_->canDismiss()) return;
    // Reached only when dismissal is allowed. QDialog also turns a close of the window into reject
    // and ignores the close if the dialog is still visible afterwards, so returning early above is
    // enough to keep the window open.
    QDialog::reject();
}

void GameCompatibilitySettingsView::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        // The window colour is resolved from the design token for the present appearance and
        // written into the palette, from which the automatic background fill takes it.
        QPalette p = palette();
        p.setColor(QPalette::Window, DS::surface.resolved(this));
        // Setting a palette sends another PaletteChange to this same method. The comparison ends
        // that: on the second pass the colour is already in place, nothing differs, and no further
        // palette is set.
        if (p != palette()) setPalette(p);
        update();
    }
}

QAbstractButton* GameCompatibilitySettingsView::restoreButton() const { return restore_; }
QAbstractButton* GameCompatibilitySettingsView::doneButton() const { return done_; }

// Looks a picker up by the title given to addPicker and returns null for an unknown one. The
// picker stays owned by the dialog.
QComboBox* GameCompatibilitySettingsView::picker(const QString& title) const {
    const auto found = pickers_.find(title);
    return found == pickers_.end() ? nullptr : found->second;
}

// As picker, for the boxes made by addToggle; the two kinds are kept in separate maps, so a
// picker's title finds nothing here.
QCheckBox* GameCompatibilitySettingsView::toggle(const QString& title) const {
    const auto found = toggles_.find(title);
    return found == toggles_.end() ? nullptr : found->second;
}

}  // namespace kw::app
