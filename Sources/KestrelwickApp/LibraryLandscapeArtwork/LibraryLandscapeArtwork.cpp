/*
 * Finds one wide picture for each offer and keeps it in memory under the offer's id. load() claims
 * the id on the GUI thread and hands copies of what the search needs to a worker, where
 * fetchBytes() walks the sources and the bytes are decoded. The finished image comes back to the
 * GUI thread, which stores it and emits imageStored(). The worker's part touches no member, so
 * images_ and attempted_ need no lock.
 */
#include "LibraryLandscapeArtwork/LibraryLandscapeArtwork.hpp"

#include "Concurrency/Async.hpp"
#include "GameLibraryGrid/AppDetailsArtwork.hpp"


namespace kw::app {

LibraryLandscapeArtwork::LibraryLandscapeArtwork(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      gui_(dependencies.gui),
      worker_(dependencies.worker),
      fetch_(std::move(dependencies.fetch)),
      addresses_(std::move(dependencies.addresses)) {}

LibraryLandscapeArtwork& LibraryLandscapeArtwork::shared() {
    static LibraryLandscapeArtwork* store = [] {
        const ArtworkExecutors executors = ArtworkExecutors::shared();
        return new LibraryLandscapeArtwork(
            Dependencies{executors.gui, executors.worker, standardArtworkFetch(), ArtworkAddresses{}});
    }();
    return *store;
}

// A null image means not asked, still loading or failed; wasAttempted() tells the first from the
// other two.
QImage LibraryLandscapeArtwork::image(const std::string& offerID) const {
    const auto found = images_.find(offerID);
    return found == images_.end() ? QImage() : found->second;
}

std::optional<std::string> LibraryLandscapeArtwork::fetchBytes(std::optional<int64_t> steamID,
                                                               const std::optional<std::string>& bottlePath,
                                                               const std::optional<std::string>& epicArtwork,
                                                               const ArtworkFetch& fetch,
                                                               const ArtworkAddresses& addresses) {
    // The bottle's own cache: the path as given, empty or not.
    if (steamID && bottlePath) {
        // Two cache layouts are tried: for id 42, first 42/header.jpg, then 42_header.jpg.
        const auto cache = steamLibraryCache(*bottlePath);
        const std::string id = std::to_string(*steamID);
        if (auto bytes = readArtworkFile(cache / id / "header.jpg")) return bytes;
        if (auto bytes = readArtworkFile(cache / (id + "_header.jpg"))) return bytes;
    }
    std::vector<std::string> candidates;
    if (epicArtwork) candidates.push_back(*epicArtwork);
    // The prefix is joined as it stands, so imageCDN must end with a slash, as must storeAPI
    // below.
    if (steamID) candidates.push_back(addresses.imageCDN + "steam/apps/" + std::to_string(*steamID) + "/header.jpg");
    for (const std::string& url : candidates) {
        const auto response = fetch(url, timeoutSeconds);
        // No response or any status but 200 moves on to the next address; a 200 ends the search
        // even if its body is empty.
        if (response && response->status == 200) return response->body;
    }
    if (!steamID) return std::nullopt;

    const std::string id = std::to_string(*steamID);
    const std::string url = addresses.storeAPI + "api/appdetails?appids=" + id + "&filters=basic";
    if (!artworkAddressIsValid(url)) return std::nullopt;
    const auto details = fetch(url, timeoutSeconds);
    // The status is not judged: a body of the right shape is enough.
    if (!details) return std::nullopt;
    const auto headers = AppDetailsArtwork::landscapeCandidates(*steamID, details->body);
    // Only the first candidate counts: if it is missing or not HTTPS, the others are not tried.
    if (headers.empty() || !artworkAddressIsHTTPS(headers.front())) return std::nullopt;
    const std::string& address = headers.front();
    const auto response = fetch(address, timeoutSeconds);
    if (!response || response->status != 200) return std::nullopt;
    return response->body;
}

void LibraryLandscapeArtwork::load(const LibraryOffer& offer, const std::optional<std::string>& bottlePath) {
    // The id is claimed before any work starts, so a second call while the first is still loading
    // also stops here. An offer with nothing to ask is claimed too.
    if (!attempted_.insert(offer.id).second) return;
    const std::optional<int64_t> steamID = offer.steamID;
    const std::optional<std::string> artwork = offer.epic ? offer.epic->artwork : std::nullopt;
    if (!steamID && !artwork) return;  // nothing to read or ask
    async({gui_, worker_}, this,
          [steamID, bottlePath, artwork, fetch = fetch_, addresses = addresses_] {
              const auto bytes = fetchBytes(steamID, bottlePath, artwork, fetch, addresses);
              // Bytes that are no picture end the offer's chances: later sources are not tried.
              return bytes ? decodeArtwork(*bytes) : QImage();
          },
          [this, id = offer.id](Outcome<QImage> outcome) {
              if (!outcome || outcome.value().isNull()) return;
              // Stored before the signal, so a slot that calls image() already finds the picture.
              images_.emplace(id, std::move(outcome.value()));
              Q_EMIT imageStored(QString::fromStdString(id));
          });
}

}  // namespace kw::app
