#pragma once

#include "Concurrency/Executor.hpp"

#include <QImage>
#include <QSize>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw::app {

// One answer of an artwork request: its status and body.
struct ArtworkResponse {
    long status = 0;
    std::string body;
};

// One GET with a limit on the whole request; none when the transfer failed (no connection, a
// refused certificate, a redirect away from https, the time limit, a body past the size bound).
// Called on the artwork workers, several at once.
using ArtworkFetch = std::function<std::optional<ArtworkResponse>(const std::string& url, long timeoutSeconds)>;

// The largest body an artwork request takes in; an image larger than this is not cover art.
inline constexpr std::size_t artworkBodyLimit = 32u * 1024u * 1024u;

// Downloader's one transport (the process-wide one), https only.
ArtworkFetch standardArtworkFetch();

// The https bases of the Steam store's web API and of its image CDN, each ending in "/".
struct ArtworkAddresses {
    std::string storeAPI = "https://store.steampowered.com/";
    std::string imageCDN = "https://cdn.akamai.steamstatic.com/";
};

// The text as one query value: everything but letters, digits and "-._~" percent-encoded, so a
// title with "&", "#", "+" or "=" stays one value.
std::string artworkQueryValue(std::string_view text);
// The text is an absolute URL with a scheme and a host.
bool artworkAddressIsValid(const std::string& text);
bool artworkAddressIsHTTPS(const std::string& text);

// The Steam client's image cache inside a bottle.
std::filesystem::path steamLibraryCache(const std::filesystem::path& bottle);

// A file's bytes when it is a regular file (a link, FIFO or device is refused, never followed or
// waited on) of at most artworkBodyLimit bytes; none otherwise. Any thread.
std::optional<std::string> readArtworkFile(const std::filesystem::path& file);
// The folder's direct entries without hidden ones, largest first by their own size (a link's is
// its own, never its target's); equal sizes keep the listing order. Empty when it cannot be listed.
std::vector<std::filesystem::path> artworkEntriesBySize(const std::filesystem::path& folder);

// The bytes as an image, its format told by its content, within Qt's allocation limit; a null
// image when they are none. Any thread.
QImage decodeArtwork(std::string_view bytes);
QImage loadArtworkFile(const std::filesystem::path& file);

// The picture scaled to cover `pixels` (aspect fill) and cut about its centre to exactly that size,
// in premultiplied 32-bit ARGB. Every view that scales artwork goes through this: the image is
// brought to that format first, since smooth scaling of a palette or 1-bit image (a valid PNG a
// store may serve) draws a checker of black and white. A null image or size gives a null image.
// Any thread.
QImage filledArtwork(const QImage& image, QSize pixels);

// Where the artwork stores' shared instances run: the GUI thread and a small pool of their own,
// apart from the models' worker pool, so slow image servers never hold up a library scan.
// Made on first use on the GUI thread; lives for the process.
struct ArtworkExecutors {
    Executor& gui;
    Executor& worker;
    static ArtworkExecutors shared();
};

}  // namespace kw::app
