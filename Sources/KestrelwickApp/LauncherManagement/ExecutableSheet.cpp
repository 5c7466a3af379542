/*
 * Shows the sheet that picks one executable for a launcher record. The candidates are copied from
 * the model when the sheet opens; typing runs filter(), which narrows them into filtered_ and
 * refills the list model. selection_ holds the chosen path apart from the list's current row, so a
 * choice survives while a search hides it. The button is enabled only while that choice is among
 * the shown rows, and pressing it sends an edited copy of the record to the model.
 */
#include "LauncherManagement/ExecutableSheet.hpp"

#include "DesignSystem/ButtonStyles.hpp"
#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/DialogParts.hpp"
#include "DesignSystem/PlainText.hpp"
#include "DesignSystem/ScrollBars.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "DesignSystem/TextField.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "LauncherManagement/LauncherModel.hpp"

#include <QAbstractListModel>
#include <QBoxLayout>
#include <QGridLayout>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>

namespace kw::app {

QStringList filteredExecutableCandidates(const QStringList& candidates, const QString& search) {
    // Qt strings contain the empty string, so the loop would keep everything anyway; returning
    // early skips a pass over a long list and shares the data instead of copying it.
    if (search.isEmpty()) return candidates;
    QStringList kept;
    for (const QString& candidate : candidates) {
        if (candidate.contains(search, Qt::CaseInsensitive)) kept.push_back(candidate);
    }
    return kept;
}

// The rows of the list: each candidate's text, its tooltip and accessible name the whole path.
class ExecutableCandidateList : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    // Replaces all rows through a reset. That drops the view's current index, which is why
    // filter() sets the current row again afterwards.
    void setCandidates(const QStringList& candidates) {
        beginResetModel();
        candidates_ = candidates;
        endResetModel();
    }
    // A flat list: a valid parent is itself a row and has no children, so it must report zero.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : static_cast<int>(candidates_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= candidates_.size()) return {};
        const QString& path = candidates_[index.row()];
        switch (role) {
            case Qt::DisplayRole:
            // Display text and accessible text are both the whole path. The delegate shortens it
            // when painting, and the sheet reads this role back to learn which candidate was
            // chosen.
            case Qt::AccessibleTextRole: return path;
            case Qt::ToolTipRole: return plainToolTip(path);
            default: return {};
        }
    }

private:
    QStringList candidates_;
};

namespace {

// The last path component of a drive_c-relative path ("/"-separated; "\\" taken too).
QString lastComponent(const QString& path) {
    // The later of the two separators wins. In "Games/A\b.exe" they stand at 5 and 7, so the cut
    // is 7 and "b.exe" remains. With neither separator both searches give -1 and the path is
    // returned whole.
    const auto cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? path : path.mid(cut + 1);
}

// A row: the "doc" symbol, then the file name over the whole path (at most two lines).
class CandidateRowDelegate : public QStyledItemDelegate {
public:
    // The view is both parent and source of colours: it owns the delegate, so view_ stays valid,
    // and the tokens are resolved against it at each paint, which follows an appearance switch.
    explicit CandidateRowDelegate(QWidget* view) : QStyledItemDelegate(view), view_(view) {}
    // One height for every row (room for the path's two lines), so that a search over thousands
    // of paths does not measure each row's text again.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
        const QFontMetrics small(DesignFonts::system(11));
        // The width is the view's less 60, but at least 100: a view 600 wide gives 540, one 120
        // wide gives 100. The height adds up what paint() uses: 4 above the name, 3 between name
        // and path, two path lines, 4 below, and 2 for the one-pixel inset at top and bottom.
        // Change both together.
        return {std::max(100, view_->width() - 60),
                4 + QFontMetrics(DesignFonts::system(13, QFont::Medium)).height() + 3 + 2 * small.lineSpacing() + 4 + 2};
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The view uses one painter for all rows, so font, pen and render hint must be put back
        // before the next row.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(option.rect).adjusted(4, 1, -4, -1);
        const bool selected = option.state & QStyle::State_Selected;
        if (selected) {
            QPainterPath shape;
            shape.addRoundedRect(box, 6, 6);
            painter->fillPath(shape, DS::halvineFlat.resolved(view_));
        }
        const QColor ink = selected ? QColor(Qt::white) : DS::ink.resolved(view_);
        const QColor secondary = selected ? QColor(255, 255, 255, 210) : DS::inkSecondary.resolved(view_);
        const QString path = index.data().toString();
        SystemSymbol::paint(*painter, QStringLiteral("doc"), QRectF(box.left() + 8, box.center().y() - 8, 16, 16), secondary);
        // Left padding 8, symbol 16, gap 10. For a row 540 wide starting at 0, box runs from 4 to
        // 536, the text starts at 38 and textWidth is 536 - 8 - 38 = 490.
        const double left = box.left() + 8 + 16 + 10;
        const QFont nameFont = DesignFonts::system(13, QFont::Medium);
        const QFont pathFont = DesignFonts::system(11);
        const double textWidth = box.right() - 8 - left;
        painter->setFont(nameFont);
        painter->setPen(ink);
        const QFontMetrics nameMetrics(nameFont);
        const double top = box.top() + 4;
        // Eliding in the middle keeps the start of the name and its ".exe" ending readable.
        painter->drawText(QRectF(left, top, textWidth, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                          nameMetrics.elidedText(lastComponent(path), Qt::ElideMiddle, static_cast<int>(textWidth)));
        painter->setFont(pathFont);
        painter->setPen(secondary);
        const QFontMetrics pathMetrics(pathFont);
        // Paths have few spaces to break at, so wrapping may fall anywhere. The rectangle holds
        // two lines; the tooltip still gives a longer path in full.
        painter->drawText(QRectF(left, top + nameMetrics.height() + 3, textWidth, 2 * pathMetrics.lineSpacing()),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextWrapAnywhere, path);
        painter->restore();
    }

private:
    QWidget* view_;
};

// The list clipped to a rounded rectangle with a hairline inside it.
class RoundedListFrame : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // Inset by half the 0.5 pen width, so that the stroke falls inside the widget and is not
        // cut at its edge.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 8, 8);
        painter.fillPath(shape, DS::surface.resolved(this));
        painter.setPen(QPen(DS::hairline.resolved(this), 0.5));
        painter.drawPath(shape);
    }
};

}  // namespace

ExecutableSheet::ExecutableSheet(LauncherModel& model, LauncherEntry entry, QWidget* parent)
    : LauncherSheetFrame(600, parent), model_(model), entry_(std::move(entry)) {
    // Copied once: candidates the model finds later do not appear until the sheet is opened again.
    for (const std::string& candidate : model_.sheets().candidates) candidates_.push_back(QString::fromStdString(candidate));
    setPlainWindowTitle(*this, QStringLiteral("Choose executable"));
    setAccessibleName(QStringLiteral("Choose executable"));
    headerArea()->addWidget(new DialogHeader(QStringLiteral("Choose executable"), QString::fromStdString(entry_.name), {}, this));

    contentArea()->setSpacing(12);
    search_ = new TextField(TextField::Chrome::well, this);
    search_->setAccessibleName(QStringLiteral("Search .exe files"));
    search_->setPlaceholderText(QStringLiteral("Search .exe files"));
    contentArea()->addWidget(search_);

    auto* frame = new RoundedListFrame(this);
    frame->setFixedHeight(270);
    // List and empty state share one grid cell and lie on top of each other; filter() only shows
    // or hides the upper one, so the frame keeps its size.
    auto* stack = new QGridLayout(frame);
    stack->setContentsMargins(2, 2, 2, 2);
    list_ = new QListView(frame);
    useDesignScrollBars(*list_);
    list_->setAccessibleName(QStringLiteral("Executables"));
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Relies on the delegate giving each row the same height; the view then measures one row
    // instead of all of them.
    list_->setUniformItemSizes(true);
    // Viewport and list leave their background unpainted so that the rounded surface of the frame
    // shows through.
    list_->viewport()->setAutoFillBackground(false);
    list_->setAutoFillBackground(false);
    // No style sheet: it would pin the list's palette, and the rows' ink would miss an appearance switch.
    rows_ = new ExecutableCandidateList(list_);
    list_->setModel(rows_);
    list_->setItemDelegate(new CandidateRowDelegate(list_));
    stack->addWidget(list_, 0, 0);

    empty_ = new QWidget(frame);
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(new SymbolView(QStringLiteral("doc.badge.ellipsis"), DS::inkSecondary, 24, 0, empty_), 0, Qt::AlignHCenter);
    emptyTitle_ = new TokenLabel(QString(), DS::ink, DesignFonts::system(13, QFont::Medium), empty_);
    emptyTitle_->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(emptyTitle_);
    emptyHint_ = new TokenLabel(QString(), DS::inkSecondary, DesignFonts::system(12), empty_);
    emptyHint_->setAlignment(Qt::AlignHCenter);
    emptyHint_->setWordWrap(true);
    emptyColumn->addWidget(emptyHint_);
    emptyColumn->addStretch(1);
    // The empty state lies over the list, so mouse events are let through to what is below.
    empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    stack->addWidget(empty_, 0, 0);
    contentArea()->addWidget(frame);

    cancel_ = new SecondaryButton(QStringLiteral("Cancel"), ButtonSize::regular, this);
    use_ = new PrimaryButton(QStringLiteral("Use executable"), ButtonSize::regular, this);
    buttonRow()->addWidget(cancel_);
    buttonRow()->addStretch(1);
    buttonRow()->addWidget(use_);
    setDefaultAction(use_);

    // Clears the model's flag rather than closing the widget, which keeps the model's record of
    // open sheets correct.
    connect(cancel_, &QAbstractButton::clicked, this,
            [this] { model_.editSheets([](LauncherSheets& sheets) { sheets.showExecutable = false; }); });
    connect(use_, &QAbstractButton::clicked, this, [this] {
        // The same condition as refreshButton(), checked again at the press so that a path not in
        // the shown rows is never saved.
        if (!selection_ || !filtered_.contains(*selection_)) return;
        // Edits a copy: if saving fails, entry_ still holds the record as it was when the sheet
        // opened.
        LauncherEntry edited = entry_;
        edited.executable = selection_->toStdString();
        model_.save(edited);
    });
    connect(search_, &QLineEdit::textChanged, this, [this] { filter(); });
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex& current) {
        // An invalid index means that no row is current, not that the choice was withdrawn, so
        // selection_ keeps its value.
        if (current.isValid()) selection_ = current.data().toString();
        refreshButton();
    });

    // Shown with the record's executable chosen, else the first candidate.
    if (entry_.executable) {
        // The recorded path may be missing from the candidates. It is still kept as the selection,
        // but the button stays disabled until a listed row is chosen.
        selection_ = QString::fromStdString(*entry_.executable);
    } else if (!candidates_.isEmpty()) {
        selection_ = candidates_.front();
    }
    setTabOrder(search_, list_);
    setTabOrder(list_, cancel_);
    setTabOrder(cancel_, use_);
    // Has to run after selection_ is set: this first pass fills the list, marks the chosen row and
    // sets the button.
    filter();
    search_->setFocus();
}

// Goes through the list's current index, so the currentChanged handler updates selection_ just as
// a click would. A candidate hidden by the search, or unknown, is ignored.
void ExecutableSheet::select(const QString& candidate) {
    const auto row = filtered_.indexOf(candidate);
    if (row < 0) return;
    list_->setCurrentIndex(rows_->index(static_cast<int>(row), 0));
}

// Rebuilds the rows and restores the choice. With "a.exe" chosen, searching for "b" leaves no
// current row and disables the button, but selection_ stays "a.exe"; clearing the search marks
// that row and enables the button again.
void ExecutableSheet::filter() {
    filtered_ = filteredExecutableCandidates(candidates_, search_->text());
    // Taken before the reset so that the choice does not depend on what the list reports while its
    // rows are exchanged.
    const std::optional<QString> keep = selection_;
    rows_->setCandidates(filtered_);
    if (keep) {
        selection_ = keep;
        if (const auto row = filtered_.indexOf(*keep); row >= 0) {
            // The row is only being marked again, so currentChanged is held back and its handler
            // does not treat this as a new choice.
            const QSignalBlocker block(list_->selectionModel());
            list_->setCurrentIndex(rows_->index(static_cast<int>(row), 0));
        }
    }
    const bool none = filtered_.isEmpty();
    empty_->setVisible(none);
    // Tests all candidates and not the filtered ones: it separates an environment with no
    // executables from a search that matches none.
    if (candidates_.isEmpty()) {
        emptyTitle_->setText(QStringLiteral("No executables found"));
        emptyHint_->setText(QStringLiteral("Finish the installer, then open this list again."));
    } else {
        emptyTitle_->setText(QStringLiteral("No matching files"));
        emptyHint_->setText(QStringLiteral("Try another name."));
    }
    refreshButton();
}

void ExecutableSheet::refreshButton() { use_->setEnabled(selection_ && filtered_.contains(*selection_)); }

// isVisibleTo() asks whether the part would show if the sheet did, so both texts can be read
// before the sheet is on screen.
QString ExecutableSheet::emptyTitle() const { return empty_->isVisibleTo(this) ? emptyTitle_->text() : QString(); }
QString ExecutableSheet::emptyHint() const { return empty_->isVisibleTo(this) ? emptyHint_->text() : QString(); }

}  // namespace kw::app
