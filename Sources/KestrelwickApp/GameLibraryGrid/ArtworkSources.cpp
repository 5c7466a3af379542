/*
 * Gets artwork bytes from the network or from a local file, both bounded by artworkBodyLimit, and
 * turns bytes into images. File bytes pass from readArtworkFile to decodeArtwork, and
 * filledArtwork fits a decoded picture to a wanted size. Failed fetches, reads and decodes come
 * back as an empty optional or a null image. One atomic flag ties the shared pool to the
 * transfers: quitting sets it, and each request's cancel check reads it.
 */
#include "GameLibraryGrid/ArtworkSources.hpp"

#include "Foundation/Downloader.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QCoreApplication>
#include <QImageReader>
#include <QThreadPool>
#include <QUrl>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

namespace kw::app {
namespace {

// Set when the application quits: transfers under way end within a second, so the pool's threads
// are done before what they use goes away.
std::atomic<bool>& artworkQuitting() {
    // Set once and not reset, so a fetch that starts after quitting began is cancelled too.
    static std::atomic<bool> quitting{false};
    return quitting;
}

}  // namespace

ArtworkFetch standardArtworkFetch() {
    return [](const std::string& url, long timeoutSeconds) -> std::optional<ArtworkResponse> {
        ArtworkResponse response;
        bool tooLarge = false;
        Downloader::Request request;
        request.url = url;
        request.totalTimeoutSeconds = timeoutSeconds;
        request.isCancelled = [] { return artworkQuitting().load(); };
        Downloader::StreamHandlers handlers;
        handlers.onResponse = [&](const Downloader::Response& head) {
            // A declared length over the limit is refused before a body byte is taken. A length of
            // zero or less says nothing useful, so such an answer goes on and is bounded by
            // onData.
            tooLarge = head.contentLength > 0 && static_cast<uint64_t>(head.contentLength) > artworkBodyLimit;
            return !tooLarge;
        };
        handlers.onData = [&](const char* data, size_t size) {
            // Compares with the room left instead of adding, so a huge `size` cannot overflow the
            // sum. The body never exceeds the limit, so the subtraction cannot wrap. With 10 bytes
            // of room, a chunk of 10 is taken and one of 11 ends the transfer.
            if (size > artworkBodyLimit - response.body.size()) {
                tooLarge = true;
                return false;
            }
            response.body.append(data, size);
            return true;
        };
        try {
            const auto result = Downloader::stream(request, handlers);
            // Only the transfer itself is judged here. The HTTP status is passed on unchecked, so
            // callers have to look at it before they use the body.
            if (tooLarge || result.outcome != Downloader::StreamResult::Outcome::completed) return std::nullopt;
            response.status = result.response.status;
            return response;
        } catch (...) {
            // Callers run on pool threads and expect an empty result for a failure, so no
            // exception leaves the fetch.
            return std::nullopt;
        }
    };
}

std::string artworkQueryValue(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string encoded;
    // Room for the worst case, where every byte becomes three characters.
    encoded.reserve(text.size() * 3);
    for (const char c : text) {
        // As unsigned, bytes from 0x80 up give table indexes 0 to 15 below; a negative char would
        // not. Encoding goes byte by byte: "&" (0x26) becomes "%26", and a UTF-8 "é" becomes
        // "%C3%A9".
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(hex[byte >> 4]);
            encoded.push_back(hex[byte & 0x0F]);
        }
    }
    return encoded;
}

bool artworkAddressIsValid(const std::string& text) {
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

bool artworkAddressIsHTTPS(const std::string& text) {
    return artworkAddressIsValid(text) && QUrl(QString::fromStdString(text)).scheme() == QLatin1String("https");
}

std::filesystem::path steamLibraryCache(const std::filesystem::path& bottle) {
    return bottle / "drive_c" / "Program Files (x86)" / "Steam" / "appcache" / "librarycache";
}

std::optional<std::string> readArtworkFile(const std::filesystem::path& file) {
    // O_NOFOLLOW makes the open fail when the last path component is a link, and O_NONBLOCK keeps
    // a FIFO without a writer from blocking it before the type check below.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{descriptor};
    struct stat facts {};
    // Asked of the open descriptor, not the path, so the file checked is the file read even if the
    // path is replaced meanwhile.
    if (::fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode)) return std::nullopt;
    if (facts.st_size < 0 || static_cast<uint64_t>(facts.st_size) > artworkBodyLimit) return std::nullopt;
    std::string bytes;
    bytes.resize(static_cast<size_t>(facts.st_size));
    size_t done = 0;
    // One read may return fewer bytes than asked for, so this goes on from `done` until the size
    // seen by fstat is reached. Bytes appended later are left out.
    while (done < bytes.size()) {
        const ssize_t got = ::read(descriptor, bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    // Drops the zero-filled tail when the file turned out shorter than fstat said.
    bytes.resize(done);
    return bytes;
}

std::vector<std::filesystem::path> artworkEntriesBySize(const std::filesystem::path& folder) {
    std::vector<std::pair<std::filesystem::path, uintmax_t>> entries;
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error);
    if (error) return {};
    for (const auto end = std::filesystem::directory_iterator(); listing != end; listing.increment(error)) {
        if (error) return {};
        const std::filesystem::path path = listing->path();
        if (path.filename().string().rfind('.', 0) == 0) continue;
        struct stat facts {};
        // An unreadable size counts as none.
        const uintmax_t size = ::lstat(path.c_str(), &facts) == 0 ? static_cast<uintmax_t>(facts.st_size) : 0;
        entries.emplace_back(path, size);
    }
    // Stable, so entries of 10, 30 and 10 bytes come out as the 30, then the two tens in listing
    // order.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::filesystem::path> paths;
    paths.reserve(entries.size());
    for (auto& entry : entries) paths.push_back(std::move(entry.first));
    return paths;
}

QImage decodeArtwork(std::string_view bytes) {
    if (bytes.empty()) return {};
    QByteArray data(bytes.data(), static_cast<qsizetype>(bytes.size()));
    // The buffer reads from `data` in place, so `data` is declared first and outlives both it and
    // the reader.
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    QImage image = reader.read();
    return image;
}

QImage loadArtworkFile(const std::filesystem::path& file) {
    const auto bytes = readArtworkFile(file);
    // An unreadable file and undecodable bytes both end as a null image; callers cannot tell them
    // apart.
    return bytes ? decodeArtwork(*bytes) : QImage();
}

QImage filledArtwork(const QImage& image, QSize pixels) {
    if (image.isNull() || pixels.isEmpty()) return {};
    const QImage source = image.format() == QImage::Format_ARGB32_Premultiplied
                              ? image
                              : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Expanding makes the scaled picture at least as large as `pixels` on both sides. A 600x900
    // image for 300x300 becomes 300x450, and the copy then starts at (0, 75), cutting 75 rows from
    // the top and 75 from the bottom.
    const QImage scaled = source.scaled(pixels, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    QImage filled = scaled.copy((scaled.width() - pixels.width()) / 2, (scaled.height() - pixels.height()) / 2,
                                pixels.width(), pixels.height());
    // The copy keeps the format, unless scaling gave another one back.
    if (filled.format() != QImage::Format_ARGB32_Premultiplied) {
        filled = filled.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return filled;
}

// Needs the application object to exist at the first call, since the quit connection and both
// executors are made with it.
ArtworkExecutors ArtworkExecutors::shared() {
    // Never released: the stores that use them live for the process too.
    static QThreadPool* pool = [] {
        auto* made = new QThreadPool();
        made->setMaxThreadCount(4);
        // At quit, work not begun is dropped and transfers under way end (see artworkQuitting);
        // the wait is bounded, as a decode or a cancelled transfer ends within about a second.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, made, [made] {
            // The flag goes up before the wait, otherwise running transfers could go on to their
            // own time limits and use up the three seconds.
            artworkQuitting() = true;
            made->clear();
            made->waitForDone(3000);
        });
        return made;
    }();
    static GuiExecutor* gui = new GuiExecutor(QCoreApplication::instance());
    static PoolExecutor* worker = new PoolExecutor(QCoreApplication::instance(), *pool);
    // Hands out references to the same two executors on each call; callers do not own them.
    return ArtworkExecutors{*gui, *worker};
}

}  // namespace kw::app
