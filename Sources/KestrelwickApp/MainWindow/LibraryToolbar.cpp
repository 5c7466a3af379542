/*
 * Builds the row above a library's games and turns edits of its search field into searchChanged.
 * Typing and the clear button both go through the field's textChanged, whose handler updates the
 * clear button before it announces the text. setSearch blocks that signal, so it updates the clear
 * button itself and announces nothing. The add button starts hidden and appears through
 * setLauncherLibrary.
 */
#include "MainWindow/LibraryToolbar.hpp"

#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/Shapes.hpp"
#include "DesignSystem/SymbolButton.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TextField.hpp"
#include "DesignSystem/TokenLabel.hpp"

#include <QBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace kw::app {

namespace {

// The search field's well: the inset colour at 65 %, corner radius 8.
class SearchWell : public QWidget {
public:
    explicit SearchWell(QWidget* parent) : QWidget(parent) { setFixedSize(174, 34); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(TextField::wellColor(palette()));
        painter.drawPath(Shapes::continuousRoundedRect(QRectF(rect()), 8));
    }
};

}  // namespace

LibraryToolbar::LibraryToolbar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    row->addWidget(new TokenLabel(QStringLiteral("Games"), DS::inkSecondary, DesignFonts::system(13, QFont::DemiBold), this));
    row->addStretch(1);

    auto* well = new SearchWell(this);
    auto* inner = new QHBoxLayout(well);
    inner->setContentsMargins(10, 0, 10, 0);
    inner->setSpacing(7);
    inner->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), DS::inkSecondary, 12, 0, well));
    // The well is drawn above; the field keeps its placeholder readable on it in every appearance.
    field_ = new TextField(TextField::Chrome::none, well);
    field_->setFont(DesignFonts::system(12));
    field_->setPlaceholderText(QStringLiteral("Search games"));
    field_->setAccessibleName(QStringLiteral("Search this library"));
    inner->addWidget(field_, 1);
    clear_ = new SymbolButton(QStringLiteral("xmark.circle.fill"), QStringLiteral("Clear search"), DS::inkSecondary, 18, 12, well);
    inner->addWidget(clear_);
    row->addWidget(well);

    add_ = new SymbolButton(QStringLiteral("plus"), QStringLiteral("Add installed game"), DS::ink, 28, 14, this);
    row->addWidget(add_);
    add_->hide();

    connect(field_, &QLineEdit::textChanged, this, [this](const QString& text) {
        updateClear();
        Q_EMIT searchChanged(text);
    });
    // Emptying the field fires textChanged, so this one call also hides the button and announces
    // the empty search.
    connect(clear_, &QAbstractButton::clicked, this, [this] { field_->clear(); });
    connect(add_, &QAbstractButton::clicked, this, &LibraryToolbar::addGameRequested);
    // The field has sent no textChanged yet, so without this call the clear button would show
    // beside an empty field.
    updateClear();
}

QString LibraryToolbar::search() const { return field_->text(); }

void LibraryToolbar::setSearch(const QString& text) {
    // Blocks the field's signals until this function returns, so the textChanged handler does not
    // run; that is why updateClear is called by hand below.
    const QSignalBlocker quiet(field_);
    field_->setText(text);
    updateClear();
}

void LibraryToolbar::setLauncherLibrary(bool isLauncherLibrary) { add_->setVisible(isLauncherLibrary); }
void LibraryToolbar::setBusy(bool busy) { add_->setEnabled(!busy); }
void LibraryToolbar::focusSearch() { field_->setFocus(Qt::ShortcutFocusReason); }
void LibraryToolbar::updateClear() { clear_->setVisible(!field_->text().isEmpty()); }

}  // namespace kw::app
