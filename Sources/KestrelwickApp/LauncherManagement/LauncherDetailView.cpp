/*
 * Shows one launcher environment: its name and state, a primary button, an options menu and a
 * details group. The constructor builds the widgets with mostly empty texts, and refresh() fills
 * them from entry_ and the model. It runs again on each model change and when setEntry() brings a
 * different record. Button presses and menu actions go to the model, whose change signal then
 * leads back to refresh(), so no state of an operation is stored here.
 */
#include "LauncherManagement/LauncherDetailView.hpp"

#include "DesignSystem/Divider.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/FocusRing.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ReturnPress.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherDiagnostics/LauncherGraphicsSettings.hpp"
#include "LauncherManagement/LauncherConfirmation.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherManagement/SelectableValue.hpp"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QUrl>

namespace kw::app {

namespace {

QString detailText(const std::string& s) { return QString::fromStdString(s); }
// Takes UTF-8 text and appends a single ellipsis character, so that labels and accessible names
// get the same ending.
QString detailEllipsis(const char* text) { return QString::fromUtf8(text) + QString::fromUtf8("\u2026"); }

// The "Details" disclosure: its title with a chevron that turns when open.
class DisclosureToggle : public QAbstractButton {
public:
    explicit DisclosureToggle(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setCheckable(true);
        setText(title);
        setAccessibleName(title);
        setFont(DesignFonts::system(13));
        setFocusPolicy(Qt::StrongFocus);
        // Takes the full width, so the empty space to the right of the title can be clicked too.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return {200, fontMetrics().height() + 6}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = DS::inkSecondary.resolved(this);
        painter.setPen(QPen(ink, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // Centre of the chevron. Its points lie at most 3.5 from here, so it spans x from 3.5 to
        // 10.5 and stays clear of the title, which starts at 18.
        const QPointF c(7, height() / 2.0);
        // Open points down, closed points right: the same three points with x and y exchanged.
        if (isChecked()) {
            painter.drawPolyline(QPolygonF({c + QPointF(-3.5, -1.8), c + QPointF(0, 1.8), c + QPointF(3.5, -1.8)}));
        } else {
            painter.drawPolyline(QPolygonF({c + QPointF(-1.8, -3.5), c + QPointF(1.8, 0), c + QPointF(-1.8, 3.5)}));
        }
        painter.setFont(font());
        painter.drawText(QRectF(18, 0, width() - 18, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
        if (hasFocus()) FocusRing::paint(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 5);
    }
    void keyPressEvent(QKeyEvent* event) override {
        // The Return helper sees the key first; a key it does not take goes on to the usual button
        // handling.
        if (!pressOnReturn(*this, *event)) QAbstractButton::keyPressEvent(event);
    }
};

}  // namespace

// The order matters: an environment that is both installed and running reads "Running". An id in
// neither set, which includes an unknown one, reads "Not installed".
QString launcherStateText(const LauncherModel& model, const std::string& id) {
    if (model.library().running.contains(id)) return QStringLiteral("Running");
    if (model.library().installedIDs.contains(id)) return QStringLiteral("Installed");
    return QStringLiteral("Not installed");
}

// Looks up both addresses for the kind and leaves the wording to the overload below, which can be
// given addresses directly.
std::optional<QString> launcherInstallerSourceLine(LauncherKind kind) {
    return launcherInstallerSourceLine(downloadPage(kind), installerURL(kind));
}

// Names the host an installer comes from. The download page is preferred over the installer's own
// address; with neither there is no line at all.
std::optional<QString> launcherInstallerSourceLine(const std::optional<std::string>& page,
                                                   const std::optional<std::string>& installer) {
    const std::optional<std::string> address = page ? page : installer;
    if (!address) return std::nullopt;
    QString host = QUrl(detailText(*address)).host();
    // Text in which QUrl finds no host still counts as a source, so the line is shown with a
    // general word in place of the host.
    if (host.isEmpty()) host = QStringLiteral("Publisher");
    return QString::fromUtf8("Latest Windows installer \u00b7 ") + host;
}

// A stack chosen by the user is shown by name alone. Otherwise the automatic choice is worked out
// from the record and marked as automatic, so the two cases can be told apart even when the stack
// is the same.
QString launcherClientGraphicsText(const LauncherEntry& entry) {
    if (entry.clientGraphicsOverride) return detailText(LauncherGraphicsSettings::name(*entry.clientGraphicsOverride));
    return detailText(LauncherGraphicsSettings::name(LauncherGraphicsSettings::automaticStack(entry))) +
           QString::fromUtf8(" \u00b7 Automatic");
}

LauncherDetail::LauncherDetail(LauncherModel& model, LauncherEntry entry, LauncherBadgeMaker badge, QWidget* parent)
    : QWidget(parent), model_(model), entry_(std::move(entry)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    header->addWidget(makeLauncherBadge(badge, entry_.kind, 40, this), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout();
    names->setSpacing(3);
    name_ = new TokenLabel(QString(), DS::ink, DesignFonts::system(17, QFont::DemiBold), this);
    name_->setElideMode(Qt::ElideRight);
    names->addWidget(name_);
    state_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(12), this);
    names->addWidget(state_);
    header->addLayout(names);
    header->addStretch(1);
    column->addLayout(header);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(10);
    prominent_ = new PrimaryButton(QString(), ButtonSize::regular, this);
    // The action is decided at the press and not when the button is built, because the same button
    // launches or installs depending on the library.
    connect(prominent_, &QAbstractButton::clicked, this, [this] { pressPrimary(); });
    actions->addWidget(prominent_);
    stop_ = new SecondaryButton(detailEllipsis("Stop"), ButtonSize::regular, this);
    stop_->setSymbol(QStringLiteral("stop.fill"));
    stop_->setAccessibleName(detailEllipsis("Stop"));
    connect(stop_, &QAbstractButton::clicked, this, [this] { askStop(); });
    actions->addWidget(stop_);
    auto* options = new SecondaryButton(QStringLiteral("Options"), ButtonSize::regular, this);
    options->setAccessibleName(QStringLiteral("Options"));
    options_ = options;
    menu_ = new QMenu(this);
    // Rebuilt just before it opens, so the items match the model at that moment even if refresh()
    // skipped the menu earlier.
    connect(menu_, &QMenu::aboutToShow, this, [this] { rebuildMenu(); });
    // popup() returns at once, so model changes keep arriving while the menu is open. The menu
    // appears at the lower left corner of the button.
    connect(options_, &QAbstractButton::clicked, this,
            [this] { menu_->popup(options_->mapToGlobal(QPoint(0, options_->height()))); });
    actions->addWidget(options_);
    actions->addStretch(1);
    column->addLayout(actions);

    source_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(12), this);
    column->addWidget(source_);

    note_ = new QWidget(this);
    auto* noteRow = new QHBoxLayout(note_);
    noteRow->setContentsMargins(0, 0, 0, 0);
    noteRow->setSpacing(6);
    noteRow->addWidget(new SymbolView(QStringLiteral("info.circle"), DS::inkSecondary, 13, 0, note_), 0, Qt::AlignTop);
    noteText_ = new TokenLabel(QStringLiteral("Setup is incomplete. Finish the installer or run it again."), DS::inkSecondary,
                               DesignFonts::system(12), note_);
    noteText_->setWordWrap(true);
    noteRow->addWidget(noteText_, 1);
    column->addWidget(note_);

    auto* group = new QWidget(this);
    auto* groupColumn = new QVBoxLayout(group);
    groupColumn->setContentsMargins(0, 0, 0, 0);
    groupColumn->setSpacing(0);
    detailsToggle_ = new DisclosureToggle(QStringLiteral("Details"), group);
    groupColumn->addWidget(detailsToggle_);
    details_ = new QWidget(group);
    auto* rows = new QVBoxLayout(details_);
    rows->setContentsMargins(0, 12, 0, 0);
    rows->setSpacing(12);
    // Adds one label and value row. The value pointer is taken by reference so that the call fills
    // the member directly; rowOut is passed for a row that must later be hidden as a whole, label
    // included.
    const auto detailRow = [&](const QString& label, SelectableValue*& value, QWidget** rowOut = nullptr) {
        auto* row = new QWidget(details_);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(16);
        auto* name = new TokenLabel(label, DS::inkSecondary, DesignFonts::system(12), row);
        name->setFixedWidth(96);
        name->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        line->addWidget(name, 0, Qt::AlignTop);
        value = new SelectableValue(QString(), row);
        // The value alone would be read out without its meaning, so the label is attached to it as
        // a description.
        value->setAccessibleDescription(label);
        line->addWidget(value, 1, Qt::AlignTop);
        rows->addWidget(row);
        if (rowOut) *rowOut = row;
    };
    detailRow(QStringLiteral("Installation"), installation_);
    detailRow(QStringLiteral("Executable"), executable_);
    detailRow(QStringLiteral("Client graphics"), graphics_);
    detailRow(QStringLiteral("Installer result"), result_, &resultRow_);
    auto* divider = new Divider(details_);
    rows->addWidget(divider);
    auto* compatibility = new TokenLabel(
        QStringLiteral("Game compatibility varies by title. Games requiring kernel anti-cheat are unsupported."),
        DS::inkSecondary, DesignFonts::system(12), details_);
    compatibility->setWordWrap(true);
    rows->addWidget(compatibility);
    groupColumn->addWidget(details_);
    // Matches the unchecked toggle. Setting this state does not emit toggled, so the two have to
    // agree from the start.
    details_->setVisible(false);
    column->addWidget(new SettingsGroup(16, group, this));
    connect(detailsToggle_, &QAbstractButton::toggled, this, [this](bool open) {
        showDetails_ = open;
        details_->setVisible(open);
    });

    setTabOrder(prominent_, stop_);
    setTabOrder(stop_, options_);
    setTabOrder(options_, detailsToggle_);
    // With this as context, the connection ends when the view is destroyed, even though the model
    // lives on.
    connect(&model_, &LauncherModel::changed, this, [this] { refresh(); });
    // Comes last, since it writes to all the widgets made above.
    refresh();
}

void LauncherDetail::setEntry(const LauncherEntry& entry) {
    // An equal record changes nothing on screen, so a poll that brings the same data costs no
    // refresh.
    if (entry == entry_) return;
    entry_ = entry;
    refresh();
}

// Returns whichever of the two buttons is showing. refresh() sets their visibility to opposite
// values, so exactly one of them applies.
StyledButton* LauncherDetail::primaryButton() const { return stop_->isVisibleTo(this) ? stop_ : prominent_; }

// A hidden label is reported as nullptr, as it is for the setup note below; callers must check the
// pointer.
TokenLabel* LauncherDetail::installerSourceLabel() const { return source_->isVisibleTo(this) ? source_ : nullptr; }
TokenLabel* LauncherDetail::setupNoteLabel() const { return note_->isVisibleTo(this) ? noteText_ : nullptr; }

std::vector<std::pair<QString, QString>> LauncherDetail::detailRows() const {
    std::vector<std::pair<QString, QString>> rows{{QStringLiteral("Installation"), installation_->value()},
                                                  {QStringLiteral("Executable"), executable_->value()},
                                                  {QStringLiteral("Client graphics"), graphics_->value()}};
    // Asks relative to details_ and not to this view: with the group collapsed, the second would
    // call the row hidden even when an exit code exists.
    if (resultRow_->isVisibleTo(details_)) rows.emplace_back(QStringLiteral("Installer result"), result_->value());
    return rows;
}

// Derives the whole display from the model and entry_ without reading the earlier display, apart
// from whether the menu is open. It may therefore run at any time and any number of times.
void LauncherDetail::refresh() {
    const LauncherOperation& operation = model_.operation();
    const LauncherLibrary& library = model_.library();
    const bool running = library.running.contains(entry_.id);
    const bool installed = library.installedIDs.contains(entry_.id);
    // True only for work on this environment. Work on another one leaves this view its usual
    // labels but disables its buttons through operation.busy.
    const bool ownWork = operation.busy && operation.operationID == entry_.id;

    setPlainText(*name_, detailText(entry_.name));
    name_->setAccessibleName(detailText(entry_.name));
    state_->setText(launcherStateText(model_, entry_.id));

    // The first row that holds: this environment's work, running, installed, else the installation.
    prominent_->setObjectName(QString());
    // The two conditions are exact opposites. Own work hides "Stop" even while the environment is
    // running, since the progress text takes its place.
    stop_->setVisible(!ownWork && running);
    prominent_->setVisible(ownWork || !running);
    if (ownWork) {
        // Download progress exists only during the download, so the text moves from "Downloading"
        // to "Working" once it is gone.
        prominent_->setText(operation.downloadProgress ? detailEllipsis("Downloading") : detailEllipsis("Working"));
        prominent_->setSymbol(QString());
        // Own work cannot be started twice; the button serves as a status label here.
        prominent_->setEnabled(false);
    } else if (installed) {
        prominent_->setText(QStringLiteral("Launch"));
        prominent_->setSymbol(QStringLiteral("play.fill"));
        // An operation on another environment blocks launching here too, because the model works
        // on one at a time.
        prominent_->setEnabled(!operation.busy);
    } else {
        // Kinds with an installer address download it; for the others the user must pick a file.
        // pressPrimary() makes the same distinction, so label and action must be changed together.
        prominent_->setText(installerURL(entry_.kind) ? QStringLiteral("Download & install") : detailEllipsis("Choose installer"));
        prominent_->setSymbol(QStringLiteral("arrow.down.circle"));
        prominent_->setObjectName(QStringLiteral("launcher-download-latest"));
        prominent_->setEnabled(!operation.busy);
    }
    // Copied after the branches, so that assistive tools announce the text just chosen.
    prominent_->setAccessibleName(prominent_->text());
    // The menu holds actions that change or remove the environment, so it is closed off while work
    // is going on or while this environment runs.
    options_->setEnabled(!operation.busy && !running);
    // A poll lands every few seconds: an open menu keeps its items until it closes.
    if (!menu_->isVisible()) rebuildMenu();

    const auto source = launcherInstallerSourceLine(entry_.kind);
    // Useful only before installation, and only for a kind that has an address to name.
    source_->setVisible(!installed && source.has_value());
    source_->setText(source.value_or(QString()));
    // Only after an installer ran: one refused or never fetched left no setup to finish.
    note_->setVisible(entry_.installationPending && !operation.busy && LauncherInstaller::installerStarted(entry_));

    installation_->setValue(installed ? QStringLiteral("Installed") : QStringLiteral("Not installed"));
    executable_->setValue(entry_.executable ? detailText(*entry_.executable) : QStringLiteral("Selected after installation"));
    graphics_->setValue(launcherClientGraphicsText(entry_));
    // An exit code of 0 is still a result: the row depends on whether a code was recorded and not
    // on its value.
    resultRow_->setVisible(entry_.installerExitCode.has_value());
    result_->setValue(entry_.installerExitCode ? QStringLiteral("Exit code ") + QString::number(*entry_.installerExitCode)
                                               : QString());
}

void LauncherDetail::rebuildMenu() {
    // Deletes the old actions, which belong to the menu, and their connections go with them;
    // rebuilding often does not pile up handlers.
    menu_->clear();
    // Each action captures this copy, so a choice applies to the record the menu was built for,
    // even if setEntry() replaces entry_ while the menu is open.
    const LauncherEntry entry = entry_;
    connect(menu_->addAction(detailEllipsis("Choose installer")), &QAction::triggered, this,
            [this, entry] { model_.install(entry, true); });
    if (installerURL(entry_.kind)) {
        connect(menu_->addAction(detailEllipsis("Download latest installer")), &QAction::triggered, this,
                [this, entry] { model_.startInstallation(entry, std::nullopt); });
    }
    connect(menu_->addAction(detailEllipsis("Choose executable")), &QAction::triggered, this,
            [this, entry] { model_.chooseExecutable(entry); });
    menu_->addSeparator();
    connect(menu_->addAction(detailEllipsis("Settings")), &QAction::triggered, this, [this, entry] {
        // Record and flag are set in one edit, so the settings sheet is not announced without the
        // entry it is to show.
        model_.editSheets([&](LauncherSheets& sheets) {
            sheets.editingEntry = entry;
            sheets.showSettings = true;
        });
    });
    QAction* check = menu_->addAction(detailEllipsis("Check environment"));
    // One health check at a time, whichever environment it was started for.
    check->setEnabled(!model_.sheets().healthChecking);
    connect(check, &QAction::triggered, this, [this, entry] { model_.inspect(entry); });
    connect(menu_->addAction(QStringLiteral("Show files")), &QAction::triggered, this, [this, entry] { model_.openFiles(entry); });
    menu_->addSeparator();
    connect(menu_->addAction(detailEllipsis("Uninstall launcher and games")), &QAction::triggered, this,
            [this, entry] { model_.requestUninstall(entry.id); });
}

// Repeats the tests refresh() used for the label, but on the model's state at the press: a busy
// model ignores it, an installed environment launches, and anything else goes to installation.
// Running needs no test here, since "Stop" is shown instead.
void LauncherDetail::pressPrimary() {
    const LauncherLibrary& library = model_.library();
    if (model_.operation().busy) return;
    if (library.installedIDs.contains(entry_.id)) {
        model_.launch(entry_);
    } else {
        // True asks for a file when no address exists; false lets the publisher's installer be
        // downloaded.
        model_.install(entry_, !installerURL(entry_.kind).has_value());
    }
}

void LauncherDetail::askStop() {
    // One question at a time: a second press while the box is open does nothing.
    if (confirmStop_) return;
    // The question names this environment, so the answer must stop the same one, even if the view
    // shows another record by then.
    const LauncherEntry entry = entry_;
    confirmStop_ = LauncherConfirmation::ask(
        this, QStringLiteral("Stop ") + detailText(entry_.name) + QStringLiteral("?"),
        QStringLiteral("This closes games and installers in this environment. Unsaved progress may be lost."),
        QStringLiteral("Stop launcher and games"), true, [this, entry] { model_.stop(entry); });
    // The box deletes itself on either answer. Clearing the pointer then avoids a dangling one and
    // lets the question be asked again.
    connect(confirmStop_, &QObject::destroyed, this, [this] { confirmStop_ = nullptr; });
}

}  // namespace kw::app
