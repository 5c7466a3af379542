#pragma once

// The cover art a launcher's game tiles show, and the face of a tile they are drawn on. Until the
// shared cover store is in this tree the store here is a stand-in with its fields: it answers from
// covers already decoded (none yet).

#include "Compatibility/CompatProfile.hpp"

#include <QColor>
#include <QImage>
#include <QObject>

#include <optional>
#include <string>
#include <vector>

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

// The face of one tile: its art (the cover filling the tile, cropped to it, or the placeholder
// wash without one) inside a rounded rectangle with a hairline edge, transparent outside it. The
// grid draws faces one to one, so painting a tile never scales or clips; the pixels are worked
// out here without a painter, at any thread (the grid makes cover faces on the worker).
struct ManagedTileColors {
    QColor surface;       // under the placeholder wash
    QColor washStart;     // the wash's top-leading end, with its opacity
    QColor washEnd;       // its bottom-trailing end
    QColor edge;          // the hairline, with its opacity
    bool operator==(const ManagedTileColors&) const = default;
};
QImage managedTileFace(QSize size, const std::optional<QImage>& cover, const ManagedTileColors& colors,
                       qreal devicePixelRatio = 1);

}  // namespace kw::app
