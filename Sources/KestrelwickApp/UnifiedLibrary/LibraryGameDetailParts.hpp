#pragma once

// Pieces the unified library's detail pane, install sheet and downloads list share: where their
// pictures come from, the borderless text-and-symbol button, the hairline between rows and the
// way "Show game files" reaches the desktop. GUI thread.

#include "Concurrency/Async.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "LibraryLandscapeArtwork/LandscapeGameArt.hpp"
#include "UnifiedLibraryModel/LibraryOffer.hpp"

#include <QAbstractButton>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kw::app {

class AppState;
class GameArtworkStore;
class HostServices;
class LibraryLandscapeArtwork;

// The picture stores of the panes: the application's shared ones unless a test hands in its own.
struct LibraryArtSources {
    LibraryLandscapeArtwork* landscapes = nullptr;  // null: LibraryLandscapeArtwork::shared()
    GameArtworkStore* covers = nullptr;             // null: GameArtworkStore::shared()
    std::function<LandscapeArtContext()> context;   // empty: no bottle and no curated games

    static LibraryArtSources of(const AppState& state);
    // The shared stores are made on first use, so a pane that never shows a picture makes none.
    LandscapeGameArt* make(const LibraryOffer& offer, QWidget* parent) const;
};

// A borderless button: a system symbol and a title in the accent colour, its accessible name the
// title. Return and Space press it when focused.
class LibraryLinkButton : public QAbstractButton {
    Q_OBJECT
public:
    LibraryLinkButton(const QString& symbol, const QString& title, QWidget* parent = nullptr);

    const QString& symbolName() const { return symbol_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString symbol_;
};

// A one-point line in the hairline colour.
class LibraryHairline : public QWidget {
    Q_OBJECT
public:
    explicit LibraryHairline(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// How "Show game files" reaches the desktop; both return at once and do their disk and process
// work on the worker.
struct LibraryGameFiles {
    // An install location a library scan reported: a folder opens in the file manager; anything
    // else is revealed, never opened with the application the desktop would pick for it.
    std::function<void(const std::filesystem::path&)> open;
    // A launcher game's executable or folder, shown selected in its folder.
    std::function<void(const std::filesystem::path&)> reveal;

    // Through the host's folder opener; a reveal asks the desktop's file manager over D-Bus
    // (org.freedesktop.FileManager1.ShowItems) and falls back to opening the parent folder.
    // Answers apply only while `receiver` lives.
    static LibraryGameFiles desktop(std::shared_ptr<HostServices> host, Executors executors, QObject* receiver);
    // The gdbus arguments of the ShowItems call for one file.
    static std::vector<std::string> showItemsArguments(const std::filesystem::path& file);
};

}  // namespace kw::app
