#pragma once

// Text from outside the application (a game's title read from a launcher's files, a launcher's
// name, a path, a log line, an error sentence) reaches a widget through these, so that it shows
// exactly as typed. Qt reads markup into text that merely looks like it: a label or a tooltip
// whose text starts like a tag is laid out as HTML (an <img> in it is loaded when it shows, even
// from /dev/zero, which freezes the window), "&" in a button's title becomes a keyboard shortcut,
// and "[*]" in a window title becomes the unsaved-changes mark. TokenLabel is plain already.
// GUI thread.

#include <QString>

class QAbstractButton;
class QLabel;
class QWidget;

namespace kw::app {

// The tooltip text that Qt shows as `text` reads. Text Qt takes for plain stays as it is (so it
// keeps the plain tooltip's look); text Qt would take for markup is escaped into a paragraph that
// keeps its spaces and line breaks. An empty text stays empty (no tooltip).
QString plainToolTip(const QString& text);
void setPlainToolTip(QWidget& widget, const QString& text);

// A label's text, shown as typed whatever format the label had.
void setPlainText(QLabel& label, const QString& text);

// A button's title, shown as typed and without a shortcut made from an "&" in it. The design
// system's buttons paint their title as it is. An accessible name that repeated the old title
// follows the new one; any other name stays.
void setPlainText(QAbstractButton& button, const QString& text);

// The window title Qt shows as `text` reads ("[*]" doubled, which Qt shows as one).
QString plainWindowTitle(const QString& text);
void setPlainWindowTitle(QWidget& window, const QString& text);

}  // namespace kw::app
