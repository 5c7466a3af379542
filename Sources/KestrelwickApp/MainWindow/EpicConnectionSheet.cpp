/*
 * Builds the sheet and turns its buttons, keys and closing into calls on the Actions callbacks.
 * What can change on screen is derived in refresh() from connecting_, openedLogin_, error_ and the
 * field's text, so code that changes one of these has to end in a call to it. The sheet does not
 * hide itself: Cancel, Escape and the window's close all lead to cancel(), which asks the owner
 * through dismiss. The code field is emptied when its text is handed on, on cancel and whenever
 * the sheet is hidden.
 */
#include "MainWindow/EpicConnectionSheet.hpp"

#include "Concurrency/Async.hpp"
#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/Divider.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TextField.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherBrandAssets/LauncherLogo.hpp"

#include <QBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QTimer>

namespace kw::app {

EpicConnectionSheet::EpicConnectionSheet(Actions actions, QWidget* parent) : QDialog(parent), actions_(std::move(actions)) {
    if (!actions_.schedule) {
        // The sheet is the timer's context object, so a job still waiting when the sheet is
        // destroyed is dropped instead of run.
        actions_.schedule = [this](int ms, std::function<void()> job) { QTimer::singleShot(ms, this, std::move(job)); };
    }
    setWindowModality(Qt::WindowModal);
    setWindowTitle(QStringLiteral("Connect Epic Games"));
    // Only the width is fixed; the height follows the wrapped texts and is set by refresh().
    setFixedWidth(width);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(24, 24, 24, 24);
    header->setSpacing(12);
    header->addWidget(new LauncherLogo(LauncherKind::epic, 36, this));
    header->addWidget(new DialogHeader(QStringLiteral("Connect Epic Games"), QStringLiteral("Add your Epic library to Halvorn."),
                                       {}, this),
                      1);
    column->addLayout(header);

    auto* body = new QVBoxLayout();
    body->setContentsMargins(24, 0, 24, 24);
    body->setSpacing(20);

    auto* step1 = new QWidget(this);
    auto* step1Column = new QVBoxLayout(step1);
    step1Column->setContentsMargins(0, 0, 0, 0);
    step1Column->setSpacing(12);
    step1Column->addWidget(new TokenLabel(QStringLiteral("1. Sign in with Epic"), DS::ink, DesignFonts::system(13, QFont::Medium), step1));
    auto* explanation = new TokenLabel(
        QString::fromUtf8("Sign in securely in your browser, then copy the authorizationCode from Epic\u2019s confirmation page."),
        DS::inkSecondary, DesignFonts::system(12), step1);
    explanation->setWordWrap(true);
    step1Column->addWidget(explanation);
    signIn_ = new SecondaryButton(QStringLiteral("Open Epic sign-in"), ButtonSize::regular, step1);
    signIn_->setSymbol(QStringLiteral("arrow.up.right"));
    step1Column->addWidget(signIn_, 0, Qt::AlignLeft);
    body->addWidget(new SettingsGroup(16, step1, this));

    auto* step2 = new QVBoxLayout();
    step2->setSpacing(9);
    step2->addWidget(new TokenLabel(QStringLiteral("2. Paste the one-time code"), DS::ink, DesignFonts::system(13, QFont::Medium), this));
    field_ = new TextField(TextField::Chrome::well, this);
    // Only the display is masked: text() still returns what was typed, which connectNow() relies
    // on.
    field_->setEchoMode(QLineEdit::Password);
    field_->setPlaceholderText(QStringLiteral("Authorization code or complete JSON"));
    field_->setAccessibleName(QStringLiteral("One-time authorization code"));
    // The filter sees Return before the line edit does, and so before it can travel on to the
    // sheet's keyPressEvent().
    field_->installEventFilter(this);
    step2->addWidget(field_);
    auto* note = new TokenLabel(QStringLiteral("The code goes directly to Epic and is never stored by Halvorn."),
                                DS::inkSecondary, DesignFonts::system(12), this);
    note->setWordWrap(true);
    step2->addWidget(note);
    body->addLayout(step2);

    errorRow_ = new QWidget(this);
    auto* errorLine = new QHBoxLayout(errorRow_);
    errorLine->setContentsMargins(0, 0, 0, 0);
    errorLine->setSpacing(6);
    errorLine->addWidget(new SymbolView(QStringLiteral("exclamationmark.triangle"), DS::bad, 12, 0, errorRow_), 0, Qt::AlignTop);
    errorText_ = new TokenLabel(QString(), DS::bad, DesignFonts::system(12), errorRow_);
    errorText_->setWordWrap(true);
    errorLine->addWidget(errorText_, 1);
    errorRow_->hide();
    body->addWidget(errorRow_);
    column->addLayout(body);

    column->addWidget(new Divider(this));
    auto* footer = new QHBoxLayout();
    footer->setContentsMargins(24, 16, 24, 16);
    footer->setSpacing(10);
    footer->addStretch(1);
    cancel_ = new SecondaryButton(QStringLiteral("Cancel"), ButtonSize::regular, this);
    footer->addWidget(cancel_);
    connect_ = new PrimaryButton(QStringLiteral("Connect"), ButtonSize::regular, this);
    footer->addWidget(connect_);
    column->addLayout(footer);

    QObject::connect(signIn_, &QAbstractButton::clicked, this, [this] { openSignIn(); });
    QObject::connect(cancel_, &QAbstractButton::clicked, this, [this] { cancel(); });
    QObject::connect(connect_, &QAbstractButton::clicked, this, [this] { connectNow(); });
    // Fires for clear() as well as for typing, so emptying the field also disables Connect.
    QObject::connect(field_, &QLineEdit::textChanged, this, [this] { refresh(); });
    setTabOrder(signIn_, field_);
    setTabOrder(field_, cancel_);
    setTabOrder(cancel_, connect_);
    // Has to come last, since refresh() uses the buttons, the field and the error row without null
    // checks.
    refresh();
}

// The sheet is on the canvas, painted with the palette of the moment, so an appearance switch
// while the sheet is open reaches it and everything on it.
void EpicConnectionSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), DS::canvas.resolved(this));
}

QSize EpicConnectionSheet::sizeHint() const {
    // The labels wrap, so the height depends on the width: the layout is asked what it needs at
    // exactly the fixed width, margins included.
    return QSize(width, layout() ? layout()->totalHeightForWidth(width) : 0);
}

QAbstractButton* EpicConnectionSheet::signInButton() const { return signIn_; }
QAbstractButton* EpicConnectionSheet::cancelButton() const { return cancel_; }
QAbstractButton* EpicConnectionSheet::connectButton() const { return connect_; }
std::optional<QString> EpicConnectionSheet::shownError() const {
    // isHidden() reads the row's own flag, not whether it is on screen, so an error set before the
    // sheet is shown is reported too.
    if (errorRow_->isHidden()) return std::nullopt;
    return errorText_->text();
}

// Both values are replaced together: passing no error removes the one shown before.
void EpicConnectionSheet::setState(bool connecting, const std::optional<QString>& error) {
    connecting_ = connecting;
    error_ = error;
    refresh();
}

void EpicConnectionSheet::refresh() {
    signIn_->setText(openedLogin_ ? QStringLiteral("Open sign-in again") : QStringLiteral("Open Epic sign-in"));
    signIn_->updateGeometry();
    signIn_->setEnabled(!connecting_);
    field_->setEnabled(!connecting_);
    cancel_->setEnabled(!connecting_);
    connect_->setText(connecting_ ? QString::fromUtf8("Connecting\u2026") : QStringLiteral("Connect"));
    // The spinner stands inside the button, before its text.
    connect_->setShowsSpinner(connecting_);
    // Trimming only decides whether the button is enabled. A field holding two spaces leaves it
    // disabled, while a code with a space at its end enables it and is passed on with that space.
    connect_->setEnabled(!connecting_ && !field_->text().trimmed().isEmpty());
    setPlainText(*errorText_, error_.value_or(QString()));
    errorRow_->setVisible(error_.has_value());
    // The error line grows or shrinks the sheet. Its new text reaches only its own row's layout,
    // so the sheet's is told as well, or it keeps the height of the text before and squeezes the
    // wrapped lines.
    if (layout()) {
        layout()->invalidate();
        // Recomputes the layout now rather than at the next event loop pass, so that sizeHint() on
        // the next line measures the new text.
        layout()->activate();
        resize(sizeHint());
    }
}

// Copies the text before clearing, since clear() empties the field and runs refresh() through
// textChanged. The field stays empty if the connection then fails, so another try needs the code
// entered again.
void EpicConnectionSheet::connectNow() {
    const std::string code = field_->text().toStdString();
    field_->clear();
    if (actions_.connect) actions_.connect(code);
}

// Leaves the hiding to the owner; without a dismiss callback the field is emptied and the sheet
// stays open.
void EpicConnectionSheet::cancel() {
    field_->clear();
    if (actions_.dismiss) actions_.dismiss();
}

void EpicConnectionSheet::openSignIn() {
    // Read before the flag is set: only the first opening moves the focus to the code field, 250
    // ms later. Opening the page again leaves the focus where it is.
    const bool first = !openedLogin_;
    openedLogin_ = true;
    refresh();
    if (actions_.openURL) actions_.openURL(actions_.loginURL);
    if (first) {
        actions_.schedule(focusDelayMilliseconds,
                          guarded(field_, [field = field_] { field->setFocus(Qt::OtherFocusReason); }));
    }
}

// Return in the field connects at once (without the button's emptiness test) and is consumed
// there, so one Return never connects twice.
bool EpicConnectionSheet::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // While connecting, the key is swallowed without effect, so it cannot start a second
            // connection.
            if (!connecting_) connectNow();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Return elsewhere presses the default button, Connect, when it is enabled.
void EpicConnectionSheet::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        if (connect_->isEnabled()) connect_->click();
        // Accepted even when Connect is disabled, so QDialog's own default button handling does
        // not get this key.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Escape and the window's close: cancel, except while connecting.
void EpicConnectionSheet::reject() {
    if (connecting_) return;
    cancel();
}

void EpicConnectionSheet::closeEvent(QCloseEvent* event) {
    if (connecting_) {
        // The event is refused in both cases, so the window system's close does not hide the
        // sheet; when idle, cancel() passes the request to the owner instead.
        event->ignore();
        return;
    }
    event->ignore();
    cancel();
}

void EpicConnectionSheet::hideEvent(QHideEvent* event) {
    // Covers the ways of hiding that bypass cancel(), such as the owner closing the sheet after a
    // successful connection.
    field_->clear();
    QDialog::hideEvent(event);
}

}  // namespace kw::app
