/*
 * Finds, fetches and keeps cover images, by app id or by title. Each load passes its lookup to
 * async with copies of what it needs, and the completion writes the maps and emits the signals. A
 * lookup tries sources in turn and takes the first non-null image; a null image means failure
 * throughout. By app id a failure is remembered with its bottle path, so the same request is not
 * repeated, while a failed title may be asked for again. Only the catalogue records are shared
 * between lookups, under a mutex.
 */
#include "GameLibraryGrid/GameArtworkStore.hpp"

#include "Concurrency/Async.hpp"
#include "Foundation/KWPaths.hpp"
#include "GameLibraryGrid/AppDetailsArtwork.hpp"
#include "Steam/GameArtworkIdentity.hpp"
#include "Steam/GameLibrarySnapshot.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>


namespace kw::app {

namespace CoverArtwork {

namespace {

// One folder's records as last read, with the first record of each title key.
struct KeptCatalogue {
    // Name, inode, size and modification time in nanoseconds for each entry, sorted so that two
    // listings compare equal whatever order the folder gives.
    std::vector<std::tuple<std::string, uintmax_t, uintmax_t, int64_t>> signature;
    // Shared and constant, so a lookup can go on reading its records while another call replaces
    // the kept entry.
    std::shared_ptr<const std::vector<LibraryGameMetadata>> records;
    std::shared_ptr<const std::map<std::string, size_t>> firstByKey;
};

KeptCatalogue keptCatalogue(const std::filesystem::path& folder) {
    // Every title lookup consults the catalogue; reading, decoding and folding hundreds of records
    // each time cost far more than the lookup itself. The records are kept per folder and read
    // again only when a *.json entry's name, identity, size or modification time differs.
    static std::mutex mutex;
    static std::map<std::filesystem::path, KeptCatalogue> kept;

    KeptCatalogue now;
    bool listed = true;
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    // The pointers are set even for a folder that cannot be opened, because callers dereference
    // them unchecked. This empty result is not kept, so a folder that appears later is read then.
    if (error) return KeptCatalogue{{}, std::make_shared<std::vector<LibraryGameMetadata>>(),
                                    std::make_shared<std::map<std::string, size_t>>()};
    for (const auto end = std::filesystem::directory_iterator(); listing != end; listing.increment(error)) {
        if (error) {
            listed = false;
            break;
        }
        const std::filesystem::path path = listing->path();
        if (path.extension() != ".json") continue;
        struct stat facts {};
        if (::lstat(path.c_str(), &facts) != 0) {
            // An entry can vanish between the listing and this call. The signature is then
            // incomplete, so the records are read afresh and returned without being kept.
            listed = false;
            break;
        }
        // The seconds are widened to 64 bits before multiplying: 5 seconds and 7 nanoseconds give
        // 5,000,000,007.
        now.signature.emplace_back(path.filename().string(), static_cast<uintmax_t>(facts.st_ino),
                                   static_cast<uintmax_t>(facts.st_size),
                                   static_cast<int64_t>(facts.st_mtim.tv_sec) * 1'000'000'000 + facts.st_mtim.tv_nsec);
    }
    std::sort(now.signature.begin(), now.signature.end());
    if (listed) {
        std::lock_guard lock(mutex);
        const auto found = kept.find(folder);
        if (found != kept.end() && found->second.signature == now.signature) {
            // The signature is left empty because callers use only the two pointers.
            return KeptCatalogue{{}, found->second.records, found->second.firstByKey};
        }
    }
    // Read without the lock, so a slow folder does not hold up other lookups; two calls may both
    // read it, and the later one is kept. The signature was taken beforehand, so a file changed in
    // between leaves an old signature and causes another read next time.
    auto records = std::make_shared<std::vector<LibraryGameMetadata>>(GameLibrarySnapshot::epicMetadata(folder));
    auto firstByKey = std::make_shared<std::map<std::string, size_t>>();
    for (size_t index = 0; index < records->size(); ++index) {
        // try_emplace leaves an existing key alone, so of two records at 2 and 5 with the same
        // title key, 2 stays.
        firstByKey->try_emplace(GameLibrarySnapshot::titleKey((*records)[index].title), index);
    }
    now.records = std::move(records);
    now.firstByKey = std::move(firstByKey);
    if (listed) {
        std::lock_guard lock(mutex);
        kept[folder] = now;
    }
    return now;
}

}  // namespace

std::vector<LibraryGameMetadata> epicCatalogue(const std::filesystem::path& folder) {
    return *keptCatalogue(folder).records;
}

std::optional<LibraryGameMetadata> epicCatalogueRecord(const std::filesystem::path& folder, const std::string& key) {
    // Holding the whole result keeps the map and the records from the same read, so the index fits
    // the vector. The record is copied out before they are released.
    const KeptCatalogue catalogue = keptCatalogue(folder);
    const auto found = catalogue.firstByKey->find(key);
    if (found == catalogue.firstByKey->end()) return std::nullopt;
    return (*catalogue.records)[found->second];
}

// No response, a status other than 200 and a body that does not decode all end as a null image, so
// callers simply move on to their next source.
QImage download(const std::string& url, long timeoutSeconds, const ArtworkFetch& fetch) {
    const auto response = fetch(url, timeoutSeconds);
    if (!response || response->status != 200) return {};
    return decodeArtwork(response->body);
}

QImage local(int64_t appID, const std::optional<std::string>& bottlePath) {
    // An empty path counts as no bottle, which leaves only the network sources to resolve.
    if (!bottlePath || bottlePath->empty()) return {};
    const std::filesystem::path cache = steamLibraryCache(*bottlePath);
    const std::string id = std::to_string(appID);
    // The names the client gives covers, newest layout first; no size test for these.
    for (const std::string& name : {id + "/library_600x900.jpg", id + "_library_600x900.jpg", id + "/header.jpg",
                                   id + "_header.jpg"}) {
        QImage image = loadArtworkFile(cache / name);
        if (!image.isNull()) return image;
    }
    // Otherwise the app folder's largest files, whatever their names.
    const auto entries = artworkEntriesBySize(cache / id);
    // Caps how many files are decoded, since the folder may hold many. The side test then passes
    // over images too small in either direction, which the named covers above are not put through.
    const size_t examined = std::min(entries.size(), GameArtworkStore::fallbackCandidates);
    for (size_t index = 0; index < examined; ++index) {
        QImage image = loadArtworkFile(entries[index]);
        if (!image.isNull() && image.width() >= GameArtworkStore::fallbackMinimumSide &&
            image.height() >= GameArtworkStore::fallbackMinimumSide) {
            return image;
        }
    }
    return {};
}

QImage fromStoreAPI(int64_t appID, const ArtworkFetch& fetch, const ArtworkAddresses& addresses) {
    const std::string id = std::to_string(appID);
    // The base is joined as it is, so it must end in its own slash. App 440 asks for
    // "api/appdetails?appids=440&filters=basic".
    const std::string url = addresses.storeAPI + "api/appdetails?appids=" + id + "&filters=basic";
    if (!artworkAddressIsValid(url)) return {};
    const auto response = fetch(url, GameArtworkStore::appTimeoutSeconds);
    if (!response || response->status != 200) return {};
    for (const std::string& address : AppDetailsArtwork::coverCandidates(appID, response->body)) {
        // These addresses come out of the response, so each is checked before it is fetched; a bad
        // one is skipped and the next is tried.
        if (!artworkAddressIsValid(address)) continue;
        QImage image = download(address, GameArtworkStore::appTimeoutSeconds, fetch);
        if (!image.isNull()) return image;
    }
    return {};
}

// Goes from cheapest to dearest: files on disk, then the image names at fixed addresses, then the
// store API, which needs one request just to learn the addresses. Each request has its own
// timeout, so a slow network can add them up.
QImage resolve(int64_t appID, const std::optional<std::string>& bottlePath, const ArtworkFetch& fetch,
               const ArtworkAddresses& addresses) {
    if (QImage image = local(appID, bottlePath); !image.isNull()) return image;
    for (const char* name : {"library_600x900_2x.jpg", "library_600x900.jpg", "header.jpg"}) {
        const std::string url = addresses.imageCDN + "steam/apps/" + std::to_string(appID) + "/" + name;
        if (!artworkAddressIsValid(url)) continue;
        QImage image = download(url, GameArtworkStore::appTimeoutSeconds, fetch);
        if (!image.isNull()) return image;
    }
    return fromStoreAPI(appID, fetch, addresses);
}

QImage lookUpTitle(const std::string& key, const std::string& title, const std::optional<std::string>& bottlePath,
                   const std::filesystem::path& epicMetadataFolder, const ArtworkFetch& fetch,
                   const ArtworkAddresses& addresses) {
    // The Epic catalogue first: the first record of the title decides.
    if (const auto record = epicCatalogueRecord(epicMetadataFolder, key)) {
        // A record without a usable address, or whose download fails, does not end the lookup: the
        // store search follows. Later records with the same title are not tried.
        if (record->artwork && artworkAddressIsHTTPS(*record->artwork)) {
            QImage image = download(*record->artwork, GameArtworkStore::titleTimeoutSeconds, fetch);
            if (!image.isNull()) return image;
        }
    }
    // Then the store search, with the title as typed.
    const std::string url = addresses.storeAPI + "api/storesearch/?term=" + artworkQueryValue(title) +
                            "&l=english&cc=US";
    const auto response = fetch(url, GameArtworkStore::titleTimeoutSeconds);
    if (!response || response->status != 200) return {};
    const auto appID = GameArtworkIdentity::steamAppID(title, response->body);
    if (!appID) return {};
    // The search yields only an app id, so the cover comes through the same steps as a load by id,
    // the bottle's files included.
    return resolve(*appID, bottlePath, fetch, addresses);
}

}  // namespace CoverArtwork

GameArtworkStore::GameArtworkStore(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      gui_(dependencies.gui),
      worker_(dependencies.worker),
      fetch_(std::move(dependencies.fetch)),
      addresses_(std::move(dependencies.addresses)),
      epicMetadataFolder_(std::move(dependencies.epicMetadataFolder)) {}

GameArtworkStore& GameArtworkStore::shared() {
    // Created on the first call and never deleted, so no destructor runs at exit. As a QObject it
    // belongs to the thread of that first call.
    static GameArtworkStore* store = [] {
        const ArtworkExecutors executors = ArtworkExecutors::shared();
        return new GameArtworkStore(Dependencies{executors.gui, executors.worker, standardArtworkFetch(),
                                                 ArtworkAddresses{},
                                                 [] { return KWPaths::appSupport() / "Epic" / "legendary" / "metadata"; }});
    }();
    return *store;
}

QImage GameArtworkStore::image(int64_t appID) const {
    const auto found = images_.find(appID);
    return found == images_.end() ? QImage() : found->second;
}

QImage GameArtworkStore::image(const std::string& title, const CompatProfileList& profiles) const {
    // A title that the profiles map to an app id looks among the id's covers first, and falls back
    // to one stored under its title key. Neither call starts a load.
    if (const auto appID = GameArtworkIdentity::steamAppID(title, profiles)) {
        if (const auto found = images_.find(*appID); found != images_.end()) return found->second;
    }
    const auto found = titleImages_.find(GameLibrarySnapshot::titleKey(title));
    return found == titleImages_.end() ? QImage() : found->second;
}

std::optional<std::string> GameArtworkStore::failedPath(int64_t appID) const {
    const auto found = failedWithPath_.find(appID);
    // An empty string means the lookup failed without a bottle; nullopt means no failure is
    // remembered.
    return found == failedWithPath_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

std::optional<std::string> GameArtworkStore::requestedPath(int64_t appID) const {
    const auto found = requestedPath_.find(appID);
    return found == requestedPath_.end() ? std::nullopt : std::optional<std::string>(found->second);
}

QMetaObject::Connection GameArtworkStore::onImageStored(int64_t appID, QObject* receiver, std::function<void()> run) {
    // The subscript inserts a null pointer for a new id, and the reference lets the next line fill
    // it in place. One notice per app means a stored cover wakes only the receivers waiting for
    // that app.
    CoverNotice*& notice = notices_[appID];
    if (notice == nullptr) notice = new CoverNotice(this);
    // Tells of later covers only, so a caller must also check image() for one already there. The
    // connection ends with the receiver.
    return connect(notice, &CoverNotice::stored, receiver, std::move(run));
}

void GameArtworkStore::load(int64_t appID, const std::optional<std::string>& bottlePath) {
    const std::string pathKey = bottlePath.value_or("");
    // Recorded before the early returns, because the completion of a running lookup reads it to
    // see whether another bottle was asked for meanwhile.
    requestedPath_[appID] = pathKey;
    if (images_.contains(appID) || inFlight_.contains(appID)) return;
    // Only the latest failed path is kept per app. After a failure with "A", a request with "A"
    // stops here, while one with "B" starts a lookup.
    if (const auto failed = failedWithPath_.find(appID); failed != failedWithPath_.end() && failed->second == pathKey) {
        return;
    }
    start(appID, pathKey);
}

void GameArtworkStore::start(int64_t appID, const std::string& pathKey) {
    inFlight_.insert(appID);
    // The work captures copies and not the store, so it never touches the maps; those are changed
    // in the completion.
    async({gui_, worker_}, this,
          [appID, pathKey, fetch = fetch_, addresses = addresses_] {
              return CoverArtwork::resolve(appID, pathKey.empty() ? std::nullopt : std::optional<std::string>(pathKey),
                                           fetch, addresses);
          },
          [this, appID, pathKey](Outcome<QImage> outcome) {
              // Erased first, since the restart below inserts the id again, and a slot that calls
              // load should not find it still in flight.
              inFlight_.erase(appID);
              if (outcome && !outcome.value().isNull()) {
                  // Stored before the signals, so a slot that calls image() gets the cover. Any
                  // bottle's cover serves the app, so a waiting request for another path needs no
                  // second run.
                  images_.emplace(appID, std::move(outcome.value()));
                  failedWithPath_.erase(appID);
                  Q_EMIT imageStored(appID);
                  if (const auto notice = notices_.find(appID); notice != notices_.end()) Q_EMIT notice->second->stored();
                  return;
              }
              failedWithPath_[appID] = pathKey;
              // A request for another bottle came in while this one ran: serve it now.
              const auto requested = requestedPath_.find(appID);
              // With "A" running and "B" requested, a failure of "A" starts "B". If "B" fails too
              // and is still the latest request, the paths match and the chain ends.
              if (requested != requestedPath_.end() && requested->second != pathKey) start(appID, requested->second);
          });
}

void GameArtworkStore::load(const std::string& title, const CompatProfileList& profiles,
                            const std::optional<std::string>& bottlePath) {
    if (const auto appID = GameArtworkIdentity::steamAppID(title, profiles)) return load(*appID, bottlePath);
    const std::string key = GameLibrarySnapshot::titleKey(title);
    // Titles that fold to an empty key would all share one entry, so they are not looked up.
    if (key.empty() || titleImages_.contains(key)) return;
    // insert reports false when this key is already being looked up; the running lookup then
    // answers both requests, with the first one's bottle path.
    if (!titleRequests_.insert(key).second) return;
    async({gui_, worker_}, this,
          [key, title, bottlePath, fetch = fetch_, addresses = addresses_, folder = epicMetadataFolder_] {
              // The folder is asked for at each lookup rather than once at construction. Without a
              // function the path is empty, which cannot be listed and so gives an empty
              // catalogue.
              return CoverArtwork::lookUpTitle(key, title, bottlePath, folder ? folder() : std::filesystem::path(),
                                               fetch, addresses);
          },
          [this, key](Outcome<QImage> outcome) {
              // A lookup that found nothing is not remembered: the next appearance asks again.
              titleRequests_.erase(key);
              if (outcome && !outcome.value().isNull()) {
                  titleImages_.emplace(key, std::move(outcome.value()));
                  // Sends the folded key, not the title as typed, so receivers have to compare it
                  // with titleKey of their own title.
                  Q_EMIT titleImageStored(QString::fromStdString(key));
              }
          });
}

}  // namespace kw::app
