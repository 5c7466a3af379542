#pragma once

#include "Compatibility/CompatProfileList.hpp"
#include "GameLibraryGrid/ArtworkSources.hpp"
#include "Steam/GameLibrarySnapshot.hpp"

#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kw::app {

// Told when one app id's cover is stored.
class CoverNotice : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
Q_SIGNALS:
    void stored();
};

// The application's one cache of portrait game covers, by Steam app id and, for games without a
// known app id, by folded title. A cover is sought in the bottle's Steam image cache, then on the
// Steam image CDN, then through the store's app details; a title is first looked up in the Epic
// connector's catalogue cache, then through the store search. Covers are kept in memory for the
// process, never replaced or evicted; failures are silent. GUI thread only: the disk, the network
// and decoding run on the artwork workers, and each stored cover is announced with its key, so
// only the tiles that show it repaint.
class GameArtworkStore : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        Executor& gui;
        Executor& worker;
        ArtworkFetch fetch;
        ArtworkAddresses addresses;
        // The Epic connector's catalogue cache folder; read on a worker at each title lookup.
        std::function<std::filesystem::path()> epicMetadataFolder;
    };

    inline static constexpr long titleTimeoutSeconds = 12;
    inline static constexpr long appTimeoutSeconds = 15;
    // The local fallback looks at this many of the app folder's largest files, and takes one at
    // least this many pixels wide and high.
    inline static constexpr size_t fallbackCandidates = 8;
    inline static constexpr int fallbackMinimumSide = 180;

    explicit GameArtworkStore(Dependencies dependencies, QObject* parent = nullptr);

    // The process's store over the real network and support folder; made on first use on the GUI
    // thread and never released.
    static GameArtworkStore& shared();

    // The cover of an app id; a null image while there is none.
    QImage image(int64_t appID) const;
    const std::map<int64_t, QImage>& images() const { return images_; }
    // The app id's cover when the profiles name one id for the title, else the title's own.
    QImage image(const std::string& title, const CompatProfileList& profiles) const;

    // Cheap to call on every appearance: nothing while the cover is stored, being fetched or
    // already failed for this bottle path. An empty path is no bottle (the local cache is skipped).
    void load(int64_t appID, const std::optional<std::string>& bottlePath);
    void load(const std::string& title, const CompatProfileList& profiles,
              const std::optional<std::string>& bottlePath);

    // Runs `run` on `receiver`'s thread when this app id's cover is stored, for as long as the
    // receiver lives: a grid of many tiles wakes only the tile whose cover arrived.
    QMetaObject::Connection onImageStored(int64_t appID, QObject* receiver, std::function<void()> run);

    // What tests look at.
    bool isInFlight(int64_t appID) const { return inFlight_.contains(appID); }
    bool isTitleRequested(const std::string& key) const { return titleRequests_.contains(key); }
    std::optional<std::string> failedPath(int64_t appID) const;
    std::optional<std::string> requestedPath(int64_t appID) const;

Q_SIGNALS:
    void imageStored(qint64 appID);
    void titleImageStored(const QString& titleKey);

private:
    void start(int64_t appID, const std::string& pathKey);

    Executor& gui_;
    Executor& worker_;
    ArtworkFetch fetch_;
    ArtworkAddresses addresses_;
    std::function<std::filesystem::path()> epicMetadataFolder_;

    std::map<int64_t, QImage> images_;
    std::map<std::string, QImage> titleImages_;
    std::set<std::string> titleRequests_;
    std::set<int64_t> inFlight_;
    std::map<int64_t, std::string> failedWithPath_;
    std::map<int64_t, std::string> requestedPath_;
    std::map<int64_t, CoverNotice*> notices_;
};

// The steps of a cover's resolution, blocking, for the store's workers (and tests).
namespace CoverArtwork {
QImage local(int64_t appID, const std::optional<std::string>& bottlePath);
QImage resolve(int64_t appID, const std::optional<std::string>& bottlePath, const ArtworkFetch& fetch,
               const ArtworkAddresses& addresses);
QImage fromStoreAPI(int64_t appID, const ArtworkFetch& fetch, const ArtworkAddresses& addresses);
// The Epic connector's catalogue records in the folder, read again only when its *.json entries
// changed (name, identity, size or modification time).
std::vector<LibraryGameMetadata> epicCatalogue(const std::filesystem::path& folder);
// The first record of the folder whose title folds to `key`.
std::optional<LibraryGameMetadata> epicCatalogueRecord(const std::filesystem::path& folder, const std::string& key);
// The image at the address, only on status 200 with a body that decodes.
QImage download(const std::string& url, long timeoutSeconds, const ArtworkFetch& fetch);
QImage lookUpTitle(const std::string& key, const std::string& title, const std::optional<std::string>& bottlePath,
                   const std::filesystem::path& epicMetadataFolder, const ArtworkFetch& fetch,
                   const ArtworkAddresses& addresses);
}  // namespace CoverArtwork

}  // namespace kw::app
