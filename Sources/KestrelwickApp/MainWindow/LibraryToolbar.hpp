#pragma once

// The row above a library's games: "Games", the search field and, for a launcher library, the
// add-game button.

#include <QWidget>

class QLineEdit;

namespace kw::app {

class SymbolButton;

class LibraryToolbar : public QWidget {
    Q_OBJECT
public:
    explicit LibraryToolbar(QWidget* parent = nullptr);

    QString search() const;
    // Sets the field without announcing it (the window clears it on a library change).
    void setSearch(const QString& text);
    // The add-game button shows only for a launcher library, disabled while the model is busy.
    void setLauncherLibrary(bool isLauncherLibrary);
    void setBusy(bool busy);
    void focusSearch();

    QLineEdit* searchField() const { return field_; }
    SymbolButton* clearButton() const { return clear_; }
    SymbolButton* addGameButton() const { return add_; }

Q_SIGNALS:
    void searchChanged(const QString& text);
    void addGameRequested();

private:
    void updateClear();

    QLineEdit* field_;
    SymbolButton* clear_;
    SymbolButton* add_;
};

}  // namespace kw::app
