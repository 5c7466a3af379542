/*
 * Builds the settings screen: a header bar with the way back, a sidebar of sections above a status
 * line, and a scroll pane that holds one page at a time. A choice in the sidebar runs through
 * selectSection to showPage, which has the nested Pages object build the new page and then deletes
 * the old one. A page's widgets last only as long as it is shown, so what must survive a change of
 * section, such as the licence acknowledgement, the opened reset options and the last refusal, is
 * kept on the view and read back by the page's refresh function. A reset goes out through
 * requestReset and comes back as a signal of the application state, either to resetAnswered, which
 * leaves the screen, or to resetRefused, which puts the reason on the Maintenance page.
 */
#include "Settings/GeneralSettingsView.hpp"

#include "DesignSystem/Appearance.hpp"
#include "DesignSystem/BrandMarks.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Foundation/Brand.hpp"
#include "Platform/UserDefaults.hpp"
#include "Settings/SettingsWidgets.hpp"
#include "State/AppState.hpp"
#include "Updates/WhatsNewController.hpp"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QKeyEvent>
#include <QEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <utility>

namespace kw::app {

using settingsui::label;
using settingsui::setLabelText;
using settingsui::SettingsRow;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// How long a refusal in the words already shown stays off the page before it comes back.
constexpr int refusalReturnMs = 300;

// The page container: the title (20, semibold) above the content, 18 apart.
QWidget* settingsPage(const QString& title, QWidget* parent, QVBoxLayout** content) {
    auto* page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    // No margins here, because the holder that showPage puts around the page already gives 28 at
    // the sides and 24 above and below.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addWidget(label(title, DS::ink, DesignFonts::system(20, QFont::DemiBold), page));
    *content = column;
    return page;
}

// A SettingsGroup (padding 16) holding a column with `spacing`; the column is returned.
QVBoxLayout* settingsCard(QVBoxLayout* into, int spacing, QWidget* parent) {
    // The column is still empty when its group goes into the page. Callers add their rows to it
    // afterwards, so the order of the settingsCard calls alone decides the order of the cards.
    auto* inner = new QWidget();
    auto* column = new QVBoxLayout(inner);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    into->addWidget(new SettingsGroup(16, inner, parent));
    return column;
}

SecondaryButton* borderedButton(const QString& title, QWidget* parent) {
    return new SecondaryButton(title, ButtonSize::regular, parent);
}

// A checkbox whose visible label is hidden; assistive technology still reads `name`.
QCheckBox* hiddenLabelToggle(const QString& name, QWidget* parent) {
    // Built without text, so the accessible name is the only one the box itself carries; the words
    // seen on screen come from the SettingsRow around it.
    auto* toggle = new QCheckBox(parent);
    toggle->setAccessibleName(name);
    return toggle;
}

// The status tile of the Apple graphics page: a 48 rounded square in the status colour at 0.12
// with the status symbol in full colour.
class AppleStatusTile : public QWidget {
public:
    explicit AppleStatusTile(QWidget* parent) : QWidget(parent) { setFixedSize(48, 48); }
    void set(const ColorToken& token, const QString& symbol) {
        // The colour is kept as a token and resolved in paintEvent, so a repaint after a change of
        // appearance picks up the new colour without another call of set.
        token_ = token;
        symbol_ = symbol;
        setAccessibleName(symbol);
        update();
    }
    const QString& symbol() const { return symbol_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = token_.resolved(this);
        fill.setAlphaF(0.12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 13, 13);
        // A name without a symbol leaves just the tinted square. The symbol is centred: 13.5 + 21
        // + 13.5 makes the tile's 48.
        if (SystemSymbol::exists(symbol_)) {
            SystemSymbol::paint(painter, symbol_, QRectF(13.5, 13.5, 21, 21), token_.resolved(this));
        }
    }

private:
    ColorToken token_ = DS::info;
    QString symbol_;
};

// A guide step's number on a circle filled with the brand gradient.
class StepBadge : public QWidget {
public:
    StepBadge(int number, QWidget* parent) : QWidget(parent), number_(number) {
        setFixedSize(25, 25);
        setAccessibleName(QString::number(number));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The gradient runs from the top left corner to the bottom right one, so both brand
        // colours show on the circle.
        QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
        gradient.setColorAt(0, DS::halvineStart.resolved(this));
        gradient.setColorAt(1, DS::halvineEnd.resolved(this));
        painter.setPen(Qt::NoPen);
        painter.setBrush(gradient);
        painter.drawEllipse(QRectF(rect()));
        painter.setPen(Qt::white);
        painter.setFont(DesignFonts::system(12, QFont::Bold));
        painter.drawText(rect(), Qt::AlignCenter, QString::number(number_));
    }

private:
    int number_;
};

// The appearance picker: three segments, one chosen, in the brand's flat accent.
class SegmentedPicker : public QWidget {
public:
    // A segment's id in the group is the index of its title. Callers rely on that to turn the id
    // from idClicked back into their own value. No segment is checked at first; the caller checks
    // the one that applies.
    SegmentedPicker(const QString& name, const QStringList& titles, int width, QWidget* parent)
        : QWidget(parent), group_(new QButtonGroup(this)) {
        setAccessibleName(name);
        setFixedWidth(width);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(2);
        for (int i = 0; i < titles.size(); ++i) {
            auto* segment = new Segment(titles[i], this);
            group_->addButton(segment, i);
            row->addWidget(segment, 1);
        }
        group_->setExclusive(true);
    }
    QButtonGroup* group() const { return group_; }

private:
    class Segment : public QAbstractButton {
    public:
        Segment(const QString& title, QWidget* parent) : QAbstractButton(parent) {
            setText(title);
            setAccessibleName(title);
            setCheckable(true);
            setFocusPolicy(Qt::StrongFocus);
            setFixedHeight(24);
        }

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // Moved in by half a pixel because a pen is centred on its path: the 1 wide hairline
            // then covers 0 to 1 and is not cut off at the widget's edge.
            const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            // Focus shows as a wider outline in another colour, apart from the fill that marks the
            // checked segment, since a segment can have either without the other.
            painter.setPen(hasFocus() ? QPen(DS::info.resolved(this), 1.5) : QPen(DS::hairline.resolved(this), 1));
            painter.setBrush(isChecked() ? DS::halvineFlat.resolved(this) : DS::inset.resolved(this));
            painter.drawRoundedRect(shape, 6, 6);
            painter.setPen(isChecked() ? QColor(Qt::white) : DS::ink.resolved(this));
            painter.setFont(DesignFonts::system(12, isChecked() ? QFont::DemiBold : QFont::Normal));
            painter.drawText(rect(), Qt::AlignCenter, text());
        }
        void keyPressEvent(QKeyEvent* event) override {
            // Left and right choose the neighbouring segment, as a segmented control does.
            auto* group = static_cast<SegmentedPicker*>(parentWidget())->group();
            // Segments are children of the picker and are added to its group in its constructor,
            // which is what the cast of the parent and this id depend on.
            const int id = group->id(this);
            // -2 stands for "not an arrow key". It cannot be -1, since Left on the first segment
            // gives 0 - 1 = -1, which is an arrow key with no neighbour.
            const int next = event->key() == Qt::Key_Left ? id - 1 : event->key() == Qt::Key_Right ? id + 1 : -2;
            if (next != -2) {
                // At the ends there is no button to find: Left from id 0 asks for -1 and Right
                // from id 2 of three asks for 3. The key is then used up without effect, and the
                // base class does not get to move the focus with it.
                if (auto* button = group->button(next)) {
                    button->setFocus();
                    // A click rather than setChecked, so that the group emits idClicked and a
                    // choice by keyboard is stored in the same way as one by mouse.
                    button->click();
                }
                return;
            }
            QAbstractButton::keyPressEvent(event);
        }
    };
    QButtonGroup* group_;
};

// The order here is the order of the segments, and an index into this array is the segment's id,
// both when the stored choice is shown and when a new one is taken.
constexpr std::array<AppearancePreference, 3> appearanceCases{AppearancePreference::system, AppearancePreference::light,
                                                              AppearancePreference::dark};

}  // namespace

// The pages, each built when its section is chosen. Each keeps itself current from the signals
// of what it shows, with the page as the connections' context, so a page that is replaced stops
// listening.
class GeneralSettingsView::Pages {
public:
    // Stores the reference and does nothing more: the view creates this object in its own
    // initializer list, when its widgets do not exist yet.
    explicit Pages(GeneralSettingsView& view) : v(view) {}

    QWidget* make(SettingsSection section, QWidget* parent) {
        switch (section) {
            case SettingsSection::general: return general(parent);
            case SettingsSection::updates: return updates(parent);
            case SettingsSection::appleGraphics: return appleGraphics(parent);
            case SettingsSection::maintenance: return maintenance(parent);
            case SettingsSection::feedback: return feedback(parent);
            case SettingsSection::about: return about(parent);
        }
        // Reached just for a value that matches none of the cases, so the caller gets a page and
        // not a null pointer. The switch has no default, which lets a compiler point out a section
        // that was added without a page.
        return general(parent);
    }

private:
    GeneralSettingsView& v;

    QWidget* general(QWidget* parent) {
        QVBoxLayout* column;
        QWidget* page = settingsPage(QStringLiteral("General"), parent, &column);
        QVBoxLayout* card = settingsCard(column, 16, page);
        card->addWidget(settingsui::sectionLabel(QStringLiteral("Appearance"), page));
        QStringList titles;
        for (AppearancePreference preference : appearanceCases) titles << title(preference);
        auto* picker = new SegmentedPicker(QStringLiteral("Appearance"), titles, 270, page);
        const QString stored = storedAppearance(v.env_.defaults.get());
        for (int i = 0; i < 3; ++i) {
            // setChecked does not emit idClicked, so showing the stored choice does not write it
            // again. With nothing usable stored, storedAppearance answers "system" and the first
            // segment is checked.
            if (rawValue(appearanceCases[i]) == stored) picker->group()->button(i)->setChecked(true);
        }
        // The appearance object takes the choice when there is one; otherwise the key goes
        // straight to the preferences. With neither, the segment changes but nothing is stored.
        QObject::connect(picker->group(), &QButtonGroup::idClicked, page, [this](int id) {
            const AppearancePreference chosen = appearanceCases[static_cast<size_t>(id)];
            // The key is written at the moment of the choice, never removed; "system" is stored too.
            if (v.env_.appearance) {
                v.env_.appearance->setPreference(chosen);
            } else if (v.env_.defaults) {
                try {
                    v.env_.defaults->setString(appearancePreferenceKey, rawValue(chosen).toStdString());
                } catch (const UserDefaultsError&) {
                    // An unwritable preferences file keeps the theme as it was; nothing to show here.
                }
            }
        });
        card->addWidget(new SettingsRow(QStringLiteral("circle.lefthalf.filled"), QStringLiteral("Theme"), QString(),
                                        picker, page));
        column->addStretch(1);
        return page;
    }

    QWidget* updates(QWidget* parent) {
        // The handlers below run long after this function has returned. They hold the updates
        // object itself, which therefore has to outlive the page.
        SettingsUpdates& u = v.env_.updates;
        QVBoxLayout* column;
        QWidget* page = settingsPage(QStringLiteral("Updates"), parent, &column);

        QVBoxLayout* app = settingsCard(column, 16, page);
        app->addWidget(settingsui::sectionLabel(QStringLiteral("Halvorn app"), page));
        auto* checkApp = borderedButton(QStringLiteral("Check now"), page);
        QObject::connect(checkApp, &QAbstractButton::clicked, page, [&u] { u.checkForAppUpdates(); });
        auto* appRow = new SettingsRow(QStringLiteral("app.badge"), QStringLiteral("App updates"), QString(), checkApp, page);
        app->addWidget(appRow);
        app->addWidget(settingsui::divider(page));
        auto* autoDownload = hiddenLabelToggle(QStringLiteral("Automatic"), page);
        // Connected to clicked, not toggled: refresh sets the box from the stored value, and with
        // toggled that redraw would be sent back as if the user had made a choice.
        QObject::connect(autoDownload, &QCheckBox::clicked, page, [&u](bool on) { u.setAutomaticallyDownloadsUpdates(on); });
        app->addWidget(new SettingsRow(QStringLiteral("arrow.down.circle"), QStringLiteral("Download updates automatically"),
                                       QStringLiteral("Downloads during automatic checks. Installs when you quit Halvorn."),
                                       autoDownload, page));
        // The divider is kept in a variable because it belongs to the notice: refresh shows and
        // hides the two together, so no line is left at the foot of the card.
        QWidget* noticeDivider = settingsui::divider(page);
        app->addWidget(noticeDivider);
        auto* notice = new QWidget(page);
        auto* noticeRow = new QHBoxLayout(notice);
        noticeRow->setContentsMargins(0, 0, 0, 0);
        noticeRow->setSpacing(6);
        noticeRow->addWidget(settingsui::symbol(QStringLiteral("clock.badge.exclamationmark"), DS::warn, 12, 12, notice), 0,
                             Qt::AlignTop);
        noticeRow->addWidget(label(QStringLiteral("Update ready. Close your games and launchers to finish installing."),
                                   DS::warn, DesignFonts::system(11.5, QFont::Medium), notice, true),
                             1);
        app->addWidget(notice);

        QVBoxLayout* engine = settingsCard(column, 16, page);
        engine->addWidget(settingsui::sectionLabel(QStringLiteral("Compatibility engine"), page));
        // Made without title, detail or control; the first refresh at the end of this method fills
        // all three.
        auto* engineRow = new SettingsRow(QStringLiteral("gearshape.2"), QString(), QString(), nullptr, page);
        engine->addWidget(engineRow);
        engine->addWidget(settingsui::divider(page));
        auto* autoEngine = hiddenLabelToggle(QStringLiteral("Automatic"), page);
        QObject::connect(autoEngine, &QCheckBox::clicked, page, [&u](bool on) { u.setAutomaticEngineUpdates(on); });
        engine->addWidget(new SettingsRow(QStringLiteral("bolt.shield"), QStringLiteral("Automatic engine updates"),
                                          QStringLiteral("Updates separately from the app, when games and launchers are closed."),
                                          autoEngine, page));
        engine->addWidget(settingsui::divider(page));
        auto* rollback = borderedButton(QStringLiteral("Roll back"), page);
        QObject::connect(rollback, &QAbstractButton::clicked, page, [&u] { u.rollbackEngine(); });
        engine->addWidget(new SettingsRow(QStringLiteral("arrow.uturn.backward.circle"), QStringLiteral("Previous engine"),
                                          QStringLiteral("Restore the previous engine. Keeps installed games and settings."),
                                          rollback, page));

        auto* aboutText = label(QStringLiteral("Engine updates are authenticated and checked after activation. If a health "
                                               "check fails, Halvorn restores the previous engine. Apple GPTK and D3DMetal "
                                               "are never downloaded or distributed by this updater."),
                                DS::inkSecondary, DesignFonts::system(12), page, true);
        aboutText->setContentsMargins(0, 6, 0, 0);
        column->addWidget(new settingsui::DisclosureToggle(QStringLiteral("About engine updates"), DesignFonts::system(12),
                                                           DS::inkSecondary, aboutText, page),
                          0, Qt::AlignLeft);
        column->addWidget(aboutText);
        column->addStretch(1);

        // The engine row's control changes with the phase; the kind it was made for is kept so
        // that a redraw within one phase keeps the control (and its focus).
        auto shownKind = std::make_shared<std::optional<SettingsUpdates::EnginePhase::Kind>>();
        // Runs once directly and then on every change signal. The connection holds its own copy of
        // this function, so the kind last shown sits behind a shared pointer: the direct call
        // records it, and the copy then finds it and leaves the control alone. The widget pointers
        // are good for as long as the page, which is also the context of the connection.
        auto refresh = [&u, appRow, checkApp, autoDownload, noticeDivider, notice, engineRow, autoEngine, rollback,
                        shownKind, page] {
            checkApp->setEnabled(u.canCheckForAppUpdates());
            // Where app updates are not configured, the row gives the reason from the updates
            // object in place of the invitation to install.
            appRow->setDetail(u.appUpdatesConfigured() ? QStringLiteral("Review and install available updates.")
                                                       : qs(u.appUpdateStatusDetail()));
            autoDownload->setChecked(u.automaticallyDownloadsUpdates());
            autoDownload->setEnabled(u.appUpdatesConfigured());
            noticeDivider->setVisible(u.appInstallDeferred());
            notice->setVisible(u.appInstallDeferred());
            const SettingsUpdates::EnginePhase phase = u.enginePhase();
            using Kind = SettingsUpdates::EnginePhase::Kind;
            engineRow->setTitle(qs(u.installedEngineDescription()));
            engineRow->setDetail(qs(phase.message));
            // Groups the phases by the control they need: 0 is the install button, 1 the spinner,
            // 2 the check button for all other phases. Going from checking to downloading stays
            // within 1 and keeps the spinner running; going on to available moves to 0 and
            // replaces it.
            const auto family = [](Kind kind) {
                if (kind == Kind::available) return 0;
                if (kind == Kind::checking || kind == Kind::downloading) return 1;
                return 2;
            };
            // The remembered kind is empty on the first pass, so a control is made then whatever
            // the phase. The call on trailing() further down needs that, since the row starts
            // without one.
            if (!*shownKind || family(**shownKind) != family(phase.kind)) {
                QWidget* control = nullptr;
                switch (family(phase.kind)) {
                    case 0: {
                        auto* install = new PrimaryButton(QStringLiteral("Download and install"), ButtonSize::regular, page);
                        QObject::connect(install, &QAbstractButton::clicked, page, [&u] { u.installAvailableEngine(); });
                        control = install;
                        break;
                    }
                    case 1: {
                        auto* spinner = new Spinner(14, page);
                        spinner->setAccessibleName(QStringLiteral("In progress"));
                        control = spinner;
                        break;
                    }
                    default: {
                        auto* check = borderedButton(QStringLiteral("Check now"), page);
                        QObject::connect(check, &QAbstractButton::clicked, page, [&u] { u.checkForEngineUpdates(); });
                        control = check;
                        break;
                    }
                }
                engineRow->setTrailing(control);
            }
            *shownKind = phase.kind;
            // Runs after setTrailing, so it reaches the control that belongs to the present phase.
            // Just the check button depends on whether engine updates are configured; the install
            // button and the spinner are left as they are.
            if (family(phase.kind) == 2) engineRow->trailing()->setEnabled(u.engineUpdatesConfigured());
            autoEngine->setChecked(u.automaticEngineUpdates());
            autoEngine->setEnabled(u.engineUpdatesConfigured());
            // Rolling back is held off while a check or a download is running, even when there is
            // an engine to go back to.
            rollback->setEnabled(u.canRollbackEngine() && family(phase.kind) != 1);
        };
        QObject::connect(&u, &SettingsUpdates::changed, page, refresh);
        refresh();
        return page;
    }

    QWidget* appleGraphics(QWidget* parent) {
        AppState& state = v.env_.state;
        QVBoxLayout* column;
        QWidget* page = settingsPage(QStringLiteral("Apple graphics"), parent, &column);

        // 1. Status card.
        QVBoxLayout* status = settingsCard(column, 16, page);
        auto* header = new QHBoxLayout();
        header->setSpacing(14);
        auto* tile = new AppleStatusTile(page);
        header->addWidget(tile, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(4);
        auto* statusTitle = label(QString(), DS::ink, DesignFonts::system(16, QFont::DemiBold), page);
        auto* statusDetail = label(QString(), DS::inkSecondary, DesignFonts::system(12), page, true);
        texts->addWidget(statusTitle);
        texts->addWidget(statusDetail);
        header->addLayout(texts, 1);
        status->addLayout(header);
        QWidget* importDivider = settingsui::divider(page);
        status->addWidget(importDivider);
        auto* remove = borderedButton(QStringLiteral("Remove"), page);
        auto* importRow = new SettingsRow(QStringLiteral("shippingbox.fill"), QString(), QString(), remove, page);
        status->addWidget(importRow);
        // The button only opens the question; the removal itself happens in the handler that
        // confirmRemoval connects to the alert.
        QObject::connect(remove, &QAbstractButton::clicked, page, [this] { confirmRemoval(); });

        // 2. Setup guide.
        auto* guide = new QWidget();
        // All three steps sit in one widget inside one group, so that refresh can take away the
        // whole guide once a component has been imported.
        auto* steps = new QVBoxLayout(guide);
        steps->setContentsMargins(0, 0, 0, 0);
        steps->setSpacing(18);
        steps->addWidget(settingsui::sectionLabel(QStringLiteral("Set up in three steps"), guide));
        auto* download = new SecondaryButton(QStringLiteral("Open Apple download page"), ButtonSize::regular, guide);
        settingsui::setButtonSymbol(*download, QStringLiteral("arrow.up.right"));
        QObject::connect(download, &QAbstractButton::clicked, page, [this] {
            // The host is looked up at the moment of the click; without one the click does
            // nothing.
            if (auto host = v.env_.state.services().host) host->openURL(v.env_.appleDownloadAddress);
        });
        steps->addWidget(setupStep(1, QStringLiteral("Download from Apple"),
                                   QStringLiteral("Sign in to Apple Developer and download Game Porting Toolkit yourself."),
                                   download, guide));
        steps->addWidget(settingsui::divider(guide));
        auto* consent = new QCheckBox(QStringLiteral("I downloaded it from Apple and accepted Apple's licence"), guide);
        consent->setAccessibleName(consent->text());
        consent->setFont(DesignFonts::system(11));
        // Taken from the view, so the tick is still there when the user visits another section and
        // comes back. The toggled handler is connected further down, so this call does not run it.
        consent->setChecked(v.didAcknowledgeAppleLicense_);
        steps->addWidget(setupStep(2, QStringLiteral("Review Apple's licence"),
                                   QStringLiteral("Confirm only after you downloaded the toolkit from Apple and accepted "
                                                  "Apple's terms."),
                                   consent, guide));
        steps->addWidget(settingsui::divider(guide));
        auto* importButton = new PrimaryButton(QStringLiteral("Choose GPTK DMG…"), ButtonSize::regular, guide);
        QObject::connect(importButton, &QAbstractButton::clicked, page, [this] { pickAndImportGPTK(); });
        steps->addWidget(setupStep(3, QStringLiteral("Import your local DMG"),
                                   QStringLiteral("Halvorn copies the selected component for use on this Mac only."),
                                   importButton, guide));
        auto* importError = label(QString(), DS::bad, DesignFonts::system(11), guide, true);
        steps->addWidget(importError);
        auto* guideCard = new SettingsGroup(16, guide, page);
        column->addWidget(guideCard);

        // 3. About card.
        QVBoxLayout* aboutCard = settingsCard(column, 8, page);
        auto* aboutTexts = new QWidget(page);
        auto* aboutColumn = new QVBoxLayout(aboutTexts);
        aboutColumn->setContentsMargins(0, 6, 0, 0);
        aboutColumn->setSpacing(8);
        aboutColumn->addWidget(label(QStringLiteral("Halvorn never downloads or distributes Apple Game Porting Toolkit. "
                                                    "Download it from Apple, review Apple's terms, then select your local "
                                                    "disk image. Graphics remain a per-game choice."),
                                     DS::inkSecondary, DesignFonts::system(12), aboutTexts, true));
        aboutColumn->addWidget(label(QStringLiteral("Halvorn is not affiliated with Apple. DirectX 12 support is "
                                                    "experimental and results vary by title."),
                                     DS::inkSecondary, DesignFonts::system(12), aboutTexts, true));
        aboutCard->addWidget(new settingsui::DisclosureToggle(QStringLiteral("About Apple graphics"),
                                                              DesignFonts::system(13, QFont::Medium), DS::ink, aboutTexts,
                                                              page),
                             0, Qt::AlignLeft);
        aboutCard->addWidget(aboutTexts);
        column->addStretch(1);

        // Redraws the page from the toolkit state, the runtime facts and the acknowledgement on
        // the view. Handlers change one of those and then call this, instead of changing widgets
        // themselves.
        auto refresh = [this, tile, statusTitle, statusDetail, importDivider, importRow, guideCard, consent,
                        importButton, importError] {
            const ToolkitState& toolkit = v.env_.state.toolkit();
            // The same two conditions as in statusLineReady. They have to stay alike, or the page
            // and the line under the sidebar would contradict each other.
            const bool ready = toolkit.d3dMetalImportRouteReady && v.env_.state.runtimeFacts().d3dMetalManagedRuntimeReady;
            const AppleGraphicsStatus shown = appleGraphicsStatus(ready, toolkit.gptkImport.has_value(), toolkit.gptk);
            tile->set(shown.color, shown.symbol);
            setLabelText(*statusTitle, shown.title);
            setLabelText(*statusDetail, shown.detail);
            // The import row with its divider and the guide exclude each other: with an import the
            // page offers removal, without one it offers the three steps.
            importDivider->setVisible(toolkit.gptkImport.has_value());
            importRow->setVisible(toolkit.gptkImport.has_value());
            if (toolkit.gptkImport) {
                importRow->setTitle(QStringLiteral("Imported component ") + qs(toolkit.gptkImport->version));
                importRow->setDetail(qs(toolkit.gptkImport->sourceDMGName));
            }
            guideCard->setVisible(!toolkit.gptkImport.has_value());
            // When this changes the box, toggled fires and its handler calls refresh again from
            // inside this one. After a removal, for example, the view's flag is false and the box
            // still ticked: the nested run finds the box already clear, emits nothing more, and
            // the recursion ends there.
            consent->setChecked(v.didAcknowledgeAppleLicense_);
            importButton->setText(toolkit.isImportingGPTK ? QStringLiteral("Importing…") : QStringLiteral("Choose GPTK DMG…"));
            importButton->setAccessibleName(importButton->text());
            importButton->setShowsSpinner(toolkit.isImportingGPTK);
            // Both conditions count: the licence must be acknowledged, and no import may be
            // running, so a second one cannot be started from here while the first goes on.
            importButton->setEnabled(v.didAcknowledgeAppleLicense_ && !toolkit.isImportingGPTK);
            // The text is emptied as well as hidden when there is no error, so a later error does
            // not appear next to old words.
            setLabelText(*importError, qs(toolkit.gptkImportError.value_or(std::string())));
            importError->setVisible(toolkit.gptkImportError.has_value());
        };
        // toggled is right here, unlike the update switches: the handler writes back the value the
        // box already shows, so a change made by refresh does no harm to the flag.
        QObject::connect(consent, &QCheckBox::toggled, page, [this, refresh](bool on) {
            v.didAcknowledgeAppleLicense_ = on;
            refresh();
        });
        QObject::connect(&state, &AppState::toolkitChanged, page, refresh);
        QObject::connect(&state, &AppState::runtimeFactsChanged, page, refresh);
        // Kept for confirmRemoval, which clears the acknowledgement after the state's own call and
        // needs one more redraw. It holds pointers to this page's widgets, so it may be called
        // only while this page is shown.
        refreshAppleGraphics_ = refresh;
        refresh();
        return page;
    }

public:
    struct AppleGraphicsStatus {
        QString title;
        QString detail;
        ColorToken color;
        QString symbol;
    };
    // The cases are tried from best to worst, so a ready route wins whatever else holds. It works
    // on plain values and touches neither widgets nor the view.
    static AppleGraphicsStatus appleGraphicsStatus(bool ready, bool imported,
                                                   const std::optional<GPTKDetector::Installation>& toolkit) {
        const QString optional =
            QStringLiteral("This component is optional. Halvorn remains usable with its open-source graphics stacks.");
        if (ready) {
            return {QStringLiteral("Ready for compatible games"),
                    QStringLiteral("The imported Apple graphics component is available to compatible per-game profiles."),
                    DS::good, QStringLiteral("checkmark.circle.fill")};
        }
        // A detected toolkit puts its version into the sentence, so version 3.0 would read "Apple
        // graphics 3.0 was detected…" and an unknown version shows as "?". An import without a
        // detected toolkit keeps the sentence that the component is optional.
        const QString detail =
            toolkit ? QStringLiteral("Apple graphics ") + (toolkit->version ? qs(*toolkit->version) : QStringLiteral("?")) +
                          QStringLiteral(" was detected, but no complete Wine + D3DMetal launch route is currently available.")
                    : optional;
        // Either sign is enough for the warning: a component was imported, or a toolkit was found,
        // while the route as a whole is not ready.
        if (imported || toolkit) {
            return {QStringLiteral("Detected, but launch route needs attention"), detail, DS::warn, QStringLiteral("apple.logo")};
        }
        return {QStringLiteral("Not added"), optional, DS::info, QStringLiteral("apple.logo")};
    }

private:
    // Empty until the Apple graphics page is first built and not cleared when that page goes. A
    // caller therefore has to check the selected section as well as whether this is set.
    std::function<void()> refreshAppleGraphics_;

    QWidget* setupStep(int number, const QString& title, const QString& detail, QWidget* trailing, QWidget* parent) {
        auto* step = new QWidget(parent);
        auto* row = new QHBoxLayout(step);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(13);
        row->addWidget(new StepBadge(number, step), 0, Qt::AlignTop);
        auto* column = new QVBoxLayout();
        column->setSpacing(4);
        column->addWidget(label(title, DS::ink, DesignFonts::system(14, QFont::DemiBold), step));
        column->addWidget(label(detail, DS::inkSecondary, DesignFonts::system(11.5), step, true));
        column->addSpacing(5);
        // The control was made as a child of the guide, before this step existed. It moves into
        // the step here and from then on lives and dies with it.
        trailing->setParent(step);
        column->addWidget(trailing, 0, Qt::AlignLeft);
        row->addLayout(column, 1);
        return step;
    }

    void pickAndImportGPTK() {
        // The button is disabled without the acknowledgement, but the rule is checked again here,
        // where the import begins. Without a file chooser there is nothing to open.
        if (!v.didAcknowledgeAppleLicense_ || !v.env_.chooseFile) return;
        FileRequest request;
        request.title = QStringLiteral("Import");
        request.prompt = QStringLiteral("Import");
        request.message = QStringLiteral("Select the Game Porting Toolkit .dmg you downloaded from Apple.");
        // On this platform an ISO 9660 image stands in for Apple's disk image.
        request.filters = {QStringLiteral("Disk images (*.dmg *.iso)")};
        // The answer may come after the screen has been closed. The callback therefore holds a
        // guarded pointer, which turns null with the view, and captures neither this object nor
        // the view directly.
        QPointer<GeneralSettingsView> alive(&v);
        v.env_.chooseFile(request, &v, [alive](std::optional<std::filesystem::path> chosen) {
            // An empty answer means no file was chosen, and nothing is changed.
            if (!alive || !chosen) return;
            // The acceptance recorded is the moment the user confirmed the panel.
            alive->env_.state.importGPTK(*chosen, std::chrono::system_clock::now());
        });
    }

    // Removing the imported toolkit deletes it: the user confirms first.
    void confirmRemoval() {
        // The alert and its handlers belong to the view and not to the page, because they use the
        // view's state and must not depend on which page is up.
        QMessageBox* alert = settingsui::alert(QStringLiteral("Remove the imported Apple graphics component?"),
                                               QStringLiteral("Halvorn deletes its imported copy. Games set to Apple "
                                                              "D3DMetal need it imported again from your disk image."),
                                               &v);
        QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        QPushButton* remove = alert->addButton(QStringLiteral("Remove"), QMessageBox::DestructiveRole);
        // Cancel is both the default and the escape button, so neither Return nor Escape deletes
        // anything.
        alert->setDefaultButton(cancel);
        alert->setEscapeButton(cancel);
        QObject::connect(remove, &QAbstractButton::clicked, &v, [this] {
            v.env_.state.removeGPTK();
            // The acknowledgement was for the copy now removed. The user has to give it again
            // before another import can start.
            v.didAcknowledgeAppleLicense_ = false;
            // The section test comes on top of the null test because the stored function still
            // points at the widgets of the page it was made for.
            if (refreshAppleGraphics_ && v.selectedSection_ == SettingsSection::appleGraphics) refreshAppleGraphics_();
        });
        v.presentAlert(alert);
    }

    QWidget* maintenance(QWidget* parent) {
        AppState& state = v.env_.state;
        QVBoxLayout* column;
        QWidget* page = settingsPage(QStringLiteral("Maintenance"), parent, &column);

        QVBoxLayout* diagnostics = settingsCard(column, 16, page);
        diagnostics->addWidget(settingsui::sectionLabel(QStringLiteral("Diagnostics"), page));
        auto* logs = borderedButton(QStringLiteral("Show logs folder"), page);
        QObject::connect(logs, &QAbstractButton::clicked, page, [&state] { state.showLogsFolder(); });
        diagnostics->addWidget(new SettingsRow(QStringLiteral("doc.text.magnifyingglass"), QStringLiteral("Detailed logs"),
                                               QStringLiteral("Open the folder with engine, launcher and graphics logs."),
                                               logs, page));

        QVBoxLayout* repair = settingsCard(column, 16, page);
        repair->addWidget(settingsui::sectionLabel(QStringLiteral("Repair"), page));
        auto* options = borderedButton(QString(), page);
        repair->addWidget(new SettingsRow(QStringLiteral("arrow.counterclockwise"), QStringLiteral("Reset setup"),
                                          QStringLiteral("Re-run setup on the next launch. Your current games and Steam "
                                                         "login can be kept."),
                                          options, page));
        QWidget* panelDivider = settingsui::divider(page);
        repair->addWidget(panelDivider);
        auto* panel = new InsetPanel(page);
        auto* panelColumn = new QVBoxLayout(panel);
        panelColumn->setContentsMargins(14, 14, 14, 14);
        panelColumn->setSpacing(12);
        panelColumn->addWidget(label(QStringLiteral("Choose exactly what Halvorn should reset:"), DS::inkSecondary,
                                     DesignFonts::system(12), panel));
        auto* buttons = new QHBoxLayout();
        buttons->setSpacing(10);
        auto* keep = borderedButton(QStringLiteral("Reset setup and keep games"), panel);
        auto* remove = borderedButton(QStringLiteral("Delete Windows environment"), panel);
        buttons->addWidget(keep);
        buttons->addWidget(remove);
        buttons->addStretch(1);
        panelColumn->addLayout(buttons);
        panelColumn->addWidget(label(QStringLiteral("Deleting the Windows environment removes Steam, installed Windows "
                                                    "games and login data stored inside it."),
                                     DS::bad, DesignFonts::system(10.5), panel, true));
        // Starts empty and is hidden by refresh until there is a refusal to show. The object name
        // lets it be found among the page's children.
        auto* refusal = label(QString(), DS::bad, DesignFonts::system(12), panel, true);
        refusal->setObjectName(QStringLiteral("reset-refusal"));
        panelColumn->addWidget(refusal);
        // Held by a guarded pointer that becomes null when the page is deleted, so showRefusal can
        // tell whether there is a label to speak from.
        refusalLabel_ = refusal;
        repair->addWidget(panel);
        column->addStretch(1);

        // Draws the page from three things on the view: whether the options are open, whether a
        // reset is still waiting for its answer, and the refusal to show. That is why a page built
        // anew looks the way the last one was left.
        auto refresh = [this, options, panelDivider, panel, keep, remove, refusal] {
            options->setText(v.showResetOptions_ ? QStringLiteral("Hide options") : QStringLiteral("Reset options…"));
            options->setAccessibleName(options->text());
            options->updateGeometry();
            panelDivider->setVisible(v.showResetOptions_);
            panel->setVisible(v.showResetOptions_);
            // Both buttons stay disabled from the request until it is refused, so one reset cannot
            // be asked for on top of another.
            keep->setEnabled(!v.awaitingReset_);
            remove->setEnabled(!v.awaitingReset_);
            setLabelText(*refusal, qs(v.resetRefusal_.value_or(std::string())));
            refusal->setVisible(v.resetRefusal_.has_value());
        };
        QObject::connect(options, &QAbstractButton::clicked, page, [this, refresh] {
            v.showResetOptions_ = !v.showResetOptions_;
            refresh();
        });
        // Keeping the games asks for the reset at once, while deleting the environment goes
        // through a question first, since it cannot be undone.
        QObject::connect(keep, &QAbstractButton::clicked, page, [this] { v.requestReset(false); });
        QObject::connect(remove, &QAbstractButton::clicked, page, [this] { confirmDeletion(); });
        refreshMaintenance_ = refresh;
        // The stored function points at widgets of this page, so it is dropped together with the
        // page. The code that calls it checks for an empty function first, which lets a reset be
        // answered while another section is shown.
        QObject::connect(page, &QObject::destroyed, page, [this] { refreshMaintenance_ = nullptr; });
        refresh();
        return page;
    }

public:
    // Set while the Maintenance page exists and empty otherwise. The view calls it after each
    // change to the reset state, and an empty one just means there is nothing on screen to redraw.
    std::function<void()> refreshMaintenance_;
    // Where the Maintenance page shows a refused reset, while that page is shown.
    QPointer<QWidget> refusalLabel_;

private:
    class InsetPanel : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(DS::inset.resolved(this));
            painter.drawRoundedRect(QRectF(rect()), 12, 12);
        }
    };

    void confirmDeletion() {
        // Stays true for as long as the question is open. The handler of finished below clears it
        // whichever way the alert is answered.
        v.showDeleteEnvironmentConfirmation_ = true;
        QMessageBox* alert = settingsui::alert(QStringLiteral("Delete the Windows environment?"),
                                               QStringLiteral("This permanently removes Steam, every Windows game "
                                                              "installed through Halvorn, and login data stored inside "
                                                              "the environment. Mac files outside Halvorn are not "
                                                              "affected."),
                                               &v);
        QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        QPushButton* remove = alert->addButton(QStringLiteral("Delete environment"), QMessageBox::DestructiveRole);
        alert->setDefaultButton(cancel);
        alert->setEscapeButton(cancel);
        // The one place that asks for a reset with deletion, so the environment is not deleted
        // from this screen without the question being answered.
        QObject::connect(remove, &QAbstractButton::clicked, &v, [this] { v.requestReset(true); });
        QObject::connect(alert, &QDialog::finished, &v, [this] { v.showDeleteEnvironmentConfirmation_ = false; });
        v.presentAlert(alert);
    }

    QWidget* feedback(QWidget* parent) {
        // The feedback pane draws its own heading, so it stands alone rather than in a page
        // container. The engine's description is read here, on this thread; the pane reads the
        // rest of its facts on the worker.
        FeedbackSettingsView::Environment environment =
            v.env_.feedback ? *v.env_.feedback
                            : FeedbackSettingsView::standard(v.env_.updates.installedEngineDescription());
        // The environment is a copy of the supplied one or the standard one, so it can be moved
        // into the page without changing what the view holds for the next visit.
        auto* page = new FeedbackSettingsView(v.env_.state, std::move(environment), parent);
        page->setObjectName(QStringLiteral("feedback-settings"));
        return page;
    }

    QWidget* about(QWidget* parent) {
        QVBoxLayout* column;
        QWidget* page = settingsPage(QStringLiteral("About"), parent, &column);
        QVBoxLayout* card = settingsCard(column, 18, page);
        auto* identity = new QHBoxLayout();
        identity->setSpacing(14);
        identity->addWidget(new LogoMark(44, page), 0, Qt::AlignVCenter);
        auto* names = new QVBoxLayout();
        names->setSpacing(3);
        names->addWidget(label(qs(std::string(Brand::appName)), DS::ink, DesignFonts::system(19, QFont::DemiBold), page));
        // Without a supplier of the version text the line is made from two empty values, so the
        // place under the name is not left out.
        names->addWidget(label(v.env_.versionText ? v.env_.versionText() : settingsVersionText(std::nullopt, std::nullopt),
                               DS::inkSecondary, DesignFonts::monospaced(11), page));
        identity->addLayout(names);
        identity->addStretch(1);
        identity->addSpacing(12);
        auto* whatsNew = borderedButton(QStringLiteral("What’s New…"), page);
        QObject::connect(whatsNew, &QAbstractButton::clicked, page, [this] { v.env_.whatsNew.requestPresentation(); });
        identity->addWidget(whatsNew, 0, Qt::AlignVCenter);
        card->addLayout(identity);
        card->addWidget(settingsui::divider(page));
        card->addWidget(label(QStringLiteral("Powered by open source: Wine, DXMT, DXVK, VKD3D-Proton and MoltenVK. Thank "
                                             "you to those communities."),
                              DS::inkSecondary, DesignFonts::system(12), page, true));
        column->addStretch(1);
        return page;
    }
};

// The order inside the constructor matters. The sidebar is filled and its row set before its
// signal is connected, the status line's widgets exist before refreshStatusLine, and the pane and
// all members exist before showPage builds the first page.
GeneralSettingsView::GeneralSettingsView(SettingsScreenEnvironment environment, SettingsSection initialSection,
                                         std::function<void()> onBack, QWidget* parent)
    : QWidget(parent), env_(std::move(environment)), onBack_(std::move(onBack)), selectedSection_(initialSection),
      pages_(std::make_unique<Pages>(*this)) {
    setAccessibleName(QStringLiteral("Settings"));
    setFont(DesignFonts::system(13));
    auto* screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);

    // 1. Header bar.
    auto* header = new QWidget(this);
    auto* bar = new QHBoxLayout(header);
    bar->setContentsMargins(20, 14, 20, 14);
    bar->setSpacing(12);
    auto* back = new SecondaryButton(QStringLiteral("Library"), ButtonSize::regular, header);
    settingsui::setButtonSymbol(*back, QStringLiteral("chevron.left"));
    setPlainToolTip(*back, QStringLiteral("Back to library"));
    connect(back, &QAbstractButton::clicked, this, [this] {
        // The way back is optional: without a callback the button does nothing, and the same test
        // stands before each other call of it.
        if (onBack_) onBack_();
    });
    bar->addWidget(back);
    bar->addWidget(label(QStringLiteral("Settings"), DS::ink, DesignFonts::system(17, QFont::DemiBold), header));
    bar->addStretch(1);
    screen->addWidget(header);
    screen->addWidget(settingsui::divider(this));

    // 3. Body: sidebar, divider, content pane.
    auto* body = new QHBoxLayout();
    body->setSpacing(0);
    auto* side = new QWidget(this);
    side->setFixedWidth(200);
    auto* sideColumn = new QVBoxLayout(side);
    sideColumn->setContentsMargins(0, 0, 0, 0);
    sideColumn->setSpacing(0);
    sidebar_ = new QListWidget(side);
    useDesignScrollBars(*sidebar_);
    sidebar_->setAccessibleName(QStringLiteral("Settings sections"));
    sidebar_->setFrameShape(QFrame::NoFrame);
    sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
    sidebar_->viewport()->setAutoFillBackground(false);
    sidebar_->setAutoFillBackground(false);
    sidebar_->setFont(DesignFonts::body());
    sidebar_->setIconSize(QSize(16, 16));
    sidebar_->setSpacing(3);
    sidebar_->setContentsMargins(8, 8, 8, 8);
    // The row of a section is also its numeric value: the calls of setCurrentRow cast the section
    // straight to a row. The list of sections must therefore run in the order of the enum,
    // starting at 0. Handlers that start from an item read the section from its UserRole data
    // instead.
    for (SettingsSection section : allSettingsSections) {
        auto* item = new QListWidgetItem(title(section), sidebar_);
        item->setData(Qt::UserRole, static_cast<int>(section));
        item->setData(Qt::AccessibleDescriptionRole, symbolName(section));
    }
    tintSectionSymbols();
    // Done before the selection signal is connected, since selectSection leads to showPage and the
    // pane it needs has not been made yet.
    sidebar_->setCurrentRow(static_cast<int>(selectedSection_));
    connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
        const auto selected = sidebar_->selectedItems();
        // An empty selection is passed on too, so that selectSection can put the selection back.
        if (selected.isEmpty()) {
            selectSection(std::nullopt);
        } else {
            selectSection(static_cast<SettingsSection>(selected.front()->data(Qt::UserRole).toInt()));
        }
    });
    sideColumn->addWidget(sidebar_, 1);
    sideColumn->addWidget(settingsui::divider(side));
    auto* statusLine = new QWidget(side);
    auto* statusRow = new QHBoxLayout(statusLine);
    statusRow->setContentsMargins(18, 14, 18, 14);
    statusRow->setSpacing(7);
    statusDot_ = new settingsui::Dot(7, statusLine);
    statusRow->addWidget(statusDot_);
    statusText_ = label(QString(), DS::inkSecondary, DesignFonts::system(10, QFont::Medium), statusLine);
    statusRow->addWidget(statusText_, 1);
    sideColumn->addWidget(statusLine);
    body->addWidget(side);
    auto* vertical = settingsui::divider(this);
    // In Qt a fixed height of QWIDGETSIZE_MAX lifts the height limit. Together with the width of 1
    // and the expanding policy this turns the divider into an upright line as tall as the body.
    vertical->setFixedHeight(QWIDGETSIZE_MAX);
    vertical->setFixedWidth(1);
    vertical->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    body->addWidget(vertical);
    pane_ = new QScrollArea(this);
    useDesignScrollBars(*pane_);
    // The holder follows the width of the pane, which the centring in showPage relies on.
    pane_->setWidgetResizable(true);
    // The pane scrolls; Tab goes from the sidebar straight to the page's first control.
    pane_->setFocusPolicy(Qt::NoFocus);
    pane_->setFrameShape(QFrame::NoFrame);
    // Always on, so that the room left for the page does not change between a short section and a
    // long one.
    pane_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    pane_->viewport()->setAutoFillBackground(false);
    body->addWidget(pane_, 1);
    screen->addLayout(body, 1);

    // The status line depends on a value from the toolkit and one from the runtime facts, so it
    // listens to both signals.
    connect(&env_.state, &AppState::toolkitChanged, this, [this] { refreshStatusLine(); });
    connect(&env_.state, &AppState::runtimeFactsChanged, this, [this] { refreshStatusLine(); });
    // The two answers to a reset arrive on separate signals: a change of setup may mean it was
    // accepted, and resetRefused means it was not.
    connect(&env_.state, &AppState::setupChanged, this, [this] { resetAnswered(); });
    connect(&env_.state, &AppState::resetRefused, this, [this] { resetRefused(); });
    refusalReturn_ = new QTimer(this);
    refusalReturn_->setSingleShot(true);
    refusalReturn_->setInterval(refusalReturnMs);
    // The exchange empties the waiting refusal as it is handed over, so the same words cannot be
    // brought back a second time.
    connect(refusalReturn_, &QTimer::timeout, this, [this] { showRefusal(std::exchange(returningRefusal_, std::nullopt)); });
    refreshStatusLine();
    showPage();
}

// Members are destroyed before a QWidget deletes its children. Left to that order, the Maintenance
// page would run its destroyed handler and write into a Pages object that no longer exists.
GeneralSettingsView::~GeneralSettingsView() {
    // The page goes before the pages' builder whose members its connections reach.
    delete pane_->takeWidget();
}

// Answers with the raw value of a known preference in every case. No preferences, an absent key,
// an unknown word and a failed read all give "system", so the picker has a segment to check.
QString GeneralSettingsView::storedAppearance(const UserDefaults* defaults) {
    if (!defaults) return QStringLiteral("system");
    try {
        if (const auto stored = defaults->string(appearancePreferenceKey)) {
            if (auto preference = appearancePreferenceFromRawValue(QString::fromStdString(*stored))) {
                return rawValue(*preference);
            }
        }
    } catch (const UserDefaultsError&) {
        // Unreadable preferences show the system's appearance, as the window does.
    }
    return QStringLiteral("system");
}

void GeneralSettingsView::selectSection(std::optional<SettingsSection> section) {
    if (!section) {
        // The list never leaves the user without a page: the current section stays selected.
        const QSignalBlocker block(sidebar_);
        // Signals are blocked while the row is put back, since the list would otherwise report the
        // change and call this method again.
        sidebar_->setCurrentRow(static_cast<int>(selectedSection_));
        // Being current and being selected are separate states in a Qt list. It is the selection
        // that was lost, so it is set explicitly.
        sidebar_->item(static_cast<int>(selectedSection_))->setSelected(true);
        return;
    }
    // Choosing the section already shown keeps its page, with its focus and scroll position,
    // instead of building it again.
    if (*section == selectedSection_) return;
    // Set before showPage, which reads the section to build from this member.
    selectedSection_ = *section;
    {
        // After a click the list is already on this row; after a call from elsewhere it has to
        // follow. The blocker keeps that second case from coming back here through the selection
        // signal.
        const QSignalBlocker block(sidebar_);
        sidebar_->setCurrentRow(static_cast<int>(selectedSection_));
    }
    showPage();
}

void GeneralSettingsView::showPage() {
    auto* holder = new QWidget();
    holder->setAutoFillBackground(false);
    auto* outer = new QHBoxLayout(holder);
    outer->setContentsMargins(28, 24, 28, 24);
    // The column grows to 760 and no further; the pane's remaining width is shared on both sides.
    outer->addStretch(0);
    // The new page is complete before the old one is taken out below, so the pane is not left
    // empty while the page is being built.
    page_ = pages_->make(selectedSection_, holder);
    // With 1000 for the holder, the margins leave 944. The page takes 760 of that, and the other
    // 184 are split into 92 on either side.
    page_->setMaximumWidth(760);
    page_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    outer->addWidget(page_, 1);
    outer->addStretch(0);
    // takeWidget hands the old holder back to the caller, so it has to be deleted here, and its
    // page and the page's connections go with it. On the first call there is none, and deleting a
    // null pointer does nothing.
    delete pane_->takeWidget();
    pane_->setWidget(holder);
    // Repeated because QScrollArea::setWidget turns the automatic background on. Without this the
    // holder would paint over the screen's own background.
    holder->setAutoFillBackground(false);
}

void GeneralSettingsView::refreshStatusLine() {
    const bool ready = statusLineReady();
    // Not ready is no error, as the component is optional: the dot is just faint, the secondary
    // ink at 0.35, rather than in a warning colour.
    statusDot_->setColor(ready ? DS::good : DS::inkSecondary, ready ? 1.0 : 0.35);
    setLabelText(*statusText_, statusLineText());
}

// Both are needed: a route for the import and a managed runtime that can use it. The Apple
// graphics page works out the same condition for its status card.
bool GeneralSettingsView::statusLineReady() const {
    return env_.state.toolkit().d3dMetalImportRouteReady && env_.state.runtimeFacts().d3dMetalManagedRuntimeReady;
}

QString GeneralSettingsView::statusLineText() const {
    return statusLineReady() ? QStringLiteral("Apple graphics ready") : QStringLiteral("Apple graphics optional");
}

void GeneralSettingsView::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // The symbols are pixmaps with the colour drawn in, so they do not follow a new palette by
    // themselves and are drawn again. The list is tested first because a change event can arrive
    // before it has been built.
    if (event->type() == QEvent::PaletteChange && sidebar_) tintSectionSymbols();
}

// The sections' symbols in the secondary ink of the appearance shown now.
void GeneralSettingsView::tintSectionSymbols() {
    const QColor tint = DS::inkSecondary.resolved(this);
    for (int row = 0; row < sidebar_->count(); ++row) {
        QListWidgetItem* item = sidebar_->item(row);
        const QString name = symbolName(static_cast<SettingsSection>(item->data(Qt::UserRole).toInt()));
        // A section whose symbol does not exist keeps its title and gets no icon.
        if (SystemSymbol::exists(name)) item->setIcon(QIcon(SystemSymbol::pixmap(name, tint, 16)));
    }
}

void GeneralSettingsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, such as when a minimised window is
    // restored. Those do not start another refresh.
    if (event->spontaneous()) return;
    // Every time the screen is shown: the toolkit first, then the runtime facts.
    env_.state.refreshGPTK();
    // The answers of both refreshes are not read here; they reach the status line and the open
    // page through toolkitChanged and runtimeFactsChanged.
    env_.state.refreshRuntimeInfo();
}

void GeneralSettingsView::presentAlert(QMessageBox* alert) {
    // There is one alert at a time: a new one replaces the alert still open. Deleting that one
    // runs its destroyed handler, which is why the new pointer is stored only afterwards.
    delete alert_;
    alert_ = alert;
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // The comparison keeps the end of an older alert from clearing the pointer to a newer one. The
    // pointer has to be cleared at all because the alert deletes itself on closing.
    connect(alert, &QObject::destroyed, this, [this, alert] {
        if (alert_ == alert) alert_ = nullptr;
    });
    // open returns at once and does not wait for an answer. What the user decides arrives through
    // the handlers connected to the buttons beforehand.
    alert->open();
}

void GeneralSettingsView::requestReset(bool deleteBottle) {
    // While a launcher removal runs the state ignores the request; the screen still closes.
    if (env_.state.launch().isRemovingLauncher) {
        // Leaves before awaitingReset_ is set. No answer is expected for a request that is
        // ignored, and the buttons would stay disabled waiting for one.
        env_.state.resetSetup(deleteBottle);
        if (onBack_) onBack_();
        return;
    }
    // The last refusal leaves the page while this request is answered.
    refusalReturn_->stop();
    // A refusal still waiting for the timer belongs to the previous request and must not turn up
    // while the new one is being answered.
    returningRefusal_.reset();
    // Moves the words off the page and remembers them, so resetRefused can tell whether the new
    // answer reads the same. With nothing on the page this is empty, and the next refusal is then
    // shown without delay.
    refusalAnswered_ = std::exchange(resetRefusal_, std::nullopt);
    // Set before the state is asked, so that an answer given within the call of resetSetup is
    // already recognised as belonging to this request.
    awaitingReset_ = true;
    // Takes the old refusal away and disables both buttons before the request goes out.
    if (pages_->refreshMaintenance_) pages_->refreshMaintenance_();
    env_.state.resetSetup(deleteBottle);
}

// Runs on each change of setup, whatever caused it. It acts only if this screen has asked for a
// reset and the application has reached the onboarding phase.
void GeneralSettingsView::resetAnswered() {
    // Accepted: the application is back at its first-run flow. (A refusal comes as its own
    // signal, since one in the words already shown changes nothing the state publishes.)
    if (awaitingReset_ && env_.state.setup().phase == AppPhase::onboarding) {
        // Cleared before leaving, so another change of setup during or after the callback does not
        // leave the screen a second time.
        awaitingReset_ = false;
        if (onBack_) onBack_();
    }
}

void GeneralSettingsView::resetRefused() {
    // A refusal that this screen did not ask for is ignored and does not appear on the page.
    if (!awaitingReset_) return;
    awaitingReset_ = false;
    // May be empty even after a refusal. In that case showRefusal still redraws, which enables the
    // buttons again, but shows and announces nothing.
    std::optional<std::string> refusal = env_.state.setup().setupError;
    // Suppose two clicks in a row are refused with the same words. For the first, refusalAnswered_
    // is empty and the text appears at once; for the second it holds that text, the two match, and
    // the text returns after 300 ms. Testing the refusal first keeps two empty values from
    // counting as a match.
    if (refusal && refusal == refusalAnswered_) {
        // The words the last request got: shown at once they would never seem to have left
        // the page and the click would look unanswered, so they come back after a moment.
        returningRefusal_ = std::move(refusal);
        // The wait for the answer is over, so this redraw enables the buttons, while the refusal
        // line stays hidden until the timer ends. A click during that pause goes through
        // requestReset, which stops the timer.
        if (pages_->refreshMaintenance_) pages_->refreshMaintenance_();
        refusalReturn_->start();
        return;
    }
    showRefusal(std::move(refusal));
}

void GeneralSettingsView::showRefusal(std::optional<std::string> refusal) {
    // Stored on the view and not just in the label, so the refusal is there again when the user
    // leaves the Maintenance page and returns.
    resetRefusal_ = std::move(refusal);
    // Redrawn before the announcement, so the label already holds the words when it is named as
    // their source.
    if (pages_->refreshMaintenance_) pages_->refreshMaintenance_();
    if (!resetRefusal_) return;
    // Said to assistive technology every time, also when the words are the same as the last.
    QWidget* source = pages_->refusalLabel_ ? pages_->refusalLabel_.data() : static_cast<QWidget*>(this);
    // Spoken from the refusal label when the Maintenance page is up, and from the whole view
    // otherwise, so a refusal that arrives on another section is still heard.
    if (env_.announce) env_.announce(*source, qs(*resetRefusal_));
}

}  // namespace kw::app
