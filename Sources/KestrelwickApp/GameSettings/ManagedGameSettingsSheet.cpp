/*
 * Hosts the compatibility settings of one launcher-managed game, after working out on a background
 * job which executable and bottle they apply to. Showing the dialog starts load(), whose result
 * lands in one of three states: a target, a request for an executable, or an error. refresh()
 * turns those members into widgets, so each step sets the members first and then calls it. Picking
 * an executable runs a chain: find the bottle, ask for a file, check that it lies in drive_c,
 * register it, refresh the model and load again. Once a target exists, the full settings view
 * replaces the small page for good and decides when the dialog may close.
 */
#include "GameSettings/ManagedGameSettingsSheet.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/FileChooser.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "GameSettings/GameSettingsControls.hpp"
#include "LauncherManagement/LauncherServices.hpp"
#include "Launchers/LauncherWorkspacePaths.hpp"
#include "State/AppState.hpp"
#include "State/ErrorText.hpp"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <system_error>

namespace kw::app {

namespace {

namespace fs = std::filesystem;

// Thrown only after a complete scan did not list the game, so a partly failed scan is never
// reported as an uninstall.
constexpr const char* noLongerInstalledText = "This game is no longer installed in this launcher.";
constexpr const char* outsideEnvironmentText = "Choose an executable inside this launcher's Windows environment.";

QString managedText(const std::string& text) { return QString::fromStdString(text); }

// The label starts empty and takes its words through setPlainText, since callers also pass error
// messages. The same words become the accessible name. The parent owns the result.
TokenLabel* managedLabel(const QString& text, const ColorToken& token, const QFont& font, QWidget* parent) {
    auto* label = new TokenLabel(QString(), token, font, parent);
    setPlainText(*label, text);
    label->setAccessibleName(text);
    label->setWordWrap(true);
    return label;
}

// A one-pixel divider. Its colour is resolved from the token at each paint instead of being stored
// at construction.
class ManagedHairline : public QWidget {
public:
    explicit ManagedHairline(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), DS::hairline.resolved(this));
    }
};

// Game identifiers are UUIDs; their texts compare without letter case.
bool sameGameID(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

// The chosen file's path below drive_c when, with every link resolved on both sides, it lies
// inside; none otherwise. Reads the disk: worker only.
std::optional<std::string> pathInsideDriveC(const fs::path& driveC, const fs::path& chosen) {
    std::error_code error;
    // canonical() fails for a path that does not exist, so a missing drive_c or a vanished file
    // ends as "not inside" instead of throwing.
    const fs::path root = fs::canonical(driveC, error);
    if (error) return std::nullopt;
    const fs::path file = fs::canonical(chosen, error);
    if (error) return std::nullopt;
    // The trailing slash keeps siblings out: with root /b/drive_c, the file /b/drive_c2/a.exe does
    // not match, while /b/drive_c/Games/a.exe gives Games/a.exe. The size test below also turns
    // away drive_c itself.
    const std::string prefix = root.string() + "/";
    const std::string path = file.string();
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0) return std::nullopt;
    return path.substr(prefix.size());
}

}  // namespace

// Binds the sheet's operations to the real services and model. The service callbacks share
// ownership of the services, so a copy taken by a background job keeps them alive even after the
// sheet is gone.
ManagedGameSettingsLaunchers ManagedGameSettingsLaunchers::over(LauncherModel& model,
                                                                std::shared_ptr<LauncherServices> services,
                                                                QWidget* window, FileChooser chooser) {
    ManagedGameSettingsLaunchers launchers;
    launchers.entry = [services](const std::string& id) { return services->workspace().entry(id); };
    launchers.scanInstalledGames = [services](const LauncherEntry& entry) { return services->scanInstalledGames(entry); };
    launchers.bottle = [services](const LauncherEntry& entry) { return services->workspace().bottle(entry); };
    launchers.addGame = [services](const std::string& id, const std::string& name, const std::string& executable) {
        return services->workspace().addGame(id, name, executable);
    };
    // The checks are built once, when this function runs, and live inside the callback; later
    // calls reuse them.
    launchers.context = [checks = GameSettingsChecks::standard(services)](const LauncherGame& game,
                                                                          const LauncherEntry& entry,
                                                                          const Bottle& bottle) {
        return checks.managedContext(game, entry, bottle);
    };
    // The model is not owned here and may be destroyed first. The two callbacks below then answer
    // at once, with no location or with a plain completion, so the chain waiting on them still
    // goes on.
    QPointer<LauncherModel> held(&model);
    launchers.gameLocation = [held](const LauncherGame& game, const LauncherEntry& entry,
                                    std::function<void(std::optional<fs::path>)> done) {
        if (!held) return done(std::nullopt);
        held->gameLocation(game, entry, std::move(done));
    };
    launchers.refresh = [held](std::function<void()> done) {
        if (!held) return done();
        held->refresh(std::move(done));
    };
    if (!chooser) chooser = qtFileChooser();
    // The chooser opens over the window given to over(), which make() sets to the sheet's parent.
    // The QPointer becomes null if that window is destroyed before the chooser is asked.
    QPointer<QWidget> owner(window);
    launchers.chooseExecutable = [owner, chooser = std::move(chooser)](const QString& title, const fs::path& start,
                                                                      FileAnswer answer) {
        chooser(windowsExecutableRequest(title, start), owner.data(), std::move(answer));
    };
    return launchers;
}

ManagedGameSettingsSheet::ManagedGameSettingsSheet(Executors executors, LauncherGameSettings selection,
                                                   ManagedGameSettingsLaunchers launchers, SettingsMaker makeSettings,
                                                   QWidget* parent)
    : QDialog(parent),
      hop_(executors),
      selection_(std::move(selection)),
      launchers_(std::move(launchers)),
      makeSettings_(std::move(makeSettings)) {
    setPlainWindowTitle(*this, managedText(selection_.game.name));
    setAutoFillBackground(true);
    // Two pages share this layout: the small dialog built here, and later the hosted settings view
    // added by refresh().
    pages_ = new QStackedLayout(this);
    dialog_ = new QWidget(this);
    dialog_->setFixedWidth(width);
    auto* column = new QVBoxLayout(dialog_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* headerBox = new QHBoxLayout();
    headerBox->setContentsMargins(24, 24, 24, 24);
    headerBox->addWidget(new DialogHeader(managedText(selection_.game.name), QStringLiteral("Game settings"), {}, dialog_));
    column->addLayout(headerBox);
    column->addWidget(new ManagedHairline(dialog_));
    body_ = new GameSettingsBlock(dialog_);
    body_->setMinimumHeight(140);
    column->addWidget(body_, 1);
    column->addWidget(new ManagedHairline(dialog_));
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(20, 20, 20, 20);
    footer->addStretch(1);
    done_ = new PrimaryButton(QStringLiteral("Done"), ButtonSize::regular, dialog_);
    done_->setAccessibleName(QStringLiteral("Done"));
    connect(done_, &QAbstractButton::clicked, this, [this] { accept(); });
    footer->addWidget(done_);
    column->addLayout(footer);
    pages_->addWidget(dialog_);
    // Fixes both the minimum and maximum width for the small page; refresh() has to lift both
    // before the settings view can be resized.
    setFixedWidth(width);
    // Comes last because it fills body_. Nothing is loaded yet, so the body is drawn in its idle
    // state; loading waits for the first show event.
    refresh();
}

ManagedGameSettingsSheet::~ManagedGameSettingsSheet() = default;

// Wires the sheet to the application. The settings maker keeps a reference to state and uses it
// only when a target arrives, so state must outlive the sheet.
ManagedGameSettingsSheet* ManagedGameSettingsSheet::make(AppState& state, LauncherModel& model,
                                                         LauncherGameSettings selection, QWidget* parent,
                                                         std::shared_ptr<LauncherServices> services) {
    if (!services) services = LauncherServices::standard();
    auto* sheet = new ManagedGameSettingsSheet(
        Executors{state.guiExecutor(), state.workerExecutor()}, std::move(selection),
        ManagedGameSettingsLaunchers::over(model, services, parent),
        [&state, services](ManagedGameSettingsTarget target, QWidget* host) {
            return GameCompatibilitySettingsView::forManagedGame(state, services, std::move(target), host);
        },
        parent);
    return sheet;
}

QAbstractButton* ManagedGameSettingsSheet::doneButton() const { return done_; }

void ManagedGameSettingsSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown more than once, for example after being restored. Only the first show
    // loads; later loads come from Retry or from a newly added executable.
    if (started_) return;
    started_ = true;
    load(std::nullopt);
}

// Without a game, looks for the one the sheet was opened for; with one, looks for that game's id
// instead, which is how a just-registered executable is picked up. Earlier errors and the
// executable request are cleared first, so the result handler only has to set the state that
// applies.
void ManagedGameSettingsSheet::load(const std::optional<LauncherGame>& game) {
    loading_ = true;
    error_.reset();
    needsExecutable_ = false;
    refresh();
    async(
        hop_, this,
        [launchers = launchers_, selection = selection_, game]() -> std::optional<ManagedGameSettingsTarget> {
            const LauncherEntry entry = launchers.entry(selection.entry.id);
            const std::string wanted = game ? game->id : selection.game.id;
            const auto snapshot = launchers.scanInstalledGames(entry);
            for (const auto& found : snapshot.games) {
                if (!sameGameID(found.id, wanted)) continue;
                // A game the launcher opens itself, or whose executable it did not name, has nothing to configure yet.
                if (found.opensInLauncher || found.executable.empty()) return std::nullopt;
                const Bottle bottle = launchers.bottle(entry);
                return ManagedGameSettingsTarget{found, entry, launchers.context(found, entry, bottle)};
            }
            if (snapshot.isComplete()) throw LauncherWorkspaceError::message(noLongerInstalledText);
            // An incomplete scan may simply have missed the game, so its first issue is shown
            // instead. front() requires that such a snapshot holds at least one issue.
            throw LauncherWorkspaceError::message(snapshot.issues.front());
        },
        [this](Outcome<std::optional<ManagedGameSettingsTarget>> outcome) {
            loading_ = false;
            if (!outcome) {
                error_ = managedText(errorText(outcome.error()));
            } else if (outcome.value()) {
                target_ = std::move(outcome.value());
            } else {
                // Success without a target means that the game was found but has no executable to
                // configure, so the page offers the file chooser.
                needsExecutable_ = true;
            }
            refresh();
        });
}

void ManagedGameSettingsSheet::retry() { load(std::nullopt); }

// First step of the executable chain. The bottle is read in the background, then the game's
// location decides where the panel opens; cancelling the panel leaves the page as it was.
void ManagedGameSettingsSheet::chooseExecutable() {
    async(
        hop_, this, [launchers = launchers_, entry = selection_.entry] { return launchers.bottle(entry); },
        [this](Outcome<Bottle> bottle) {
            if (!bottle) {
                error_ = managedText(errorText(bottle.error()));
                refresh();
                return;
            }
            const fs::path driveC = bottle.value().prefix / "drive_c";
            launchers_.gameLocation(selection_.game, selection_.entry, guarded(this, [this, driveC](std::optional<fs::path> location) {
                fs::path start = driveC;
                // Without a known executable the location is used as a folder; otherwise it is
                // taken as a file and its folder is used, so /g/Foo/foo.exe opens /g/Foo. With no
                // location the panel opens at drive_c.
                if (location) start = selection_.game.executable.empty() ? *location : location->parent_path();
                const QString title = QStringLiteral("Choose ") + managedText(selection_.game.name) +
                                      QStringLiteral("'s executable");
                // The panel answers when it closes; the sheet may be gone by then.
                launchers_.chooseExecutable(title, start, guarded(this, [this, driveC](std::optional<fs::path> chosen) {
                                                if (chosen) takeExecutable(driveC, *chosen);
                                            }));
            }));
        });
}

void ManagedGameSettingsSheet::takeExecutable(const fs::path& driveC, const fs::path& chosen) {
    async(
        hop_, this, [driveC, file = chosen] { return pathInsideDriveC(driveC, file); },
        [this](Outcome<std::optional<std::string>> relative) {
            // A failed job and a file outside drive_c get the same message. needsExecutable_ is
            // still set, so the choose button stays available above it.
            if (!relative || !relative.value()) {
                error_ = QString::fromUtf8(outsideEnvironmentText);
                refresh();
                return;
            }
            // The spinner covers registration, the model refresh and the following load. Only a
            // failed registration clears loading_ here; on success load() sets it again and its
            // handler clears it.
            loading_ = true;
            error_.reset();
            refresh();
            async(
                hop_, this,
                [launchers = launchers_, selection = selection_, path = *relative.value()] {
                    return launchers.addGame(selection.entry.id, selection.game.name, path);
                },
                [this](Outcome<LauncherGame> added) {
                    if (!added) {
                        error_ = managedText(errorText(added.error()));
                        loading_ = false;
                        refresh();
                        return;
                    }
                    // Loads by the added game's id, because the original selection may carry a
                    // different one. The guard drops the answer if the sheet is gone by then.
                    launchers_.refresh(guarded(this, [this, game = added.value()] { load(game); }));
                });
        });
}

void ManagedGameSettingsSheet::refresh() {
    // Runs at most once: after settings_ is set, later calls return without touching the small
    // page.
    if (target_ && !settings_) {
        settings_ = makeSettings_(*target_, this);
        // A QDialog is a separate window even with a parent; this flag turns it into an ordinary
        // child that can sit in the layout. Changing flags hides a widget, so it must happen
        // before the page is made current.
        settings_->setWindowFlags(Qt::Widget);
        // When the hosted view finishes, the outer dialog closes with the same result. done() does
        // not pass through reject(), so the dismissal rule is not asked a second time.
        connect(settings_, &QDialog::finished, this, [this](int result) { done(result); });
        pages_->addWidget(settings_);
        pages_->setCurrentWidget(settings_);
        setMinimumWidth(0);
        setMaximumWidth(QWIDGETSIZE_MAX);
        setMinimumSize(GameCompatibilitySettingsView::minimumWidth, GameCompatibilitySettingsView::minimumHeight);
        resize(GameCompatibilitySettingsView::defaultWidth, GameCompatibilitySettingsView::defaultHeight);
        return;
    }
    if (settings_) return;
    QString key = loading_ ? QStringLiteral("loading") : needsExecutable_ ? QStringLiteral("executable") : QStringLiteral("idle");
    // The key covers every member the builder below reads, for example "executable" plus a newline
    // and the error text. A new state used in the builder belongs in the key too.
    if (error_) key += QChar('\n') + *error_;
    body_->show(key, [this](QVBoxLayout* into, QWidget* parent) {
        into->setContentsMargins(24, 24, 24, 24);
        into->setSpacing(16);
        if (loading_) {
            auto* spinner = new Spinner(20, parent);
            spinner->setAccessibleName(QStringLiteral("Loading"));
            into->addWidget(spinner, 0, Qt::AlignHCenter);
        } else if (needsExecutable_) {
            into->addWidget(managedLabel(QStringLiteral("Choose this game's executable to configure compatibility."),
                                         DS::ink, DesignFonts::system(14, QFont::Medium), parent));
            into->addWidget(managedLabel(QString::fromUtf8("The launcher registered its installation folder, but did not "
                                                           "identify the game\u2019s .exe."),
                                         DS::inkSecondary, DesignFonts::system(12), parent));
            auto* choose = new PrimaryButton(QString::fromUtf8("Choose executable\u2026"), ButtonSize::regular, parent);
            choose->setAccessibleName(QString::fromUtf8("Choose executable\u2026"));
            connect(choose, &QAbstractButton::clicked, this, [this] { chooseExecutable(); });
            into->addWidget(choose, 0, Qt::AlignLeft);
        }
        if (error_ && !loading_) {
            auto* text = managedLabel(*error_, DS::bad, DesignFonts::system(12), parent);
            text->setTextInteractionFlags(Qt::TextSelectableByMouse);
            into->addWidget(text);
            // While an executable is needed, the choose button is already the way to try again, so
            // Retry appears only for failed loads.
            if (!needsExecutable_) {
                auto* again = new SecondaryButton(QStringLiteral("Retry"), ButtonSize::regular, parent);
                again->setAccessibleName(QStringLiteral("Retry"));
                connect(again, &QAbstractButton::clicked, this, [this] { retry(); });
                into->addWidget(again, 0, Qt::AlignLeft);
            }
        }
        into->addStretch(1);
    });
}

void ManagedGameSettingsSheet::keyPressEvent(QKeyEvent* event) {
    // On the small page Return and Enter act as Done, even during loading. Once the settings view
    // is hosted, these keys get the normal QDialog handling.
    if (!settings_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        accept();
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Escape and the window's close button both arrive here through QDialog, so this one check covers
// both. Before the settings view exists, closing is not held back.
void ManagedGameSettingsSheet::reject() {
    // The hosted sheet keeps its own rule: nothing closes it while a save runs.
    if (settings_ && !settings_->model().canDismiss()) return;
    QDialog::reject();
}

}  // namespace kw::app
