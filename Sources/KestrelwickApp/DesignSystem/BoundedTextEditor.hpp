#pragma once

#include <QPlainTextEdit>

class QKeyEvent;
class QMimeData;

namespace kw::app {

// A plain-text editor that holds at most `maximumCharacters` (UTF-16 code units): a paste or a
// drop that would pass it keeps its beginning and `refused` is emitted, so the view can say so;
// typing at the bound is refused the same way. Text far longer than anyone writes by hand costs
// the editor a core for as long as it is shown (its lines are laid out again on every blink of
// the caret), so the bound keeps an idle editor idle whatever was pasted into it. GUI thread.
class BoundedTextEditor : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit BoundedTextEditor(int maximumCharacters, QWidget* parent = nullptr);

    int maximumCharacters() const { return maximum_; }
    // The characters held now (the document's, without its closing paragraph separator).
    int characterCount() const;

Q_SIGNALS:
    // Text was left out to stay within the bound.
    void refused();

protected:
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // What may still come in, the selection (which an insertion replaces) counted as free.
    int room() const;

    int maximum_;
};

}  // namespace kw::app
