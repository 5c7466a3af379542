#pragma once

// The confirmation before an install from the unified library: the game, the launcher it goes
// through, where it goes and how much room the support folder's volume has. A Steam game, or an
// Epic game with a catalogue record in a launcher environment, confirms with "Continue in …";
// anything else offers to set its launcher up. A window-modal dialog; GUI thread.

#include "UnifiedLibrary/LibraryGameDetailParts.hpp"
#include "UnifiedLibraryModel/LibraryOffer.hpp"

#include <QDialog>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>

class QLabel;

namespace kw::app {

class AppState;
class LauncherModel;
class StyledButton;
class TokenLabel;

class GameInstallSheet : public QDialog {
    Q_OBJECT
public:
    // Bytes free on the volume holding the support folder; none when it cannot be told. Called on
    // the worker.
    using FreeSpaceReader = std::function<std::optional<uint64_t>()>;

    static constexpr int width = 500;

    // `onInstall` gets the offer when the user confirms; the host closes the sheet. Without
    // setEnvironment the sheet measures no free space and "Set up …" only closes it.
    GameInstallSheet(LibraryOffer offer, std::function<void(const LibraryOffer&)> onInstall, QWidget* parent = nullptr);

    // The models the sheet reads: the state for the picture, the launcher model for the set-up
    // path and its worker for the free-space reading. Call before the sheet shows.
    void setEnvironment(AppState& state, LauncherModel& launchers);
    // Tests: picture stores and a free-space reading of their own.
    void setArtSources(LibraryArtSources sources);
    void setFreeSpaceReader(FreeSpaceReader reader);

    // A Steam game, or an Epic game with its catalogue record and launcher: what the library can
    // hand over; everything else is set up in its launcher first.
    static bool canInstall(const LibraryOffer& offer);
    // "Continue in Steam", "Continue in Epic Games" or "Set up " + the launcher's title.
    static QString confirmTitle(const LibraryOffer& offer);

    const LibraryOffer& offer() const { return offer_; }
    QAbstractButton* confirmButton() const;
    QAbstractButton* cancelButton() const;
    // The location group's lines as shown, top to bottom.
    QStringList locationLines() const;
    // The formatted free space once read.
    const std::optional<QString>& freeSpace() const { return freeSpace_; }
    LandscapeGameArt* art() const { return art_; }

    QSize sizeHint() const override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void confirm();
    void setUp();
    void readFreeSpace();
    void placeArt();

    LibraryOffer offer_;
    std::function<void(const LibraryOffer&)> onInstall_;
    QPointer<AppState> state_;
    QPointer<LauncherModel> launchers_;
    LibraryArtSources artSources_;
    FreeSpaceReader freeSpaceReader_;
    bool freeSpaceAsked_ = false;
    std::optional<QString> freeSpace_;

    QWidget* artSlot_ = nullptr;
    LandscapeGameArt* art_ = nullptr;
    TokenLabel* heading_ = nullptr;
    QLabel* environment_ = nullptr;
    TokenLabel* available_ = nullptr;
    TokenLabel* note_ = nullptr;
    StyledButton* cancel_ = nullptr;
    StyledButton* confirm_ = nullptr;
};

}  // namespace kw::app
