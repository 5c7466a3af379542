#include "Foundation/Downloader.hpp"

#include "Foundation/FileDescriptor.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace kw {

namespace {

std::mutex& sharedTransportMutex() {
    static std::mutex mutex;
    return mutex;
}

DownloadTransport& sharedTransportStorage() {
    static DownloadTransport transport;
    return transport;
}

void ensureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Receives body bytes; returns false (and sets errno-style error) to abort the transfer.
using Sink = std::function<bool(const char* data, size_t size)>;

struct TransferResult {
    CURLcode code = CURLE_OK;
    bool cancelled = false;
    bool refusedRedirect = false;
    std::string errorText;
    long status = 0;
    curl_off_t contentLength = -1;
};

size_t writeToSink(char* data, size_t size, size_t count, void* context) {
    auto* sink = static_cast<Sink*>(context);
    const size_t total = size * count;
    return (*sink)(data, total) ? total : 0;
}

int onTransferInfo(void* context, curl_off_t expected, curl_off_t received, curl_off_t, curl_off_t) {
    const auto* control = static_cast<const DownloadControl*>(context);
    if (control->onBytes) control->onBytes(static_cast<int64_t>(received), expected > 0 ? static_cast<int64_t>(expected) : -1);
    return control->isCancelled && control->isCancelled() ? 1 : 0;
}

// Drives the transfer in 100 ms steps so that a cancellation is seen even while nothing moves;
// curl calls the transfer-info callback on every step.
CURLcode performPolled(CURL* handle, const DownloadControl& control, bool& cancelled) {
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
    curl_multi_add_handle(multi, handle);
    CURLcode outcome = CURLE_OK;
    for (bool done = false; !done;) {
        int running = 0;
        curl_multi_perform(multi, &running);
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                done = true;
                outcome = message->data.result;
            }
        }
        if (done || running == 0) break;
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);
        if (control.isCancelled && control.isCancelled()) {
            outcome = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    curl_multi_remove_handle(multi, handle);
    curl_multi_cleanup(multi);
    if (outcome == CURLE_ABORTED_BY_CALLBACK) cancelled = true;
    return outcome;
}

// One GET, blocking until the transfer has ended. https only, for redirects too; bounded by
// the transport's connect and low-speed time-outs.
TransferResult perform(const std::string& url, const DownloadTransport& transport, Sink sink,
                       const DownloadControl* control = nullptr) {
    ensureCurlInitialised();
    TransferResult result;
    CURL* handle = curl_easy_init();
    if (handle == nullptr) {
        result.code = CURLE_FAILED_INIT;
        result.errorText = curl_easy_strerror(result.code);
        return result;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, transport.maxRedirects);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, transport.connectTimeoutSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, transport.lowSpeedTimeSeconds);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, transport.lowSpeedLimitBytesPerSecond);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "HalvornDuro");
    const std::string caFile = transport.caFile ? transport.caFile->string() : std::string();
    if (transport.caFile) curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeToSink);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);

    if (control != nullptr) {
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, control);
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        result.code = performPolled(handle, *control, result.cancelled);
    } else {
        result.code = curl_easy_perform(handle);
    }
    long redirects = 0;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
    // The first address is https (any other is refused before a connection), so a refused
    // protocol after a redirect is the redirect's.
    result.refusedRedirect = result.code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0;
    result.errorText = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curl_easy_strerror(result.code));
    while (!result.errorText.empty() && result.errorText.back() == '\n') result.errorText.pop_back();
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &result.contentLength);
    curl_easy_cleanup(handle);
    return result;
}

void report(const Downloader::ProgressHandler& onProgress, const std::string& line) {
    if (onProgress) onProgress(line);
}

std::string randomSuffix() {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device device;
    std::string text;
    for (int i = 0; i < 16; ++i) text += digits[device() % 16];
    return text;
}

// The file being downloaded, beside its destination so that the final rename is atomic.
// Removed on every way out unless it was published.
class StagedFile {
public:
    explicit StagedFile(const fs::path& destination) {
        const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
        for (int attempt = 0; attempt < 8; ++attempt) {
            path_ = folder / ("." + destination.filename().string() + ".download-" + randomSuffix());
            file_ = FileDescriptor(
                retryingOnInterrupt([&] { return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }));
            if (file_ || errno != EEXIST) break;
        }
        if (!file_) throw FileError::fromErrno(path_, errno, "create");
    }
    ~StagedFile() {
        file_ = FileDescriptor();
        if (!published_) {
            std::error_code ignored;
            fs::remove(path_, ignored);
        }
    }
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    const fs::path& path() const { return path_; }

    bool write(const char* data, size_t size) {
        while (size > 0) {
            const ssize_t written = retryingOnInterrupt([&] { return ::write(file_.get(), data, size); });
            if (written < 0) {
                writeError_ = errno;
                return false;
            }
            data += written;
            size -= static_cast<size_t>(written);
        }
        return true;
    }
    // The errno of the failed write, 0 when every write succeeded.
    int writeError() const { return writeError_; }

    // Flushes the bytes to disk before anyone reads or publishes them.
    void finish() {
        if (::fsync(file_.get()) != 0) {
            const int error = errno;
            file_ = FileDescriptor();
            throw FileError::fromErrno(path_, error, "write");
        }
        file_.close(path_);
    }

    int64_t size() const {
        struct stat info {};
        if (::stat(path_.c_str(), &info) != 0) return -1;
        return static_cast<int64_t>(info.st_size);
    }

    // rename(2) replaces the destination in one step: readers see the old file or the new.
    void publish(const fs::path& destination) {
        if (::rename(path_.c_str(), destination.c_str()) != 0) throw FileError::fromErrno(destination, errno, "move a download to");
        published_ = true;
        syncFolder(destination.parent_path());
    }

private:
    fs::path path_;
    FileDescriptor file_;
    bool published_ = false;
    int writeError_ = 0;
};

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

} // namespace

DownloadTransport DownloadTransport::shared() {
    std::lock_guard lock(sharedTransportMutex());
    return sharedTransportStorage();
}

void DownloadTransport::setShared(DownloadTransport transport) {
    std::lock_guard lock(sharedTransportMutex());
    sharedTransportStorage() = std::move(transport);
}

namespace Downloader {

namespace {
void transferTo(const std::string& url, const fs::path& destination, const Validator& validator,
                const DownloadControl* control, const DownloadTransport& transport);
} // namespace

fs::path fetch(const std::string& url, const fs::path& destination, bool reuseExisting, const Validator& validator,
               const ProgressHandler& onProgress, const DownloadTransport& transport) {
    const std::string destinationName = destination.filename().string();
    std::error_code existsError;
    if (reuseExisting && fs::exists(destination, existsError)) {
        bool usable = true;
        if (validator) {
            try {
                validator(destination);
            } catch (...) {
                usable = false;
            }
        }
        if (usable) {
            report(onProgress, "Using cached " + destinationName);
            return destination;
        }
        std::error_code ignored;
        fs::remove(destination, ignored);
        report(onProgress, "Discarded invalid cached " + destinationName + "; downloading again");
    }

    report(onProgress, "Downloading " + url + " ...");
    transferTo(url, destination, validator, nullptr, transport);
    report(onProgress, "Saved " + destinationName);
    return destination;
}

fs::path fetch(const std::string& url, const fs::path& destination, const Validator& validator,
               const DownloadControl& control, const DownloadTransport& transport) {
    if (control.isCancelled && control.isCancelled()) throw CancellationError();
    transferTo(url, destination, validator, &control, transport);
    return destination;
}

namespace {

void transferTo(const std::string& url, const fs::path& destination, const Validator& validator,
                const DownloadControl* control, const DownloadTransport& transport) {
    if (destination.has_parent_path()) {
        std::error_code error;
        fs::create_directories(destination.parent_path(), error);
        if (error) throw FileError(destination.parent_path(), error.message(), "create");
    }

    StagedFile staged(destination);
    const TransferResult transfer = perform(
        url, transport, [&staged](const char* data, size_t size) { return staged.write(data, size); }, control);
    if (transfer.cancelled) throw CancellationError();
    if (staged.writeError()) throw FileError::fromErrno(staged.path(), staged.writeError(), "write");
    if (transfer.refusedRedirect && control != nullptr && !control->refusedRedirectText.empty()) {
        throw DownloadError::network(url, control->refusedRedirectText);
    }

    // A body cut short of its announced length is judged by the length check below, so it
    // reads as an incomplete download rather than a network failure.
    const bool shortBody = transfer.code == CURLE_PARTIAL_FILE && isSuccessStatus(transfer.status) &&
                           transfer.contentLength > 0;
    if (transfer.code != CURLE_OK && !shortBody) throw DownloadError::network(url, transfer.errorText);
    if (!isSuccessStatus(transfer.status)) throw DownloadError::badResponse(url, static_cast<int>(transfer.status));

    staged.finish();
    if (transfer.contentLength > 0) {
        const int64_t size = staged.size();
        if (size != static_cast<int64_t>(transfer.contentLength)) {
            throw DownloadError::truncated(url, static_cast<int64_t>(transfer.contentLength), std::max<int64_t>(size, 0));
        }
    }
    if (validator) validator(staged.path());
    // A stop that comes with the last bytes still wins: nothing is published after it.
    if (control != nullptr && control->isCancelled && control->isCancelled()) throw CancellationError();

    staged.publish(destination);
}

} // namespace

std::string fetchData(const std::string& url, const DownloadTransport& transport) {
    std::string body;
    const TransferResult transfer = perform(url, transport, [&body](const char* data, size_t size) {
        body.append(data, size);
        return true;
    });
    if (transfer.code != CURLE_OK) throw DownloadError::network(url, transfer.errorText);
    if (!isSuccessStatus(transfer.status)) throw DownloadError::badResponse(url, static_cast<int>(transfer.status));
    return body;
}

void discardCache(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

namespace {

class ReadHandle {
public:
    explicit ReadHandle(const fs::path& file)
        : path_(file), file_(retryingOnInterrupt([&] { return ::open(file.c_str(), O_RDONLY | O_CLOEXEC); })) {}
    ReadHandle(const ReadHandle&) = delete;
    ReadHandle& operator=(const ReadHandle&) = delete;
    bool isOpen() const { return static_cast<bool>(file_); }

    // Up to `count` bytes at `offset`; fewer only at the end of the file.
    std::string read(int64_t offset, size_t count) const {
        std::string bytes(count, '\0');
        size_t done = 0;
        while (done < count) {
            const ssize_t got = retryingOnInterrupt(
                [&] { return ::pread(file_.get(), bytes.data() + done, count - done, static_cast<off_t>(offset + done)); });
            if (got < 0) throw FileError::fromErrno(path_, errno, "read");
            if (got == 0) break;
            done += static_cast<size_t>(got);
        }
        bytes.resize(done);
        return bytes;
    }

private:
    fs::path path_;
    FileDescriptor file_;
};

template <typename Inspect>
void validateFile(const fs::path& file, int64_t minimumByteCount, Inspect inspect) {
    const std::string name = file.filename().string();
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) throw DownloadError::invalidContent(name, "file metadata is unavailable");
    const auto size = static_cast<int64_t>(info.st_size);
    if (size < minimumByteCount) {
        throw DownloadError::invalidContent(
            name, "file is unexpectedly small (" + std::to_string(std::max<int64_t>(size, 0)) + " bytes)");
    }
    const ReadHandle handle(file);
    if (!handle.isOpen()) throw DownloadError::invalidContent(name, "file cannot be read");
    try {
        inspect(handle, size, name);
    } catch (const DownloadError&) {
        throw;
    } catch (const std::exception&) {
        throw DownloadError::invalidContent(name, "file could not be inspected");
    }
}

uint32_t littleEndian32(const std::string& bytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
    return value;
}

} // namespace

void validatePortableExecutable(const fs::path& file, int64_t minimumByteCount) {
    validateFile(file, minimumByteCount, [](const ReadHandle& handle, int64_t size, const std::string& name) {
        if (handle.read(0, 2) != "MZ") throw DownloadError::invalidContent(name, "missing MZ header");
        const std::string offsetBytes = handle.read(60, 4);
        if (offsetBytes.size() < 4) throw DownloadError::invalidContent(name, "truncated DOS header");
        const int64_t headerOffset = littleEndian32(offsetBytes);
        if (headerOffset < 64 || headerOffset > size - 4) {
            throw DownloadError::invalidContent(name, "invalid PE header offset");
        }
        if (handle.read(headerOffset, 4) != std::string("PE\0\0", 4)) {
            throw DownloadError::invalidContent(name, "missing PE signature");
        }
    });
}

void validateWindowsInstaller(const fs::path& file, int64_t minimumByteCount) {
    validateFile(file, minimumByteCount, [](const ReadHandle& handle, int64_t, const std::string& name) {
        static const std::string signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
        if (handle.read(0, 8) != signature) {
            throw DownloadError::invalidContent(name, "missing MSI compound-file signature");
        }
    });
}

Validator portableExecutableValidator(int64_t minimumByteCount) {
    return [minimumByteCount](const fs::path& file) { validatePortableExecutable(file, minimumByteCount); };
}

Validator windowsInstallerValidator(int64_t minimumByteCount) {
    return [minimumByteCount](const fs::path& file) { validateWindowsInstaller(file, minimumByteCount); };
}

} // namespace Downloader

} // namespace kw
