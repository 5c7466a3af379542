#pragma once

// The cover art a launcher's game tiles show, and the cover card they are drawn as. Until the
// shared cover store and card are in this tree these are stand-ins with their constructors'
// fields: the store answers from covers already decoded (none yet) and the card draws its own
// placeholder art, the title, the play control and the settings menu.

#include "Compatibility/CompatProfile.hpp"

#include <QImage>
#include <QObject>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QMenu;

namespace kw::app {

// Where the tiles get their covers. Main-thread object; `changed` when a cover arrives.
class ManagedGameArtwork : public QObject {
    Q_OBJECT
public:
    explicit ManagedGameArtwork(QObject* parent = nullptr) : QObject(parent) {}
    ~ManagedGameArtwork() override = default;
    // The cover already decoded for the title, if any; never starts a download.
    virtual std::optional<QImage> image(const std::string& title, const std::vector<CompatProfile>& profiles) const;
    // Starts loading the title's cover in the background unless it is there or on its way.
    virtual void load(const std::string& title, const std::vector<CompatProfile>& profiles,
                      const std::optional<std::string>& bottlePath);
    // The process's one store.
    static ManagedGameArtwork& shared();

Q_SIGNALS:
    void changed();
};

// One game's cover card: the cover (placeholder art without one), the title and the subtitle,
// a play control (a spinner while the game is starting; disabled and faded while launches are
// blocked) whose help text is `playLabel`, a blank and the title, and a settings menu.
class ManagedGameCard : public QWidget {
    Q_OBJECT
public:
    ManagedGameCard(const QString& title, std::optional<QImage> image, std::optional<QString> subtitle,
                    bool isLaunchingThisGame, bool launchBlocked, std::function<void()> onPlay, const QString& playLabel,
                    QMenu* menuContent, QWidget* parent = nullptr);

    void setImage(std::optional<QImage> image);
    void setLaunchState(bool isLaunchingThisGame, bool launchBlocked);
    QAbstractButton* playButton() const { return play_; }
    QAbstractButton* menuButton() const { return menuButton_; }
    QMenu* menu() const { return menu_; }
    bool showsSpinner() const;
    bool hasImage() const { return image_.has_value(); }

    static constexpr int tileHeight = 212;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    std::optional<QImage> image_;
    QAbstractButton* play_;
    QAbstractButton* menuButton_;
    QMenu* menu_;
    QWidget* spinner_;
};

}  // namespace kw::app
