/*
 * Draws the column of installed launchers in two forms, full cards and a narrow strip of icons,
 * and keeps both in step with the application's state. publish() is the way in: it derives plain
 * card values from the models, creates, updates or drops the widgets by launcher id, and puts them
 * in order. The widgets hold no model; they show their values and send commands back through the
 * callbacks made in actionsFor(). The main Steam environment has no launcher record, so it goes
 * under the fixed id "steam" with values and commands of its own.
 */
#include "UnifiedLibrary/LauncherInspector.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/FocusRing.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ReturnPress.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/Shapes.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Foundation/UUID.hpp"
#include "LauncherManagement/LauncherConfirmation.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherBrandAssets/LauncherLogo.hpp"
#include "LauncherRail/SymbolMenuButton.hpp"
#include "State/AppState.hpp"
#include "UnifiedLibraryModel/UnifiedLibraryModel.hpp"

#include <QBoxLayout>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kw::app {

namespace {

QString inspectorText(const std::string& s) { return QString::fromStdString(s); }
QString inspectorEllipsis(const char* text) { return QString::fromUtf8(text) + QString::fromUtf8("\u2026"); }
const std::string stoppingText = "Stopping\u2026";
const std::string startingText = "Starting\u2026";
const std::string workingText = "Working\u2026";

// The card's header: logo, name (up to two lines) and the fold chevron, one button whose whole
// row folds or unfolds the card.
// A launcher's name in at most two lines: a longer one ends its second line with an ellipsis
// instead of showing the top of a third. A word longer than the line breaks anywhere, so the
// name asks for no more width than an ellipsis: its longest word must not widen the card.
class InspectorCardName : public TokenLabel {
public:
    InspectorCardName(QWidget* parent)
        : TokenLabel(QString(), DS::ink, DesignFonts::system(12, QFont::DemiBold), parent) {}

    // Asks for no more than an ellipsis in width, then measures the height at that width, so a
    // name that does not fit one line there reserves two.
    QSize minimumSizeHint() const override {
        QSize size = TokenLabel::minimumSizeHint();
        const QMargins margins = contentsMargins();
        size.setWidth(std::min(size.width(), fontMetrics().horizontalAdvance(QString(QChar(0x2026))) + margins.left() +
                                                 margins.right()));
        size.setHeight(heightForWidth(size.width()));
        return size;
    }
    // The height of the lines as drawn: the toolkit's own measure breaks only between words, so a
    // word longer than the line would get one line where two are drawn.
    int heightForWidth(int width) const override {
        const QMargins margins = contentsMargins();
        const int lines = static_cast<int>(shownLines(width - margins.left() - margins.right()).size());
        // An empty name still takes one line, so the header keeps its height. The total is rounded
        // up: two lines of 14.4 make 28.8 and give 29 pixels, plus the margins.
        return margins.top() + margins.bottom() +
               static_cast<int>(std::ceil(QFontMetricsF(font()).lineSpacing() * std::max(1, lines)));
    }

protected:
    // Draws the same lines heightForWidth() counted, so the text and the room reserved for it
    // agree. drawText() takes a baseline, hence the ascent added to each line's top.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(textColor());
        painter.setFont(font());
        const QFontMetricsF metrics(font());
        double y = contentsRect().top();
        for (const QString& shown : shownLines(contentsRect().width())) {
            painter.drawText(QPointF(contentsRect().left(), y + metrics.ascent()), shown);
            y += metrics.lineSpacing();
        }
    }

private:
    // Breaks the name at the given width and returns at most two lines, or none for an empty name
    // or no width. Both the measuring and the drawing go through here.
    std::vector<QString> shownLines(double width) const {
        std::vector<QString> lines;
        if (text().isEmpty() || width <= 0) return lines;
        const QFontMetricsF metrics(font());
        QTextLayout layout(text(), font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (int lineNumber = 0; lineNumber < 2; ++lineNumber) {
            QTextLine line = layout.createLine();
            // The text is used up, so a short name returns a single line.
            if (!line.isValid()) break;
            line.setLineWidth(width);
            const QString rest = text().mid(line.textStart());
            // True only for a second line that leaves text over. If 40 characters break into 15
            // and 15, the second line ends at 30, and everything from 15 on is handed to the
            // elision, which cuts it to the width. If it ends at 40 the line is taken whole.
            const bool last = lineNumber == 1 && line.textStart() + line.textLength() < text().size();
            lines.push_back(last ? metrics.elidedText(rest.simplified(), Qt::ElideRight, width)
                                 : text().mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
        return lines;
    }
};

// A button whose face is made of child widgets in a row. It paints nothing but the focus ring
// itself, and Return presses it as a click does.
class InspectorFoldButton : public QAbstractButton {
public:
    InspectorFoldButton(LauncherKind kind, QWidget* parent) : QAbstractButton(parent) {
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(9);
        logo = new LauncherLogo(kind, 22, this);
        row->addWidget(logo, 0, Qt::AlignVCenter);
        name = new InspectorCardName(this);
        name->setTextFormat(Qt::PlainText);
        name->setWordWrap(true);
        // Two lines of the font plus two pixels, the most the name can draw.
        name->setMaximumHeight(name->fontMetrics().lineSpacing() * 2 + 2);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        row->addWidget(name, 1, Qt::AlignVCenter);
        row->addSpacing(4);
        // Both chevrons are built once and the card shows one of them, so folding creates no
        // widgets.
        down = new SymbolView(QStringLiteral("chevron.down"), DS::inkSecondary, 9, 12, this);
        up = new SymbolView(QStringLiteral("chevron.up"), DS::inkSecondary, 9, 12, this);
        row->addWidget(down, 0, Qt::AlignVCenter);
        row->addWidget(up, 0, Qt::AlignVCenter);
        // The children cover most of the button. Without this attribute they would be the target
        // of a press on the logo or the name; with it the press lands on the button below.
        for (QWidget* child : {static_cast<QWidget*>(logo), static_cast<QWidget*>(name), static_cast<QWidget*>(down),
                               static_cast<QWidget*>(up)}) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
    }
    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

    // Public so that the card can fill them; the button owns them as their Qt parent.
    LauncherLogo* logo;
    TokenLabel* name;
    SymbolView* down;
    SymbolView* up;

protected:
    void paintEvent(QPaintEvent*) override {
        if (!hasFocus()) return;
        QPainter painter(this);
        // Inset by a pixel on each side, so the ring is not cut off at the widget's edge.
        FocusRing::paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 6);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (!pressOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
    }
};

}  // namespace

// Derives the card of the main Steam environment from the state, the launcher model and the
// library scan. It changes nothing, so it can run on every publish.
LauncherCardValues steamCardValues(const AppState& state, const LauncherModel& launchers,
                                   const std::optional<std::string>& steamAccount,
                                   const std::vector<LibraryInstallObservation>& observations) {
    const SteamState& steam = state.steam();
    const LaunchState& launch = state.launch();
    const LauncherOperation& operation = launchers.operation();
    LauncherCardValues values;
    values.id = "steam";
    values.kind = LauncherKind::steam;
    values.name = "Steam";
    values.account = steamAccount;
    // A saved account wins over the client's state: with one, the line reads "Saved sign-in" even
    // while the client is stopped.
    values.connection = steamAccount ? "Saved sign-in" : steam.isSteamRunning ? "Running" : "Not running";
    // rfind() from position 0 matches only at the start, so "steam:10" counts and "other:steam:10"
    // does not.
    values.installed = static_cast<int>(std::count_if(observations.begin(), observations.end(), [](const auto& o) {
        return o.installed && o.sourceID.rfind("steam:", 0) == 0;
    }));
    // A busy bottle counts as running even without the client, so the button still offers to stop
    // the programs left in it. The connection line looks at the client alone and can read "Not
    // running" at the same time.
    values.running = steam.isSteamRunning || steam.bottleBusy;
    // A launch, a stop or a launcher operation anywhere holds this card too, not only work on
    // Steam itself.
    values.disabled = launch.isLaunching || steam.isStoppingSteam || operation.busy || !operation.stoppingIDs.empty();
    // Stopping is tested first, so it is the text shown if a launch is also under way. An
    // operation on another launcher disables the card but sets no activity, so the button keeps
    // Play or Stop.
    if (steam.isStoppingSteam) {
        values.activity = stoppingText;
    } else if (launch.isLaunching) {
        values.activity = startingText;
    }
    return values;
}

// Takes what the launcher cards need from the models in one go, so publish() gathers it once for
// all entries and the cards of one pass agree with each other.
LauncherCardFacts LauncherCardFacts::of(const AppState& state, const LauncherModel& launchers) {
    const LauncherOperation& operation = launchers.operation();
    const EpicState& epic = state.epic();
    LauncherCardFacts facts;
    facts.busy = operation.busy;
    facts.stoppingIDs = operation.stoppingIDs;
    facts.operationID = operation.operationID;
    facts.running = launchers.library().running;
    facts.isLaunching = state.launch().isLaunching;
    facts.epicConnected = epic.isEpicConnected();
    // The native status is dereferenced only after isEpicConnected() has said yes.
    if (facts.epicConnected) facts.epicAccount = epic.epicNativeStatus->account;
    return facts;
}

LauncherCardValues launcherCardValues(const LauncherEntry& entry, const LauncherCardFacts& facts,
                                      const std::vector<UnifiedGame>& games) {
    LauncherCardValues values;
    values.id = entry.id;
    values.kind = entry.kind;
    values.name = entry.name;
    values.running = facts.running.contains(entry.id);
    // The connection belongs to the application and not to one launcher, so every Epic entry shows
    // the same account.
    const bool connected = entry.kind == LauncherKind::epic && facts.epicConnected;
    if (connected) values.account = facts.epicAccount;
    // Being connected wins over running: a running Epic launcher with a connected account still
    // shows the connection here, while the button goes by values.running.
    values.connection = connected ? "Connected to Halvorn" : values.running ? "Running" : "Not running";
    // Offers carry the launcher's id in its canonical upper-case form; a record may store it
    // in lower case.
    const std::string launcherID = canonicalUUIDString(entry.id).value_or(entry.id);
    // Counts games, not offers: a game with two installed offers from this launcher adds one. An
    // id that is no UUID is compared as it stands.
    values.installed = static_cast<int>(std::count_if(games.begin(), games.end(), [&](const UnifiedGame& game) {
        return std::any_of(game.offers.begin(), game.offers.end(), [&](const LibraryOffer& offer) {
            return offer.launcherID == launcherID && offer.installed();
        });
    }));
    values.disabled = facts.busy || facts.isLaunching || !facts.stoppingIDs.empty();
    // The activity text goes only to the launcher being worked on. While one launcher stops, the
    // others are disabled too but keep their Play or Stop label. Stopping comes before a running
    // operation on the same id.
    if (facts.stoppingIDs.contains(entry.id)) {
        values.activity = stoppingText;
    } else if (facts.busy && facts.operationID == entry.id) {
        values.activity = workingText;
    }
    // Only an Epic card without a connection offers the account command; the menu item is hidden
    // on the rest.
    values.offersConnect = entry.kind == LauncherKind::epic && !facts.epicConnected;
    return values;
}

// For a single card: it gathers the facts itself. For a row of cards, gather them once and use the
// overload above.
LauncherCardValues launcherCardValues(const LauncherEntry& entry, const AppState& state, const LauncherModel& launchers,
                                      const std::vector<UnifiedGame>& games) {
    return launcherCardValues(entry, LauncherCardFacts::of(state, launchers), games);
}

// --- LauncherInspectorCard ---

LauncherInspectorCard::LauncherInspectorCard(LauncherCardValues values, bool collapsed, LauncherCardActions actions,
                                             QWidget* parent)
    : QWidget(parent), values_(std::move(values)), collapsed_(collapsed), actions_(std::move(actions)) {
    setAttribute(Qt::WA_StyledBackground, false);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(15);

    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    auto* fold = new InspectorFoldButton(values_.kind, this);
    fold_ = fold;
    logo_ = fold->logo;
    name_ = fold->name;
    chevronDown_ = fold->down;
    chevronUp_ = fold->up;
    header->addWidget(fold_, 1);
    auto* options = new SymbolMenuButton(QStringLiteral("ellipsis"), QString(), QString(), QSize(20, 24), this);
    options_ = options;
    menu_ = new QMenu(options);
    // Managing is not held back by the disabled rule, so the launcher's sheet can be opened while
    // work is under way.
    connect(menu_->addAction(inspectorEllipsis("Manage launcher")), &QAction::triggered, this, [this] {
        if (actions_.onManage) actions_.onManage();
    });
    connect_ = menu_->addAction(inspectorEllipsis("Connect Epic Games account"));
    // The rule is read again when the item fires, besides the item being greyed by apply(). The
    // uninstall item below does the same.
    connect(connect_, &QAction::triggered, this, [this] {
        if (actions_.onConnect && !values_.disabled) actions_.onConnect();
    });
    menu_->addSeparator();
    uninstall_ = menu_->addAction(inspectorEllipsis("Uninstall launcher and games"));
    connect(uninstall_, &QAction::triggered, this, [this] {
        if (actions_.onUninstall && !values_.disabled) actions_.onUninstall();
    });
    options->setMenu(menu_);
    header->addWidget(options_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    body_ = new QWidget(this);
    auto* bodyColumn = new QVBoxLayout(body_);
    bodyColumn->setContentsMargins(0, 0, 0, 0);
    bodyColumn->setSpacing(15);
    auto* lines = new QVBoxLayout();
    lines->setSpacing(4);
    // An account is a name from outside: it is shortened where the card ends, never widens it.
    account_ = new TokenLabel(QString(), DS::ink, DesignFonts::system(13, QFont::Medium), body_);
    account_->setTextFormat(Qt::PlainText);
    account_->setElideMode(Qt::ElideRight);
    connection_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(11), body_);
    connection_->setTextFormat(Qt::PlainText);
    connection_->setElideMode(Qt::ElideRight);
    lines->addWidget(account_);
    lines->addWidget(connection_);
    bodyColumn->addLayout(lines);
    count_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(11), body_);
    bodyColumn->addWidget(count_);
    playback_ = new SecondaryButton(QString(), ButtonSize::regular, body_);
    bodyColumn->addWidget(playback_, 0, Qt::AlignLeft);
    column->addWidget(body_);

    // The card folds itself at once and then tells the host. When the host publishes the same fold
    // state back, setValues() finds nothing changed.
    connect(fold_, &QAbstractButton::clicked, this, [this] {
        collapsed_ = !collapsed_;
        apply();
        if (actions_.onFold) actions_.onFold(collapsed_);
    });
    connect(playback_, &QAbstractButton::clicked, this, [this] { pressPlayback(); });
    // The labels and the button are built without text; this first pass fills them from the
    // values.
    apply();
}

QAbstractButton* LauncherInspectorCard::playButton() const { return playback_; }

void LauncherInspectorCard::setValues(const LauncherCardValues& values, bool collapsed) {
    // publish() calls this for every card it keeps, so equal values return early and spare a round
    // of layout and repainting.
    if (values == values_ && collapsed == collapsed_) return;
    values_ = values;
    collapsed_ = collapsed;
    apply();
}

// The one place where values become visible. The constructor, setValues() and the fold button all
// end here, so it sets each part anew and does not rely on what was shown before.
void LauncherInspectorCard::apply() {
    const QString name = inspectorText(values_.name);
    setAccessibleName(name);
    name_->setText(name);
    chevronDown_->setVisible(collapsed_);
    chevronUp_->setVisible(!collapsed_);
    fold_->setAccessibleName((collapsed_ ? QStringLiteral("Expand ") : QStringLiteral("Collapse ")) + name);
    options_->setAccessibleName(QStringLiteral("Options for ") + name);
    setPlainToolTip(*options_, QStringLiteral("Options for ") + name);
    connect_->setVisible(values_.offersConnect);
    connect_->setEnabled(!values_.disabled);
    uninstall_->setEnabled(!values_.disabled);

    body_->setVisible(!collapsed_);
    // The line is hidden without an account, so it takes no room, and its text is cleared so no
    // earlier name remains in it.
    account_->setVisible(values_.account.has_value());
    account_->setText(values_.account ? inspectorText(*values_.account) : QString());
    connection_->setText(inspectorText(values_.connection));
    count_->setText(QStringLiteral("%1 installed").arg(values_.installed));

    QString label;
    // An activity replaces the command: with running set and the activity "Stopping…", the button
    // shows that text with a spinner and no symbol instead of "Stop".
    if (values_.activity) {
        label = inspectorText(*values_.activity);
    } else {
        label = values_.running ? QStringLiteral("Stop") : QStringLiteral("Play");
    }
    playback_->setText(label);
    playback_->setSymbol(values_.activity ? QString() : values_.running ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"));
    playback_->setShowsSpinner(values_.activity.has_value());
    playback_->setEnabled(!values_.disabled);
    playback_->setAccessibleName(label + QLatin1Char(' ') + name);
    // Named after the kind, not the id, so two launchers of one kind share the object name.
    playback_->setObjectName(QStringLiteral("launcher-play-stop-") + QString::fromStdString(std::string(toString(values_.kind))));
    setPlainToolTip(*playback_, values_.running ? QStringLiteral("Stop ") + name + QStringLiteral(" and its games")
                                                : QStringLiteral("Launch ") + name);
    // A question still open follows the card: its button goes off when the launcher becomes busy
    // and comes back afterwards, and its title takes a changed name.
    if (confirmation_) {
        confirmation_->actionButton()->setEnabled(!values_.disabled);
        confirmation_->setText(QStringLiteral("Stop ") + name + QLatin1Char('?'));
    }
    // Folding and a changed name alter the height the card wants, so the column's layout has to
    // ask again.
    updateGeometry();
    update();
}

// Starting needs no question, stopping does, because it closes the games in the environment as
// well.
void LauncherInspectorCard::pressPlayback() {
    if (values_.disabled) return;
    if (values_.running) {
        askToStop();
    } else if (actions_.onOpen) {
        actions_.onOpen();
    }
}

void LauncherInspectorCard::askToStop() {
    // One question at a time: a second press while it is open adds no other.
    if (confirmation_) return;
    const QString name = inspectorText(values_.name);
    confirmation_ = LauncherConfirmation::ask(
        this, QStringLiteral("Stop ") + name + QLatin1Char('?'),
        QStringLiteral("This closes games and installers in this environment. Unsaved progress may be lost."),
        QStringLiteral("Stop launcher and games"), true, [this] {
            // The choice may come after the launcher became busy elsewhere: the rule still holds.
            if (!values_.disabled && actions_.onStop) actions_.onStop();
        });
    // Sets the button for the present state; apply() keeps it up to date while the question stays
    // open.
    confirmation_->actionButton()->setEnabled(!values_.disabled);
}

void LauncherInspectorCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = DS::inset.resolved(this);
    // Scales the token's own alpha instead of replacing it, so a colour that is already
    // translucent stays lighter: 1.0 becomes 0.35 and 0.5 becomes 0.175.
    fill.setAlphaF(fill.alphaF() * 0.35);
    painter.fillPath(Shapes::continuousRoundedRect(QRectF(rect()), 10), fill);
}

// --- LauncherInspectorIcon ---

LauncherInspectorIcon::LauncherInspectorIcon(LauncherKind kind, const QString& name, std::function<void()> onManage,
                                             std::function<void()> onUninstall, QWidget* parent)
    : QAbstractButton(parent), kind_(kind) {
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(34, 34);
    // Named for what a click does, which is to unfold the whole column; the tool tip gives the
    // launcher's name. The click itself is connected in publish().
    setAccessibleName(QStringLiteral("Expand ") + name);
    setPlainToolTip(*this, name);
    menu_ = new QMenu(this);
    // The callbacks move into the connections, so the icon keeps no copy and needs no record of
    // its launcher.
    connect(menu_->addAction(inspectorEllipsis("Manage launcher")), &QAction::triggered, this,
            [onManage = std::move(onManage)] {
                if (onManage) onManage();
            });
    menu_->addSeparator();
    uninstall_ = menu_->addAction(inspectorEllipsis("Uninstall launcher and games"));
    connect(uninstall_, &QAction::triggered, this, [onUninstall = std::move(onUninstall)] {
        if (onUninstall) onUninstall();
    });
}

void LauncherInspectorIcon::setUninstallDisabled(bool disabled) { uninstall_->setEnabled(!disabled); }

void LauncherInspectorIcon::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A logo of 26 pixels in a square of 34 leaves 4 on each side, where the focus ring fits.
    LauncherLogo::paint(painter, QRectF(4, 4, 26, 26), kind_, this);
    if (hasFocus()) FocusRing::paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 8);
}

void LauncherInspectorIcon::contextMenuEvent(QContextMenuEvent* event) {
    // popup() returns at once, so the event handler does not wait for a choice.
    menu_->popup(event->globalPos());
    event->accept();
}

void LauncherInspectorIcon::keyPressEvent(QKeyEvent* event) {
    // The keyboard's way to the same menu. There is no pointer position to go by, so it opens at
    // the icon's lower left corner.
    if (event->key() == Qt::Key_Menu) {
        menu_->popup(mapToGlobal(rect().bottomLeft()));
        event->accept();
        return;
    }
    if (!pressOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
}

// --- LauncherInspector ---

namespace {

// The room between a card and the column's scroll bar.
constexpr int inspectorBarGap = 8;

// Builds one scrolling column and hands its layout back through `column`; the cards and the icons
// each get their own. The scroll area owns the content and with it the layout.
QScrollArea* inspectorScroll(QWidget* parent, QVBoxLayout*& column) {
    auto* scroll = new QScrollArea(parent);
    scroll->setAccessibleName(QStringLiteral("Installed launchers"));
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    useDesignScrollBars(*scroll);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    // The content is always as wide as the viewport beside the bar, whatever its parts would
    // ask for: wider, the cards' right edges and their "…" would run under the bar.
    content->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 18);
    // The stretch stays last and pushes the widgets to the top; what is inserted later must go in
    // front of it.
    column->addStretch(1);
    // While the bar shows, the cards keep clear of it: flush against it, a card's rounded edge
    // and its "…" read as lying under the bar.
    QObject::connect(scroll->verticalScrollBar(), &QScrollBar::rangeChanged, column, [column](int minimum, int maximum) {
        // Only the right margin moves, so each column keeps its own top and bottom. A range of 0
        // to 120 means there is something to scroll and gives a gap of 8; an empty range gives 0.
        const QMargins margins = column->contentsMargins();
        column->setContentsMargins(margins.left(), margins.top(), maximum > minimum ? inspectorBarGap : 0, margins.bottom());
    });
    scroll->setWidget(content);
    content->setAutoFillBackground(false);
    return scroll;
}

}  // namespace

LauncherInspector::LauncherInspector(Environment environment, QWidget* parent) : QWidget(parent), env_(std::move(environment)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* column = new QVBoxLayout(this);
    column->setSpacing(16);
    column->setContentsMargins(18, 0, 18, 0);
    titleSpace_ = new QWidget(this);
    // The column's spacing of 16 follows this spacer, so 19 and 16 put the title 35 pixels down.
    titleSpace_->setFixedHeight(35 - 16);
    column->addWidget(titleSpace_);
    title_ = new TokenLabel(QStringLiteral("Launchers"), DS::inkSecondary, DesignFonts::system(12, QFont::DemiBold), this);
    column->addWidget(title_);
    cardsScroll_ = inspectorScroll(this, cardsColumn_);
    cardsColumn_->setSpacing(14);
    empty_ = new TokenLabel(QStringLiteral("No launchers installed"), DS::inkSecondary, DesignFonts::system(12), this);
    empty_->setContentsMargins(0, 12, 0, 12);
    // Index 0 puts the label before the stretch; publish() later moves it behind the cards.
    cardsColumn_->insertWidget(0, empty_);
    column->addWidget(cardsScroll_, 1);
    iconsScroll_ = inspectorScroll(this, iconsColumn_);
    iconsColumn_->setSpacing(18);
    // Replaces the margins set by the helper, to give the strip equal room above and below.
    iconsColumn_->setContentsMargins(0, 34, 0, 34);
    column->addWidget(iconsScroll_, 1);
    // Starts in the wide form; publish() sets both areas each time, and only one of them shows.
    iconsScroll_->hide();
}

// Returns a copy, so the entry stays valid for the caller even if the command it runs changes the
// library's list. None when the id is gone, and the command then does nothing.
std::optional<LauncherEntry> LauncherInspector::entryOf(const std::string& id) const {
    for (const LauncherEntry& entry : env_.launchers.library().entries) {
        if (entry.id == id) return entry;
    }
    return std::nullopt;
}

// Builds the commands for one id, for its card and for its icon. They hold the models by reference
// and the id by value, so the models have to outlive the widgets.
LauncherCardActions LauncherInspector::actionsFor(const std::string& id) {
    LauncherCardActions actions;
    AppState& state = env_.state;
    LauncherModel& launchers = env_.launchers;
    // The id steamCardValues() gives the main environment. It has no entry to look up, so its
    // commands go to the application state or to the launcher model's sheets.
    if (id == "steam") {
        actions.onOpen = [&state] { state.launchSteam(); };
        actions.onStop = [&state] { state.stopSteam(); };
        actions.onManage = [&launchers] {
            launchers.editSheets([](LauncherSheets& sheets) { sheets.showMainSteamSettings = true; });
        };
        // No id stands for the main Steam environment; a launcher of its own is named by id below.
        actions.onUninstall = [&launchers] { launchers.requestUninstall(std::nullopt); };
    } else {
        // The entry is looked up when the command runs: the record may have changed since.
        actions.onOpen = [this, id] {
            if (auto entry = entryOf(id)) env_.launchers.launch(*entry);
        };
        actions.onStop = [this, id] {
            if (auto entry = entryOf(id)) env_.launchers.stop(*entry);
        };
        actions.onManage = [this, id] {
            if (auto entry = entryOf(id)) env_.launchers.open(*entry);
        };
        actions.onUninstall = [&launchers, id] { launchers.requestUninstall(id); };
        // Set for every other launcher, but reachable only where the card shows the item, which is
        // where offersConnect is true.
        actions.onConnect = [&state] { state.beginEpicConnection(); };
    }
    actions.onFold = [this, id](bool collapsed) {
        if (env_.onFold) env_.onFold(id, collapsed);
    };
    return actions;
}

// Brings the column to the given state in four steps: switch the form, derive the values in
// display order, drop or create or update widgets by id, then place them if the order changed.
// Cards and icons are both kept up in either form, so switching builds nothing anew. Repeated
// calls are cheap, since kept cards compare their values and an unchanged order leaves the layouts
// alone.
void LauncherInspector::publish(bool collapsed, const std::set<std::string>& collapsedIDs,
                                const std::vector<UnifiedGame>& games) {
    collapsed_ = collapsed;
    const int side = collapsed ? 8 : 18;
    layout()->setContentsMargins(side, 0, side, 0);
    // Less the side margins, 52 leaves 36 for icons of 34, and 244 leaves 208 for the cards.
    setFixedWidth(collapsed ? 52 : 244);
    title_->setVisible(!collapsed);
    titleSpace_->setVisible(!collapsed);
    cardsScroll_->setVisible(!collapsed);
    iconsScroll_->setVisible(collapsed);

    const UnifiedLibraryScan& scan = env_.library.scan();
    std::vector<LauncherCardValues> shown;
    // Steam comes first when it is installed; the other launchers follow in the order the library
    // lists them.
    if (env_.state.steam().isSteamInstalled) {
        shown.push_back(steamCardValues(env_.state, env_.launchers, scan.steamAccount, scan.observations));
    }
    const LauncherCardFacts facts = LauncherCardFacts::of(env_.state, env_.launchers);
    for (const LauncherEntry& entry : env_.launchers.library().installedEntries()) {
        shown.push_back(launcherCardValues(entry, facts, games));
    }
    std::vector<std::string> order;
    for (const auto& values : shown) order.push_back(values.id);

    // Cards and icons that no longer stand go; the others are kept and moved into order.
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (std::find(order.begin(), order.end(), it->first) == order.end()) {
            it->second->hide();
            // Hidden now but deleted only when control is back in the event loop, so a card whose
            // own signal led to this call is still alive when it returns.
            it->second->deleteLater();
            // erase() returns the next element; advancing the erased iterator would be invalid.
            it = cards_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = icons_.begin(); it != icons_.end();) {
        if (std::find(order.begin(), order.end(), it->first) == order.end()) {
            it->second->hide();
            it->second->deleteLater();
            it = icons_.erase(it);
        } else {
            ++it;
        }
    }
    const bool iconUninstallDisabled = env_.launchers.operation().busy || env_.state.launch().isLaunching;
    for (size_t i = 0; i < shown.size(); ++i) {
        const LauncherCardValues& values = shown[i];
        const bool folded = collapsedIDs.contains(values.id);
        auto card = cards_.find(values.id);
        if (card == cards_.end()) {
            // A new card has no place in the column yet. Its id makes `order` differ from order_,
            // so the step below puts it there.
            card = cards_.emplace(values.id, new LauncherInspectorCard(values, folded, actionsFor(values.id), this)).first;
        } else {
            card->second->setValues(values, folded);
        }
        auto icon = icons_.find(values.id);
        if (icon == icons_.end()) {
            LauncherCardActions actions = actionsFor(values.id);
            icon = icons_.emplace(values.id, new LauncherInspectorIcon(values.kind, inspectorText(values.name),
                                                                       actions.onManage, actions.onUninstall, this))
                       .first;
            connect(icon->second, &QAbstractButton::clicked, this, [this] {
                // A click on an icon unfolds the column as a whole; it does not act on that
                // launcher.
                if (env_.onExpand) env_.onExpand();
            });
        }
        icon->second->setUninstallDisabled(iconUninstallDisabled);
    }
    if (order != order_) {
        // Layout positions follow the order; moving a widget in a layout keeps it (and its menus).
        for (size_t i = 0; i < order.size(); ++i) {
            // Each widget is taken out and put back at index i, in ascending order, so after step
            // i the first i + 1 places are final. Going from A, C to A, B, C inserts B at 1 and C
            // at 2, with the stretch still behind them.
            cardsColumn_->removeWidget(cards_[order[i]]);
            cardsColumn_->insertWidget(static_cast<int>(i), cards_[order[i]]);
            iconsColumn_->removeWidget(icons_[order[i]]);
            iconsColumn_->insertWidget(static_cast<int>(i), icons_[order[i]], 0, Qt::AlignHCenter);
        }
        cardsColumn_->removeWidget(empty_);
        // The label goes behind the last card and before the stretch; with no cards that is index
        // 0.
        cardsColumn_->insertWidget(static_cast<int>(order.size()), empty_);
        order_ = order;
    }
    // Widgets created while the column is on screen start hidden and need this. Those in the
    // folded-away form still don't appear, because their scroll area is hidden.
    for (const auto& [id, card] : cards_) card->setVisible(true);
    for (const auto& [id, icon] : icons_) icon->setVisible(true);
    empty_->setVisible(order.empty());
}

// Walks order_ and not the map, whose keys are sorted by id, so the result runs from top to
// bottom. After a publish each id in order_ has both a card and an icon, which at() relies on here
// and in icons().
std::vector<LauncherInspectorCard*> LauncherInspector::cards() const {
    std::vector<LauncherInspectorCard*> found;
    for (const std::string& id : order_) found.push_back(cards_.at(id));
    return found;
}

std::vector<LauncherInspectorIcon*> LauncherInspector::icons() const {
    std::vector<LauncherInspectorIcon*> found;
    for (const std::string& id : order_) found.push_back(icons_.at(id));
    return found;
}

// Null for a launcher that has no card, for instance before the first publish.
LauncherInspectorCard* LauncherInspector::card(const std::string& id) const {
    const auto found = cards_.find(id);
    return found == cards_.end() ? nullptr : found->second;
}

void LauncherInspector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor fill = DS::surface.resolved(this);
    fill.setAlphaF(fill.alphaF() * 0.26);
    painter.fillRect(rect(), fill);
    // A line one pixel wide down the left edge sets the column off from what lies beside it.
    painter.fillRect(QRect(0, 0, 1, height()), DS::hairline.resolved(this));
}

}  // namespace kw::app
