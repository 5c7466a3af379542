/*
 * Shows the installed launchers as a rail of selectable rows, with an add button below them and a
 * bar for settings and tools at the bottom. Signals from the launcher model and the app state run
 * refresh(), which rebuilds the rows only when the list itself changed and then updates their
 * marks; clicks go back to the model, which holds the selection. Adding a launcher runs from the
 * popover through pendingChoice_ to a queued act(), and an error from the model opens the popover
 * again with its reason. The buttons, rows and popover paint themselves from the design tokens.
 */
#include "LauncherRail/LauncherSidebar.hpp"

#include "DesignSystem/Divider.hpp"
#include "DesignSystem/BrandMarks.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/FocusRing.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ReturnPress.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherBrandAssets/LauncherLogo.hpp"
#include "LauncherRail/SymbolMenuButton.hpp"
#include "Platform/UserDefaults.hpp"
#include "Services/HostServices.hpp"
#include "State/AppState.hpp"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QToolButton>

namespace kw::app {

namespace {

constexpr BoolPreferenceKey railUnifiedExperimentKey{"library.unifiedExperiment"};

QString railText(const std::string& s) { return QString::fromStdString(s); }
QString railEllipsis(const char* text) { return QString::fromUtf8(text) + QString::fromUtf8("\u2026"); }

// A borderless button of the rail: a symbol and a title in the secondary ink, leading-aligned,
// with the focus ring when the keyboard is on it.
class RailPlainButton : public QAbstractButton {
public:
    // The font is set on the widget so that sizeHint() and the painting measure the title alike.
    // The height takes effect through the fixed vertical policy and the size hint.
    RailPlainButton(const QString& symbol, const QString& title, int height, QFont font, QWidget* parent)
        : QAbstractButton(parent), symbol_(symbol), height_(height) {
        setText(title);
        setAccessibleName(title);
        setFont(font);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The title is painted 24 pixels in and stops 2 short of the right edge, which takes 26. The
    // 32 added here leaves 6 to spare, so a title 80 wide asks for 112 and is not elided at that
    // width.
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(text()) + 32, height_};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The opacity applies to all that is painted after it, so a disabled button fades its
        // symbol and title together.
        painter.setOpacity(isEnabled() ? 1.0 : 0.45);
        // The stronger ink answers hover and press only while the button is enabled.
        const QColor ink = (isDown() || underMouse()) && isEnabled() ? DS::ink.resolved(this) : DS::inkSecondary.resolved(this);
        // Centres the 14-pixel symbol: a button 42 high puts it at y 14, one 30 high at y 8.
        const QRectF symbolBox(2, (height() - 14) / 2.0, 14, 14);
        SystemSymbol::paint(painter, symbol_, symbolBox, ink);
        painter.setPen(ink);
        painter.setFont(font());
        const QRectF textBox(24, 0, width() - 26, height());
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(text(), Qt::ElideRight, static_cast<int>(textBox.width())));
        if (hasFocus()) FocusRing::paint(painter, QRectF(rect()).adjusted(1, 4, -1, -4), 7);
    }
    // Return is tried first, and a key it does not take goes on to the base class, which handles
    // Space.
    void keyPressEvent(QKeyEvent* event) override {
        if (!pressOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
    }

private:
    QString symbol_;
    int height_;
};

// One vendor in the add-launcher popover: the badge, the title and, when a launcher of that kind
// is installed, a checkmark.
class PopoverKindButton : public QAbstractButton {
public:
    PopoverKindButton(LauncherKind kind, bool installed, QWidget* parent) : QAbstractButton(parent), kind_(kind), installed_(installed) {
        // The call needs its kw:: prefix, because the local variable of the same name is already
        // in scope in its own initializer and would hide the function.
        const QString title = kind == LauncherKind::custom ? railEllipsis("Custom launcher")
                                                          : railText(kw::title(kind));
        setText(title);
        setAccessibleName(title);
        setObjectName(QStringLiteral("launcher-kind-") + railText(toString(kind)));
        setFocusPolicy(Qt::StrongFocus);
        setFont(DesignFonts::system(13));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // The custom choice shows no checkmark even when a launcher of that kind is installed: it
    // stands for making another one, not for a single vendor.
    bool showsCheckmark() const { return installed_ && kind_ != LauncherKind::custom; }
    // The popover's fixed width of 292 less its two side margins of 8.
    QSize sizeHint() const override { return {276, 38}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (underMouse() || isDown()) {
            QColor fill = DS::ink.resolved(this);
            fill.setAlphaF(0.07f);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 7, 7);
            painter.fillPath(path, fill);
        }
        LauncherLogo::paint(painter, QRectF(6, (height() - 26) / 2.0, 26, 26), kind_, this);
        painter.setPen(DS::ink.resolved(this));
        painter.setFont(font());
        // The text starts 10 pixels after the 26-pixel badge and stops 30 before the right edge,
        // whether or not a checkmark is drawn, so titles elide alike. At 276 wide it runs from 42
        // to 246, and the checkmark takes 252 to 266.
        const QRectF textBox(42, 0, width() - 42 - 30, height());
        painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                         fontMetrics().elidedText(text(), Qt::ElideRight, static_cast<int>(textBox.width())));
        if (showsCheckmark()) {
            SystemSymbol::paint(painter, QStringLiteral("checkmark"), QRectF(width() - 24, (height() - 14) / 2.0, 14, 14),
                                DS::inkSecondary.resolved(this));
        }
        if (hasFocus()) FocusRing::paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 7);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (!pressOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
    }

private:
    LauncherKind kind_;
    bool installed_;
};

}  // namespace

// --- LauncherRailRow ---

LauncherRailRow::LauncherRailRow(const QString& name, LauncherKind kind, const QString& key, QWidget* parent)
    : QAbstractButton(parent), name_(name), kind_(kind), key_(key) {
    // Checkable so that the sidebar's button group can keep one row marked as the selected
    // library.
    setCheckable(true);
    setText(name);
    setAccessibleName(key == QStringLiteral("steam") ? QStringLiteral("Steam library") : name + QStringLiteral(" library"));
    setObjectName(QStringLiteral("library-") + key);
    setFocusPolicy(Qt::StrongFocus);
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

// The sidebar calls this for each row on every refresh, so an unchanged value returns early and
// causes no repaint or new description.
void LauncherRailRow::setActive(bool active) {
    if (active_ == active) return;
    active_ = active;
    // The green dot's meaning, for those who do not see it.
    setAccessibleDescription(active ? QStringLiteral("Running") : QString());
    update();
}

// Notes the pointer entering and leaving for the hover fill, then passes the event on, since the
// base class still needs it.
bool LauncherRailRow::event(QEvent* event) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        hovering_ = event->type() == QEvent::Enter;
        update();
    }
    return QAbstractButton::event(event);
}

void LauncherRailRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect());
    // A checked row keeps its stronger fill under the pointer; the fainter one is for hovering
    // over an unchecked row.
    if (isChecked() || hovering_) {
        QColor fill = DS::ink.resolved(this);
        fill.setAlphaF(isChecked() ? 0.09f : 0.045f);
        QPainterPath path;
        path.addRoundedRect(shape, 7, 7);
        painter.fillPath(path, fill);
    }
    // The space for the logo is taken even when drawsLogo_ is off, so names start at 8 + 24 + 11 =
    // 43 in either case.
    double x = 8;
    if (drawsLogo_) LauncherLogo::paint(painter, QRectF(x, (height() - 24) / 2.0, 24, 24), kind_, this);
    x += 24 + 11;
    // The weight depends on the checked state, so the font is made here and not set on the widget.
    // The eliding below has to measure with this same font, not with fontMetrics().
    QFont font = DesignFonts::system(13, isChecked() ? QFont::Medium : QFont::Normal);
    painter.setFont(font);
    painter.setPen(isChecked() ? DS::ink.resolved(this) : DS::inkSecondary.resolved(this));
    // Leaves room for the 6-pixel dot and a gap of 11 before it. In a row 192 wide the name ends
    // at 167 when active, which gives it 124 pixels, and at 184 otherwise, which gives it 141.
    const double right = active_ ? width() - 8 - 6 - 11 : width() - 8;
    // A row narrower than its fixed parts would give a negative width, so it stops at zero.
    const QRectF textBox(x, 0, std::max(0.0, right - x), height());
    painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font).elidedText(name_, Qt::ElideRight, static_cast<int>(textBox.width())));
    if (active_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(DS::good.resolved(this));
        painter.drawEllipse(QRectF(width() - 8 - 6, (height() - 6) / 2.0, 6, 6));
    }
    if (hasFocus()) FocusRing::paint(painter, shape.adjusted(1, 1, -1, -1), 7);
}

// Makes a new menu each time, replacing one that is still there, so the action shows the
// uninstallEnabled_ of this moment. popup() returns at once, and the choice arrives later through
// the signal.
void LauncherRailRow::showMenu(const QPoint& at) {
    delete menu_;
    menu_ = new QMenu(this);
    menu_->setAttribute(Qt::WA_DeleteOnClose);
    QAction* uninstall = menu_->addAction(railEllipsis("Uninstall launcher and games"));
    uninstall->setEnabled(uninstallEnabled_);
    // The row knows nothing of the model; the sidebar connects this signal to the uninstall
    // request for the row's key.
    connect(uninstall, &QAction::triggered, this, [this] { Q_EMIT uninstallRequested(); });
    // The menu deletes itself on closing. Clearing the pointer then keeps the delete at the top of
    // this method from reaching a menu that is already gone.
    connect(menu_, &QObject::destroyed, this, [this] { menu_ = nullptr; });
    menu_->popup(mapToGlobal(at));
}

void LauncherRailRow::contextMenuEvent(QContextMenuEvent* event) {
    // The Menu key sends this too, with the position at the focused widget.
    showMenu(event->reason() == QContextMenuEvent::Mouse ? event->pos() : rect().center());
    event->accept();
}

void LauncherRailRow::keyPressEvent(QKeyEvent* event) {
    // The modifiers are compared for equality, so F10 opens the menu with Shift alone and not with
    // Shift and Control together.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier) {
        showMenu(rect().center());
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Menu) {
        showMenu(rect().center());
        event->accept();
        return;
    }
    if (!pressOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
}

// --- AddLauncherPopover ---

AddLauncherPopover::AddLauncherPopover(const std::vector<Choice>& choices, const std::optional<QString>& problem,
                                       QWidget* parent)
    : QFrame(parent, Qt::Popup) {
    // A popup window closes on a press outside it, and with this attribute it is then deleted too.
    // The sidebar therefore lets go of its pointer when closed() arrives.
    setAttribute(Qt::WA_DeleteOnClose);
    setAccessibleName(QStringLiteral("Add launcher"));
    setFixedWidth(292);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(4);
    auto* headline = new TokenLabel(QStringLiteral("Add launcher"), DS::ink, DesignFonts::headline(), this);
    headline->setContentsMargins(6, 2, 6, 4);
    column->addWidget(headline);
    if (problem) {
        // Read from the launcher library: shown as text, never as markup.
        problem_ = new TokenLabel(QString(), DS::bad, DesignFonts::system(12), this);
        setPlainText(*problem_, *problem);
        problem_->setWordWrap(true);
        problem_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        problem_->setContentsMargins(6, 0, 6, 4);
        problem_->setAccessibleName(QStringLiteral("Launcher not added"));
        problem_->setAccessibleDescription(*problem);
        column->addWidget(problem_);
    }
    // The divider goes above the custom choice, so it sets that choice apart from the vendors only
    // as long as the caller lists it last.
    for (const Choice& choice : choices) {
        if (choice.kind == LauncherKind::custom) {
            auto* divider = new Divider(this);
            column->addWidget(divider);
        }
        auto* button = new PopoverKindButton(choice.kind, choice.installed, this);
        const LauncherKind kind = choice.kind;
        // Only reports the choice. The receiver closes the popover, so that it can note the kind
        // first.
        connect(button, &QAbstractButton::clicked, this, [this, kind] { Q_EMIT chosen(kind); });
        column->addWidget(button);
        buttons_.push_back(button);
    }
}

// Escape closes without a choice, so the sidebar has nothing to act on. Up and Down move the focus
// as Shift+Tab and Tab would.
void AddLauncherPopover::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        close();
        event->accept();
        return;
    }
    if (event->key() == Qt::Key_Down || event->key() == Qt::Key_Up) {
        focusNextPrevChild(event->key() == Qt::Key_Down);
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

// Reporting from the hide covers a choice, Escape and a press outside alike. close() hides at
// once, so closed() is emitted before close() returns.
void AddLauncherPopover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    Q_EMIT closed();
}

void AddLauncherPopover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), DS::canvas.resolved(this));
    painter.setPen(DS::hairline.resolved(this));
    // The half-pixel inset puts the one-pixel outline on pixel centres, inside the frame on each
    // side.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// --- LauncherSidebar ---

LauncherSidebar::LauncherSidebar(AppState& state, LauncherModel& model, std::shared_ptr<UserDefaults> preferences,
                                 std::function<void()> onSettings, std::function<void()> onGraphics,
                                 std::function<void()> onCommand, QWidget* parent)
    : QWidget(parent),
      state_(state),
      model_(model),
      preferences_(std::move(preferences)),
      onSettings_(std::move(onSettings)),
      onGraphics_(std::move(onGraphics)),
      onCommand_(std::move(onCommand)) {
    setFixedWidth(216);
    setAccessibleName(QStringLiteral("Launchers"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* band = new QWidget(this);
    band->setFixedHeight(76);
    auto* bandRow = new QHBoxLayout(band);
    bandRow->setContentsMargins(16, 0, 12, 0);
    bandRow->addWidget(new BrandLockup(24, 14, BrandLockup::applicationVersion(), band));
    bandRow->addStretch(1);
    column->addWidget(band);

    auto* caption = new TokenLabel(QStringLiteral("Launchers"), DS::inkSecondary, DesignFonts::system(11, QFont::DemiBold), this);
    caption->setContentsMargins(20, 0, 12, 6);
    column->addWidget(caption);

    auto* scroll = new QScrollArea(this);
    useDesignScrollBars(*scroll);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewport and the list inside it stay unfilled, so the surface painted by the sidebar
    // shows through.
    scroll->viewport()->setAutoFillBackground(false);
    auto* listWidget = new QWidget(scroll);
    list_ = new QVBoxLayout(listWidget);
    list_->setContentsMargins(12, 0, 12, 8);
    list_->setSpacing(3);
    group_ = new QButtonGroup(this);
    // At most one row is checked at a time. refresh() has to lift this for a moment when no row is
    // selected.
    group_->setExclusive(true);
    auto* add = new RailPlainButton(QStringLiteral("plus"), QStringLiteral("Add launcher"), 42,
                                    DesignFonts::system(13, QFont::Medium), listWidget);
    add->setObjectName(QStringLiteral("launcher-add-button"));
    add_ = add;
    // The gap, the add button and the stretch stay at the end of the layout, because refresh()
    // inserts the rows from index 0.
    list_->addSpacing(8);
    list_->addWidget(add_);
    list_->addStretch(1);
    scroll->setWidget(listWidget);
    // Has to come after setWidget(), which turns the background fill on for the widget it is
    // given.
    listWidget->setAutoFillBackground(false);
    column->addWidget(scroll, 1);

    auto* divider = new Divider(this);
    column->addWidget(divider);

    auto* bar = new QWidget(this);
    bar->setFixedHeight(38);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(12, 0, 10, 0);
    barRow->setSpacing(4);
    settings_ = new RailPlainButton(QStringLiteral("gearshape"), QStringLiteral("Settings"), 30, DesignFonts::system(13), bar);
    barRow->addWidget(settings_, 1);
    tools_ = new SymbolMenuButton(QStringLiteral("ellipsis.circle"), QStringLiteral("Halvorn tools"),
                                  QStringLiteral("Halvorn tools"), QSize(24, 24), bar);
    auto* menu = new QMenu(tools_);
    // The preference is written before the signal goes out, so a receiver that reads it finds the
    // new value. Without a preference store the signal is still sent.
    connect(menu->addAction(QStringLiteral("Try unified library")), &QAction::triggered, this, [this] {
        if (preferences_) preferences_->setBoolean(railUnifiedExperimentKey, true);
        Q_EMIT unifiedExperimentChosen();
    });
    connect(menu->addAction(railEllipsis("Apple graphics")), &QAction::triggered, this, [this] {
        if (onGraphics_) onGraphics_();
    });
    connect(menu->addAction(railEllipsis("Run Windows executable")), &QAction::triggered, this, [this] {
        if (onCommand_) onCommand_();
    });
    menu->addSeparator();
    // The host service opens the link; without one the action does nothing.
    connect(menu->addAction(QStringLiteral("Help & community")), &QAction::triggered, this, [this] {
        if (const auto& host = state_.services().host) host->openURL(HalvornLinks::discord().toString().toStdString());
    });
    tools_->setMenu(menu);
    barRow->addWidget(tools_);
    column->addWidget(bar);

    connect(add_, &QAbstractButton::clicked, this, [this] { openPopover(); });
    connect(settings_, &QAbstractButton::clicked, this, [this] {
        if (onSettings_) onSettings_();
    });
    // These three signals cover what refresh() reads: the library, the busy flag, and whether
    // Steam is installed and running.
    connect(&model_, &LauncherModel::libraryChanged, this, [this] { refresh(); });
    connect(&model_, &LauncherModel::operationChanged, this, [this] { refresh(); });
    connect(&state_, &AppState::steamChanged, this, [this] { refresh(); });
    refresh();
}

std::vector<LauncherRailRow*> LauncherSidebar::rows() const { return rows_; }

// Lists the kinds in a fixed order and marks those with an installed launcher. Steam is left out
// when the app state reports it installed, since it then has its own row, so the popover offers
// seven choices instead of eight.
std::vector<AddLauncherPopover::Choice> LauncherSidebar::offeredKinds() const {
    const auto installed = model_.library().installedEntries();
    std::vector<AddLauncherPopover::Choice> choices;
    for (LauncherKind kind : {LauncherKind::epic, LauncherKind::rockstar, LauncherKind::steam, LauncherKind::gog,
                              LauncherKind::ubisoft, LauncherKind::ea, LauncherKind::battlenet, LauncherKind::custom}) {
        if (kind == LauncherKind::steam && state_.steam().isSteamInstalled) continue;
        const bool has = std::any_of(installed.begin(), installed.end(), [kind](const LauncherEntry& e) { return e.kind == kind; });
        choices.push_back({kind, has});
    }
    return choices;
}

// Does nothing while a popover is open or the add button is disabled. That holds for a call that
// brings a problem to show as well.
void LauncherSidebar::openPopover(const std::optional<QString>& problem) {
    if (popover_ || !add_->isEnabled()) return;
    popover_ = new AddLauncherPopover(offeredKinds(), problem, this);
    connect(popover_, &AddLauncherPopover::chosen, this, [this](LauncherKind kind) {
        // Has to be set before close(), because closed() is emitted inside that call and its
        // handler looks for the choice there.
        pendingChoice_ = kind;
        if (popover_) popover_->close();
    });
    // Runs however the popover went away. The pointer is cleared first, so a new popover can open
    // while the old one awaits deletion. The choice is taken out and reset, so a later Escape
    // cannot repeat it.
    connect(popover_, &AddLauncherPopover::closed, this, [this] {
        popover_ = nullptr;
        if (!pendingChoice_) return;
        const LauncherKind kind = *pendingChoice_;
        pendingChoice_.reset();
        // The popover finishes closing before anything else is presented; the models are read
        // when the choice is acted on, not when the popover closed.
        QMetaObject::invokeMethod(this, [this, kind] { act(kind); }, Qt::QueuedConnection);
    });
    // Gives the popover the height of its choices, and of the problem text if there is one, before
    // it is shown.
    popover_->adjustSize();
    // At the button's trailing edge, its top level with the button's.
    popover_->move(add_->mapToGlobal(QPoint(add_->width() + 4, 0)));
    popover_->show();
    // Focus goes to the first choice, so the keyboard works without a click first.
    if (!popover_->buttons().empty()) popover_->buttons().front()->setFocus(Qt::PopupFocusReason);
}

// Carries out a choice once the popover has closed. Steam goes to the app state, the custom kind
// opens the add sheet through the model's flag, and every other kind is selected in the model.
void LauncherSidebar::act(LauncherKind kind) {
    switch (kind) {
        case LauncherKind::steam: state_.beginSteamReinstallation(); break;
        case LauncherKind::custom:
            model_.editSheets([](LauncherSheets& sheets) {
                // Cleared so that a mark left from an earlier creation does not open the manage
                // sheet when this add sheet is dismissed.
                sheets.createdFromSheet = false;
                sheets.showAdd = true;
            });
            break;
        default: {
            // A refused choice selects nothing, so no sheet opens to say why: the popover the
            // person chose from opens again with the reason.
            QPointer<LauncherSidebar> guard(this);
            // The guard turns null if the sidebar is destroyed before the callback runs. Without
            // an error in the model's operation the callback opens nothing.
            model_.selectLauncher(kind, [guard] {
                if (!guard) return;
                if (const auto& error = guard->model_.operation().error) guard->openPopover(QString::fromStdString(*error));
            });
            break;
        }
    }
}

// Works in two stages: it collects the rows that should exist and rebuilds them if they differ
// from those shown, then sets every row's marks from the current state. The second stage runs on
// each call, so running dots, selection and busy state need no rebuild.
void LauncherSidebar::refresh() {
    const LauncherLibrary& library = model_.library();
    const bool busy = model_.operation().busy;
    std::vector<RowSource> sources;
    // Steam's row comes from the app state, not from the library, and goes first under the fixed
    // key "steam"; the other rows use their entry's id as the key.
    if (state_.steam().isSteamInstalled) sources.push_back({QStringLiteral("Steam"), LauncherKind::steam, QStringLiteral("steam")});
    for (const LauncherEntry& entry : library.installedEntries()) {
        sources.push_back({railText(entry.name), entry.kind, railText(entry.id)});
    }
    // Rows are kept while names, kinds, keys and order stay the same. A change of the busy flag
    // alone thus leaves keyboard focus and an open row menu in place.
    if (sources != shown_) {
        for (LauncherRailRow* row : rows_) {
            group_->removeButton(row);
            delete row;
        }
        rows_.clear();
        int index = 0;
        for (const RowSource& source : sources) {
            auto* row = new LauncherRailRow(source.name, source.kind, source.key, list_->parentWidget());
            group_->addButton(row);
            // A copy for the handlers, since the sources vector is gone by the time they run.
            const QString key = source.key;
            // The click sets the selection in the model, and the next refresh() places the check
            // by what the model then holds.
            connect(row, &QAbstractButton::clicked, this, [this, key] { model_.setLibrarySelection(key.toStdString()); });
            connect(row, &LauncherRailRow::uninstallRequested, this, [this, key] {
                // The Steam row's key reads as no identity.
                model_.requestUninstall(key == QStringLiteral("steam") ? std::nullopt : std::optional<std::string>(key.toStdString()));
            });
            // With two rows these take positions 0 and 1, ahead of the gap and the add button.
            list_->insertWidget(index++, row);
            rows_.push_back(row);
        }
        shown_ = sources;
    }
    for (LauncherRailRow* row : rows_) {
        const bool steam = row->key() == QStringLiteral("steam");
        // Steam's running state comes from the app state; another row is active when its id is in
        // the library's running set.
        row->setActive(steam ? state_.steam().isSteamRunning : library.running.contains(row->key().toStdString()));
        row->setChecked(library.librarySelection == row->key().toStdString());
        // Uninstalling is off while an operation is busy; a menu opened after this shows the
        // action disabled.
        row->setUninstallEnabled(!busy);
    }
    // With no row selected the exclusive group still holds the last checked one.
    if (std::none_of(rows_.begin(), rows_.end(), [&](LauncherRailRow* row) {
            return library.librarySelection == row->key().toStdString();
        })) {
        // An exclusive group ignores setChecked(false) on its checked button, so the calls in the
        // loop above cannot clear it. The group is made non-exclusive just long enough to uncheck
        // every row.
        group_->setExclusive(false);
        for (LauncherRailRow* row : rows_) row->setChecked(false);
        group_->setExclusive(true);
    }
    // Adding waits for the library to have loaded, so the popover's installed marks do not come
    // from a list that is still empty.
    add_->setEnabled(!busy && library.hasLoaded);
}

void LauncherSidebar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor surface = DS::surface.resolved(this);
    // Scales the token's own alpha instead of replacing it: an opaque surface becomes 0.5, and one
    // at 0.8 becomes 0.4. The line below is treated the same way with 0.65.
    surface.setAlphaF(surface.alphaF() * 0.5f);
    painter.fillRect(rect(), surface);
    QColor line = DS::hairline.resolved(this);
    line.setAlphaF(line.alphaF() * 0.65f);
    // Fills the last pixel column, x 215 at the fixed width of 216, so the line lies inside the
    // sidebar.
    painter.fillRect(QRectF(width() - 1, 0, 1, height()), line);
}

}  // namespace kw::app
