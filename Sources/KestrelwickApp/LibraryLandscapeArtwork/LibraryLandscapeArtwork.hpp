#pragma once

#include "GameLibraryGrid/ArtworkSources.hpp"
#include "UnifiedLibraryModel/LibraryOffer.hpp"

#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace kw::app {

// Wide (16:9) pictures of the unified library's offers, by offer id: the bottle's cached Steam
// header, the offer's Epic catalogue image, the CDN's header, then the store's app details. Each
// offer is attempted once in the life of the process, whatever the outcome; pictures are kept in
// memory. GUI thread only; the disk, the network and decoding run on the artwork workers; a stored
// picture is announced with its offer's id.
class LibraryLandscapeArtwork : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        Executor& gui;
        Executor& worker;
        ArtworkFetch fetch;
        ArtworkAddresses addresses;
    };

    inline static constexpr long timeoutSeconds = 12;

    explicit LibraryLandscapeArtwork(Dependencies dependencies, QObject* parent = nullptr);
    // Made on first use on the GUI thread; never released.
    static LibraryLandscapeArtwork& shared();

    const std::map<std::string, QImage>& images() const { return images_; }
    QImage image(const std::string& offerID) const;
    bool wasAttempted(const std::string& offerID) const { return attempted_.contains(offerID); }

    // The first call for an offer id starts its one attempt; every later call does nothing.
    void load(const LibraryOffer& offer, const std::optional<std::string>& bottlePath);

    // The bytes of the first source that gives any, blocking (a worker's, or a test's). Sources
    // that fail pass on to the next; the bytes are not judged here.
    static std::optional<std::string> fetchBytes(std::optional<int64_t> steamID,
                                                 const std::optional<std::string>& bottlePath,
                                                 const std::optional<std::string>& epicArtwork, const ArtworkFetch& fetch,
                                                 const ArtworkAddresses& addresses);

Q_SIGNALS:
    void imageStored(const QString& offerID);

private:
    Executor& gui_;
    Executor& worker_;
    ArtworkFetch fetch_;
    ArtworkAddresses addresses_;
    std::map<std::string, QImage> images_;
    std::set<std::string> attempted_;
};

}  // namespace kw::app
