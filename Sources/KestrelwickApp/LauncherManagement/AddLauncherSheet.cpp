/*
 * Builds the form that names a custom launcher and keeps it in step with the model. Typing and the
 * model's operationChanged signal both lead to refresh(), which sets whether the add button is
 * enabled and whether the error area shows. The buttons only call the model: neither handler
 * closes the sheet itself. The model is held by reference and must outlive the sheet.
 */
#include "LauncherManagement/AddLauncherSheet.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/TextField.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherManagement/LauncherModel.hpp"

#include <QBoxLayout>
#include <QScrollArea>
#include <QTextBoundaryFinder>

namespace kw::app {

// The finder starts at 0 and each step that succeeds ends one cluster, so "e" followed by a
// combining accent counts as 1 and empty text as 0.
int graphemeCount(const QString& text) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1) ++count;
    return count;
}

QString trimmedLauncherName(const QString& typed) {
    // QString::trimmed takes white space and line breaks off both ends, Unicode's included.
    return typed.trimmed();
}

bool isAcceptableLauncherName(const QString& typed) {
    // The limit applies to the untrimmed text: 79 letters and two trailing spaces count 81 and are
    // refused, though the trimmed name would fit.
    return !trimmedLauncherName(typed).isEmpty() && graphemeCount(typed) <= 80;
}

AddLauncherSheet::AddLauncherSheet(LauncherModel& model, QWidget* parent) : LauncherSheetFrame(460, parent), model_(model) {
    setPlainWindowTitle(*this, QStringLiteral("Add custom launcher"));
    setAccessibleName(QStringLiteral("Add custom launcher"));
    headerArea()->addWidget(new DialogHeader(QStringLiteral("Add custom launcher"),
                                             QStringLiteral("Choose its Windows installer next."), {}, this));

    auto* form = new QWidget(this);
    auto* row = new QHBoxLayout(form);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(16);
    auto* label = new TokenLabel(QStringLiteral("Name"), DS::ink, DesignFonts::system(13), form);
    label->setFixedWidth(54);
    row->addWidget(label);
    name_ = new TextField(TextField::Chrome::well, form);
    name_->setAccessibleName(QStringLiteral("Launcher name"));
    name_->setPlaceholderText(QStringLiteral("My launcher"));
    label->setBuddy(name_);
    row->addWidget(name_, 1);
    contentArea()->setSpacing(14);
    contentArea()->addWidget(new SettingsGroup(16, form, this));

    errorArea_ = new QScrollArea(this);
    useDesignScrollBars(*errorArea_);
    // The label follows the viewport's width, so long errors wrap and then scroll vertically
    // beyond the 120-point limit.
    errorArea_->setWidgetResizable(true);
    errorArea_->setFrameShape(QFrame::NoFrame);
    errorArea_->setMaximumHeight(120);
    errorArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    errorArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    errorArea_->viewport()->setAutoFillBackground(false);
    error_ = new TokenLabel(QString(), DS::bad, DesignFonts::system(12), errorArea_);
    error_->setWordWrap(true);
    error_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    errorArea_->setWidget(error_);
    // Has to follow setWidget(), which turns the label's background filling on.
    error_->setAutoFillBackground(false);
    errorArea_->setFocusPolicy(Qt::NoFocus);
    contentArea()->addWidget(errorArea_);

    cancel_ = new SecondaryButton(QStringLiteral("Cancel"), ButtonSize::regular, this);
    add_ = new PrimaryButton(QStringLiteral("Add launcher"), ButtonSize::regular, this);
    buttonRow()->addWidget(cancel_);
    buttonRow()->addStretch(1);
    buttonRow()->addWidget(add_);
    setDefaultAction(add_);

    connect(cancel_, &QAbstractButton::clicked, this,
            [this] { model_.editSheets([](LauncherSheets& sheets) { sheets.showAdd = false; }); });
    connect(add_, &QAbstractButton::clicked, this, [this] {
        // The rule is checked again at the click, so the model gets no unacceptable name even if
        // the button's state lags behind the text.
        if (!isAcceptableLauncherName(name_->text())) return;
        model_.add(LauncherKind::custom, trimmedLauncherName(name_->text()).toStdString());
    });
    connect(name_, &QLineEdit::textChanged, this, [this] { refresh(); });
    connect(&model_, &LauncherModel::operationChanged, this, [this] { refresh(); });
    setTabOrder(name_, cancel_);
    setTabOrder(cancel_, add_);
    // Sets the first state: the empty name disables the add button, and an error the model already
    // holds is shown at once.
    refresh();
    name_->setFocus();
}

// isVisibleTo() ignores whether the sheet itself is on screen, so the answer is right before it is
// first shown, too.
TokenLabel* AddLauncherSheet::errorLabel() const { return errorArea_->isVisibleTo(this) ? error_ : nullptr; }

// Typing does not clear an error; it stays until the model's operation no longer carries one, and
// then the label is emptied as well as hidden.
void AddLauncherSheet::refresh() {
    add_->setEnabled(isAcceptableLauncherName(name_->text()));
    const auto& error = model_.operation().error;
    errorArea_->setVisible(error.has_value());
    setPlainText(*error_, QString::fromStdString(error.value_or(std::string())));
}

}  // namespace kw::app
