/*
 * Builds the strip above a library for either Steam or one launcher entry: badge, name, running
 * label, Launch or Stop, settings and options. Steam's state and commands go through AppState and
 * a launcher's through LauncherModel, with isSteam_ tested first wherever the two differ. A press
 * only hands a request on; the buttons change when a signal from either object calls refresh(),
 * which reads the state anew. With neither Steam nor an entry the title is "Library" and Launch
 * stays disabled.
 */
#include "LauncherRail/SelectedLauncherHeader.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/SymbolButton.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherManagement/LauncherConfirmation.hpp"
#include "LauncherManagement/LauncherModel.hpp"
#include "LauncherBrandAssets/LauncherLogo.hpp"
#include "LauncherRail/SymbolMenuButton.hpp"
#include "State/AppState.hpp"

#include <QBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace kw::app {

namespace {

QString headerEllipsis(const char* text) { return QString::fromUtf8(text) + QString::fromUtf8("\u2026"); }

}  // namespace

SelectedLauncherHeader::SelectedLauncherHeader(AppState& state, LauncherModel& model, std::optional<LauncherEntry> entry,
                                               bool isSteam, QWidget* parent)
    : QWidget(parent), state_(state), model_(model), entry_(std::move(entry)), isSteam_(isSteam) {
    setMinimumHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // An entry passed together with isSteam is ignored, here and in the methods below. The
    // constructor body must read entry_, because the parameter was moved from in the initialiser
    // list.
    const LauncherKind kind = isSteam_ ? LauncherKind::steam : entry_ ? entry_->kind : LauncherKind::custom;
    row->addWidget(new LauncherLogo(kind, 36, this));
    auto* names = new QVBoxLayout();
    names->setSpacing(3);
    auto* name = new TokenLabel(displayName(), DS::ink, DesignFonts::system(22, QFont::DemiBold), this);
    name->setAccessibleName(displayName());
    // A long name ends with "…" before the actions, which keep their natural width.
    name->setElideMode(Qt::ElideRight);
    names->addWidget(name);
    running_ = new TokenLabel(QStringLiteral("Running"), DS::inkSecondary, DesignFonts::system(11), this);
    names->addWidget(running_);
    row->addLayout(names);
    row->addStretch(1);
    // The stretch can shrink to nothing beside a long name; this fixed space still keeps the name
    // off the buttons.
    row->addSpacing(12);

    auto* actions = new QHBoxLayout();
    actions->setSpacing(14);
    launch_ = new PrimaryButton(QStringLiteral("Launch"), ButtonSize::large, this);
    launch_->setSymbol(QStringLiteral("play.fill"));
    launch_->setAccessibleName(QStringLiteral("Launch ") + displayName());
    connect(launch_, &QAbstractButton::clicked, this, [this] { pressLaunch(); });
    actions->addWidget(launch_);
    stop_ = new SecondaryButton(headerEllipsis("Stop"), ButtonSize::large, this);
    stop_->setSymbol(QStringLiteral("stop.fill"));
    stop_->setAccessibleName(headerEllipsis("Stop"));
    connect(stop_, &QAbstractButton::clicked, this, [this] { askStop(); });
    actions->addWidget(stop_);

    if (isSteam_ || entry_) {
        const QString label = isSteam_ ? QStringLiteral("Steam launcher settings")
                                       : QStringLiteral("Manage ") + QString::fromStdString(entry_->name);
        auto* settings = new SymbolButton(QStringLiteral("slider.horizontal.3"), label, DS::inkSecondary, 28, 16, this);
        settings->setFixedSize(24, 28);
        setPlainToolTip(*settings, isSteam_ ? QStringLiteral("Steam launcher settings") : QStringLiteral("Manage launcher"));
        connect(settings, &QAbstractButton::clicked, this, [this] {
            if (isSteam_) {
                model_.editSheets([](LauncherSheets& sheets) { sheets.showMainSteamSettings = true; });
            } else if (entry_) {
                model_.open(*entry_);
            }
        });
        settingsButton_ = settings;
        actions->addWidget(settings);
    }

    options_ = new SymbolMenuButton(QStringLiteral("ellipsis"), QStringLiteral("Options for ") + displayName(),
                                    QStringLiteral("Launcher options"), QSize(24, 28), this);
    // QToolButton::setMenu() does not take ownership, so the menu is made a child of the button
    // and is deleted with it.
    auto* menu = new QMenu(options_);
    connect(menu->addAction(headerEllipsis("Uninstall launcher and games")), &QAction::triggered, this,
            [this] { requestUninstall(); });
    options_->setMenu(menu);
    actions->addWidget(options_);
    row->addLayout(actions);

    // Each of these signals leads to the same full recomputation, so the order in which they
    // arrive does not matter.
    connect(&model_, &LauncherModel::libraryChanged, this, [this] { refresh(); });
    connect(&model_, &LauncherModel::operationChanged, this, [this] { refresh(); });
    connect(&state_, &AppState::steamChanged, this, [this] { refresh(); });
    connect(&state_, &AppState::launchChanged, this, [this] { refresh(); });
    // Must come after all the buttons and the running label exist, since refresh() uses them
    // without a null check. It also decides which of Launch and Stop is visible at first.
    refresh();
}

QString SelectedLauncherHeader::displayName() const {
    if (isSteam_) return QStringLiteral("Steam");
    if (entry_) return QString::fromStdString(entry_->name);
    return QStringLiteral("Library");
}

bool SelectedLauncherHeader::active() const {
    if (isSteam_) return state_.steam().isSteamRunning;
    // Looked up by id in the model's current library, so the answer does not depend on the age of
    // the entry_ copy, which is set only by the constructor.
    if (entry_) return model_.library().running.contains(entry_->id);
    return false;
}

bool SelectedLauncherHeader::working() const {
    if (isSteam_) return state_.launch().isLaunching || state_.steam().isStoppingSteam;
    // The model has one current operation. While it belongs to another launcher this returns
    // false, yet refresh() still disables Launch through busy: the button then reads "Launch" but
    // cannot be pressed.
    if (entry_) return model_.operation().busy && model_.operation().operationID == entry_->id;
    return false;
}

// Asks isVisibleTo(this) and not isVisible(), which would be false for both buttons while the
// header or its window is hidden and so would give Launch even when Stop is the one chosen.
StyledButton* SelectedLauncherHeader::primaryButton() const { return stop_->isVisibleTo(this) ? stop_ : launch_; }

void SelectedLauncherHeader::refresh() {
    const bool busy = model_.operation().busy;
    // A busy Steam bottle offers Stop even when Steam itself is not running. In that case the
    // "Running" label stays hidden, as it follows active() alone.
    const bool showsStop = active() || (isSteam_ && state_.steam().bottleBusy);
    running_->setVisible(active());
    stop_->setVisible(showsStop);
    launch_->setVisible(!showsStop);
    stop_->setEnabled(isSteam_ ? !state_.steam().isStoppingSteam : true);
    // A stop under way says so; the button shows once the stop no longer finds the environment running.
    const bool stopping = isSteam_ ? state_.steam().isStoppingSteam
                                   : entry_ && model_.operation().stoppingIDs.contains(entry_->id);
    // Stopping is tested before working(), because for Steam working() is also true during a stop;
    // the other order would show "Starting" while Steam shuts down.
    launch_->setText(stopping    ? headerEllipsis("Stopping")
                     : working() ? headerEllipsis("Starting")
                                 : QStringLiteral("Launch"));
    // Steam is held back only by its own launch or stop, while a launcher also waits for whatever
    // operation the model is busy with. Without Steam or an entry there is nothing to launch, so
    // the button stays disabled.
    launch_->setEnabled(!stopping && !working() && (isSteam_ || !busy) && (isSteam_ || entry_));
    options_->setEnabled(!busy && !working());
}

void SelectedLauncherHeader::pressLaunch() {
    if (isSteam_) {
        state_.launchSteam();
    } else if (entry_) {
        model_.launch(*entry_);
    }
}

void SelectedLauncherHeader::askStop() {
    // One confirmation at a time: a second press while it is open does nothing. The pointer is
    // cleared by the destroyed signal below, and without that Stop could be asked for only once in
    // the header's life.
    if (confirmStop_) return;
    confirmStop_ = LauncherConfirmation::ask(
        this, QStringLiteral("Stop ") + displayName() + QStringLiteral("?"),
        QStringLiteral("This closes games and installers in this environment. Unsaved progress may be lost."),
        QStringLiteral("Stop launcher and games"), true, [this] {
            if (isSteam_) {
                state_.stopSteam();
            } else if (entry_) {
                model_.stop(*entry_);
            }
        });
    connect(confirmStop_, &QObject::destroyed, this, [this] { confirmStop_ = nullptr; });
}

void SelectedLauncherHeader::requestUninstall() {
    if (isSteam_) {
        // An empty id stands for the main Steam environment; a launcher passes its own id.
        model_.requestUninstall(std::nullopt);
    } else if (entry_) {
        model_.requestUninstall(entry_->id);
    }
}

}  // namespace kw::app
