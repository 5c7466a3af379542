/*
 * Fetches https addresses through libcurl into files, strings or a caller's handlers. The fetches
 * and stream() all go through perform(), which blocks for one transfer and describes its end in a
 * TransferResult; curl's callbacks reach the caller's handlers through a shared TransferContext.
 * The file fetches write to a StagedFile beside the destination, and publishChecked() renames it
 * into place once its checks have passed. fetchData() gathers the body in memory, while stream()
 * returns an outcome where the others throw. The validators at the end judge a file by its size
 * and signature bytes.
 */
#include "Foundation/Downloader.hpp"

#include "Foundation/CurlLibrary.hpp"
#include "Foundation/FileDescriptor.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace kw {

namespace {

// Guards sharedTransportStorage(). As a function-local static it is created on first use, whatever
// the order in which statics of other files are initialised.
std::mutex& sharedTransportMutex() {
    static std::mutex mutex;
    return mutex;
}

DownloadTransport& sharedTransportStorage() {
    static DownloadTransport transport;
    return transport;
}

// call_once does not count a call that throws, so when libcurl could not be opened the next
// transfer tries again.
void ensureCurlInitialised() {
    static std::once_flag once;
    std::call_once(once, [] { curlLibrary().global_init(CURL_GLOBAL_DEFAULT); });
}

// How a transfer ended, copied out of the curl handle before that is cleaned up. contentLength is
// -1 when no length was announced, and status stays 0 when no response arrived.
struct TransferResult {
    CURLcode code = CURLE_OK;
    std::string errorText;
    long status = 0;
    curl_off_t contentLength = -1;
    std::string effectiveURL;
    bool cancelled = false;
    bool refusedRedirect = false;
};

// What the callbacks share; an exception of a handler is kept here and rethrown once curl has
// returned, never thrown through curl's C frames.
struct TransferContext {
    const Downloader::Request* request = nullptr;
    const Downloader::StreamHandlers* handlers = nullptr;
    CURL* handle = nullptr;
    std::exception_ptr failure;
    bool cancelled = false;
};

// curl owns the string it hands out here and frees it with the handle, so it is copied at once.
std::string effectiveURL(CURL* handle, const std::string& fallback) {
    char* effective = nullptr;
    curlLibrary().easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective);
    return effective != nullptr ? std::string(effective) : fallback;
}

// curl passes the header one line at a time. Only the blank line that closes a header block leads
// to onResponse, since the status and the announced length are known by then. Returning anything
// but the full line length makes curl abort the transfer.
size_t onHeaderLine(char* data, size_t size, size_t count, void* opaque) {
    auto* context = static_cast<TransferContext*>(opaque);
    const size_t total = size * count;
    if (!context->handlers->onResponse) return total;
    const std::string_view line(data, total);
    if (line != "\r\n" && line != "\n") return total;
    long status = 0;
    curlLibrary().easy_getinfo(context->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return total; // interim response; the real one follows
    // When redirects are followed, a 3xx block counts as a hop and the handler is not told of it.
    // When they are not, the 3xx is the final answer and is reported like any other.
    if (status >= 300 && status < 400 && context->request->followRedirects) return total;
    Downloader::Response response;
    response.status = status;
    curl_off_t length = -1;
    curlLibrary().easy_getinfo(context->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    response.contentLength = static_cast<int64_t>(length);
    response.url = effectiveURL(context->handle, context->request->url);
    try {
        // Returning 0 ends the transfer with CURLE_WRITE_ERROR, which outcomeOf() reads as
        // stopped.
        return context->handlers->onResponse(response) ? total : 0;
    } catch (...) {
        context->failure = std::current_exception();
        return 0;
    }
}

// Hands each piece of the body to onData; without that handler the body is read and dropped. As
// with the header lines, a return of 0 is how a handler's "no" or its exception stops curl.
size_t onBodyChunk(char* data, size_t size, size_t count, void* opaque) {
    auto* context = static_cast<TransferContext*>(opaque);
    const size_t total = size * count;
    if (!context->handlers->onData) return total;
    try {
        return context->handlers->onData(data, total) ? total : 0;
    } catch (...) {
        context->failure = std::current_exception();
        return 0;
    }
}

// Serves two callers: curl, as its transfer-info callback, and performPolled(), which calls it
// directly with zeros, as the byte counts are not used. A non-zero return means stop.
// request->isCancelled must be set, which holds because perform() takes both paths only when it
// is.
int onTransferInfo(void* opaque, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* context = static_cast<TransferContext*>(opaque);
    try {
        context->cancelled = context->request->isCancelled();
    } catch (...) {
        context->failure = std::current_exception();
        return 1;
    }
    return context->cancelled ? 1 : 0;
}

// Drives the transfer in 100 ms steps, so that a cancellation is seen within 100 ms even while
// nothing moves (curl alone asks about once a second then); curl calls the transfer-info
// callback on every step.
CURLcode performPolled(CURL* handle, TransferContext& context) {
    CURLM* multi = curlLibrary().multi_init();
    if (multi == nullptr) return CURLE_OUT_OF_MEMORY;
    curlLibrary().multi_add_handle(multi, handle);
    CURLcode outcome = CURLE_OK;
    for (bool done = false; !done;) {
        int running = 0;
        curlLibrary().multi_perform(multi, &running);
        int queued = 0;
        // The queue is emptied on each round. The result is copied out of the message immediately,
        // because the message does not survive the removal of the handle below.
        while (CURLMsg* message = curlLibrary().multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE) {
                done = true;
                outcome = message->data.result;
            }
        }
        if (done || running == 0 || context.failure) break;
        curlLibrary().multi_poll(multi, nullptr, 0, 100, nullptr);
        // An exception from the cancellation check arrives here as 1 too; perform() then rethrows
        // it and the outcome set here is not used.
        if (onTransferInfo(&context, 0, 0, 0, 0) != 0) {
            outcome = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
    }
    // The easy handle has to leave the multi handle before either is cleaned up. It stays usable
    // afterwards, and perform() still asks it for the status, length and address.
    curlLibrary().multi_remove_handle(multi, handle);
    curlLibrary().multi_cleanup(multi);
    return outcome;
}

// One GET (or POST), blocking until the transfer has ended. https only, for redirects too; bounded
// by the transport's connect and low-speed time-outs.
TransferResult perform(const Downloader::Request& request, const DownloadTransport& transport,
                       const Downloader::StreamHandlers& handlers) {
    TransferResult result;
    try {
        ensureCurlInitialised();
    } catch (const CurlLibraryError& error) {
        // Told as a transfer that could not start, with the reason.
        result.code = CURLE_FAILED_INIT;
        result.errorText = error.description();
        return result;
    }
    CURL* handle = curlLibrary().easy_init();
    if (handle == nullptr) {
        result.code = CURLE_FAILED_INIT;
        result.errorText = curlLibrary().easy_strerror(result.code);
        return result;
    }
    curl_slist* headers = nullptr;
    for (const std::string& header : request.headers) headers = curlLibrary().slist_append(headers, header.c_str());
    // Releases the handle and the header list on each way out from here, including a rethrown
    // handler exception. It is created only after the loop above because slist_append may return a
    // new head. The handle goes first, since curl uses the list without copying it.
    struct Cleanup {
        CURL* handle;
        curl_slist* headers;
        ~Cleanup() {
            curlLibrary().easy_cleanup(handle);
            curlLibrary().slist_free_all(headers);
        }
    } cleanup{handle, headers};

    TransferContext context{&request, &handlers, handle, nullptr, false};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curlLibrary().easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curlLibrary().easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curlLibrary().easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curlLibrary().easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curlLibrary().easy_setopt(handle, CURLOPT_FOLLOWLOCATION, request.followRedirects ? 1L : 0L);
    curlLibrary().easy_setopt(handle, CURLOPT_MAXREDIRS, transport.maxRedirects);
    curlLibrary().easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, transport.connectTimeoutSeconds);
    // These two work as a pair: a transfer that stays below the byte rate for this many seconds
    // ends as timed out.
    curlLibrary().easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, transport.lowSpeedTimeSeconds);
    curlLibrary().easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, transport.lowSpeedLimitBytesPerSecond);
    // Zero leaves the whole transfer without an overall limit; the connect and low-speed time-outs
    // still apply.
    if (request.totalTimeoutSeconds > 0) curlLibrary().easy_setopt(handle, CURLOPT_TIMEOUT, request.totalTimeoutSeconds);
    // Keeps curl from using signals for its time-outs, which would disturb a process with several
    // threads.
    curlLibrary().easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curlLibrary().easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate names the host being contacted; the option above
    // demands that it leads to a known authority.
    curlLibrary().easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curlLibrary().easy_setopt(handle, CURLOPT_USERAGENT, "HalvornDuro");
    if (headers != nullptr) curlLibrary().easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (request.postBody) {
        curlLibrary().easy_setopt(handle, CURLOPT_POST, 1L);
        // The size is given explicitly so that a body with null bytes is sent whole; curl would
        // otherwise measure it as a C string.
        curlLibrary().easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.postBody->size()));
        // curl does not copy this body, so the request's string has to stay unchanged until the
        // transfer is over. The blocking call sees to its lifetime.
        curlLibrary().easy_setopt(handle, CURLOPT_POSTFIELDS, request.postBody->data());
    }
    const std::string caFile = transport.caFile ? transport.caFile->string() : std::string();
    if (transport.caFile) curlLibrary().easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
    curlLibrary().easy_setopt(handle, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curlLibrary().easy_setopt(handle, CURLOPT_HEADERDATA, &context);
    curlLibrary().easy_setopt(handle, CURLOPT_WRITEFUNCTION, onBodyChunk);
    curlLibrary().easy_setopt(handle, CURLOPT_WRITEDATA, &context);
    // curl calls the transfer-info callback only with NOPROGRESS at 0, and its default is 1.
    if (request.isCancelled) {
        curlLibrary().easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onTransferInfo);
        curlLibrary().easy_setopt(handle, CURLOPT_XFERINFODATA, &context);
        curlLibrary().easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }

    // Without a cancellation check there is nothing to ask between steps, so curl's own blocking
    // loop does the work.
    result.code = request.isCancelled ? performPolled(handle, context) : curlLibrary().easy_perform(handle);
    // This comes before the result is read: after a handler's exception the code tells only of the
    // abort it caused. Unwinding runs the cleanup above.
    if (context.failure) std::rethrow_exception(context.failure);
    long redirects = 0;
    curlLibrary().easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &redirects);
    // The first address is https (any other is refused before a connection), so a refused
    // protocol after a redirect is the redirect's.
    result.refusedRedirect = result.code == CURLE_UNSUPPORTED_PROTOCOL && redirects > 0;
    result.cancelled = context.cancelled;
    // The buffer is filled only when curl has something specific to say; otherwise the general
    // text for the code is used. The text is thus set after a success as well, so callers have to
    // look at the code first.
    result.errorText = errorBuffer[0] != '\0' ? std::string(errorBuffer) : std::string(curlLibrary().easy_strerror(result.code));
    while (!result.errorText.empty() && result.errorText.back() == '\n') result.errorText.pop_back();
    curlLibrary().easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.status);
    curlLibrary().easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &result.contentLength);
    result.effectiveURL = effectiveURL(handle, request.url);
    return result;
}

// Cancellation is checked first, because such a transfer carries CURLE_ABORTED_BY_CALLBACK and
// would otherwise fall to failed. The HTTP status plays no part: a 404 whose body arrived is
// completed.
Downloader::StreamResult::Outcome outcomeOf(const TransferResult& transfer) {
    using Outcome = Downloader::StreamResult::Outcome;
    if (transfer.cancelled) return Outcome::cancelled;
    switch (transfer.code) {
    case CURLE_OK: return Outcome::completed;
    case CURLE_WRITE_ERROR: return Outcome::stopped; // a handler said stop
    case CURLE_OPERATION_TIMEDOUT: return Outcome::timedOut;
    case CURLE_COULDNT_RESOLVE_HOST: return Outcome::hostNotFound;
    case CURLE_COULDNT_RESOLVE_PROXY: return Outcome::proxyNotFound;
    case CURLE_COULDNT_CONNECT: return Outcome::cannotConnect;
    // These four mean that a connection existed and broke off, or ended with less than was
    // announced.
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING: return Outcome::connectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE: return Outcome::secureConnectionFailed;
    default: return Outcome::failed;
    }
}

void report(const Downloader::ProgressHandler& onProgress, const std::string& line) {
    if (onProgress) onProgress(line);
}

// Sixteen hexadecimal digits, 64 bits in all. The range of random_device is a multiple of 16, so
// the remainder favours no digit.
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
    // Creates the file under a hidden name: for "setup.exe" it is ".setup.exe.download-" and 16
    // random digits. A destination without a folder is staged in the current one.
    explicit StagedFile(const fs::path& destination) {
        const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
        // O_EXCL makes open fail on a name that is taken, and only that case earns another suffix,
        // for at most eight attempts. Any other error ends the loop at once and is thrown below.
        for (int attempt = 0; attempt < 8; ++attempt) {
            path_ = folder / ("." + destination.filename().string() + ".download-" + randomSuffix());
            file_ = FileDescriptor(
                retryingOnInterrupt([&] { return ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }));
            if (file_ || errno != EEXIST) break;
        }
        if (!file_) throw FileError::fromErrno(path_, errno, "create");
    }
    // The descriptor is closed before the file is removed. A failed removal is ignored, because
    // the destructor may be running while another error is on its way out.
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

    // write(2) may take fewer bytes than offered, so the loop moves on by what was taken until
    // nothing is left. On false the data handler stops curl; the errno is kept here because later
    // calls may overwrite it before publishChecked() reports it.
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
            // Saved first, since closing the descriptor on the next line may change errno.
            const int error = errno;
            file_ = FileDescriptor();
            throw FileError::fromErrno(path_, error, "write");
        }
        file_.close(path_);
    }

    // Gives -1 when the file cannot be examined. That never equals an announced length, so
    // publishChecked() treats it as a truncated download and reports 0 bytes received.
    int64_t size() const {
        struct stat info {};
        if (::stat(path_.c_str(), &info) != 0) return -1;
        return static_cast<int64_t>(info.st_size);
    }

    // rename(2) replaces the destination in one step: readers see the old file or the new.
    void publish(const fs::path& destination) {
        if (::rename(path_.c_str(), destination.c_str()) != 0) throw FileError::fromErrno(destination, errno, "move a download to");
        // Set directly after the rename, so that nothing later in this method can make the
        // destructor treat the file as unpublished.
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

// A refusal of the staged file speaks of the file the user knows, the destination: the staged
// name is ours alone and would mean nothing to them. Its path may also sit in the detail (a
// checking tool's command line), where it becomes the destination's path.
DownloadError namingDestination(const DownloadError& error, const fs::path& staged, const fs::path& destination) {
    // Errors of another kind, or about some other file, pass through unchanged.
    if (error.kind() != DownloadError::Kind::invalidContent || error.file() != staged.filename().string()) return error;
    std::string detail = error.detail();
    const std::string from = staged.string(), to = destination.string();
    // The search goes on behind the text just inserted, so a replacement is never searched again
    // and the loop ends even if the new path contained the old one.
    for (auto at = detail.find(from); at != std::string::npos; at = detail.find(from, at + to.size()))
        detail.replace(at, from.size(), to);
    return DownloadError::invalidContent(destination.filename().string(), detail);
}

// The underlying text of a body refused for its size.
std::string largerThanText(uint64_t maximumBytes) {
    return "the response is larger than " + std::to_string(maximumBytes) + " bytes";
}

// The checks every fetched file passes before one rename puts it in place: the transfer ended
// well with a 2xx status, the announced length, the validator, and (with a control) no stop.
void publishChecked(const std::string& url, const fs::path& destination, StagedFile& staged,
                    const TransferResult& transfer, const Downloader::Validator& validator,
                    const DownloadControl* control) {
    // This has to come first: a failed disk write also stops curl with CURLE_WRITE_ERROR, and the
    // check of the code below would report it as a network failure.
    if (staged.writeError()) throw FileError::fromErrno(staged.path(), staged.writeError(), "write");
    // Also ahead of the general check, which would give curl's wording about an unsupported
    // protocol instead of the caller's sentence.
    if (transfer.refusedRedirect && control != nullptr && !control->refusedRedirectText.empty())
        throw DownloadError::network(url, control->refusedRedirectText);

    // A body cut short of its announced length is judged by the length check below, so it
    // reads as an incomplete download rather than a network failure.
    const bool shortBody = transfer.code == CURLE_PARTIAL_FILE && isSuccessStatus(transfer.status) &&
                           transfer.contentLength > 0;
    if (transfer.code != CURLE_OK && !shortBody) throw DownloadError::network(url, transfer.errorText);
    if (!isSuccessStatus(transfer.status)) throw DownloadError::badResponse(url, static_cast<int>(transfer.status));

    staged.finish();
    // An absent length (-1) or one of 0 leaves nothing to compare. With 1000 bytes announced and
    // 400 on disk, the error says 400 of 1000.
    if (transfer.contentLength > 0) {
        const int64_t size = staged.size();
        if (size != static_cast<int64_t>(transfer.contentLength)) {
            throw DownloadError::truncated(url, static_cast<int64_t>(transfer.contentLength), std::max<int64_t>(size, 0));
        }
    }
    // The validator sees the staged file, so a refusal leaves whatever is at the destination
    // untouched. Only a DownloadError is reworded; other exceptions leave as they are.
    if (validator) {
        try {
            validator(staged.path());
        } catch (const DownloadError& error) {
            throw namingDestination(error, staged.path(), destination);
        }
    }
    // A stop that comes with the last bytes still wins: nothing is published after it.
    if (control != nullptr && control->isCancelled && control->isCancelled()) throw CancellationError();

    staged.publish(destination);
}

} // namespace

// Returns a copy made under the lock, so a transfer keeps the settings it started with even if
// setShared() replaces them meanwhile.
DownloadTransport DownloadTransport::shared() {
    std::lock_guard lock(sharedTransportMutex());
    return sharedTransportStorage();
}

void DownloadTransport::setShared(DownloadTransport transport) {
    std::lock_guard lock(sharedTransportMutex());
    sharedTransportStorage() = std::move(transport);
}

namespace Downloader {

// Returns the destination, either reused or newly downloaded. With reuseExisting a file already
// there is taken if the validator accepts it, or merely because it exists when there is no
// validator.
fs::path fetch(const std::string& url, const fs::path& destination, bool reuseExisting, const Validator& validator,
               const ProgressHandler& onProgress, const DownloadTransport& transport,
               const std::string& refusedRedirectText, const CancellationCheck& isCancelled) {
    // Asked before the cached file is looked at, so an operation already stopped neither reuses
    // nor deletes it.
    if (isCancelled && isCancelled()) throw CancellationError();
    const std::string destinationName = destination.filename().string();
    std::error_code existsError;
    if (reuseExisting && fs::exists(destination, existsError)) {
        bool usable = true;
        if (validator) {
            try {
                validator(destination);
            } catch (...) {
                // Whatever the validator throws, the cached file is replaced by a new download
                // instead of failing the call.
                usable = false;
            }
        }
        if (usable) {
            report(onProgress, "Using cached " + destinationName);
            return destination;
        }
        std::error_code ignored;
        // The old file goes before the transfer starts, so a download that then fails leaves
        // nothing at the destination. Should the removal fail, the final rename still replaces the
        // file.
        fs::remove(destination, ignored);
        report(onProgress, "Discarded invalid cached " + destinationName + "; downloading again");
    }

    if (destination.has_parent_path()) {
        std::error_code error;
        fs::create_directories(destination.parent_path(), error);
        if (error) throw FileError(destination.parent_path(), error.message(), "create");
    }
    report(onProgress, "Downloading " + url + " ...");

    StagedFile staged(destination);
    Request request;
    request.url = url;
    request.isCancelled = isCancelled;
    StreamHandlers handlers;
    // With no onResponse handler the body of an error answer is staged as well; publishChecked()
    // then refuses it by its status.
    handlers.onData = [&staged](const char* data, size_t size) { return staged.write(data, size); };
    const TransferResult transfer = perform(request, transport, handlers);
    // The staged part goes with `staged`: nothing half-fetched is ever found under the destination.
    if (transfer.cancelled) throw CancellationError();
    // publishChecked() takes its redirect sentence and its last cancellation check from a control,
    // so the two parameters are wrapped in one.
    DownloadControl sentences;
    sentences.refusedRedirectText = refusedRedirectText;
    sentences.isCancelled = isCancelled;
    publishChecked(url, destination, staged, transfer, validator, &sentences);
    report(onProgress, "Saved " + destinationName);
    return destination;
}

// This overload never reuses an existing file. It can report byte counts and cap the size, first
// by the announced length and then by the bytes that arrive, since a server may announce no
// length.
fs::path fetch(const std::string& url, const fs::path& destination, const Validator& validator,
               const DownloadControl& control, const DownloadTransport& transport) {
    if (control.isCancelled && control.isCancelled()) throw CancellationError();
    if (destination.has_parent_path()) {
        std::error_code error;
        fs::create_directories(destination.parent_path(), error);
        if (error) throw FileError(destination.parent_path(), error.message(), "create");
    }
    StagedFile staged(destination);
    Request request;
    request.url = url;
    // A check that always says no still sends perform() through the polled loop, so both cases run
    // the same way.
    request.isCancelled = control.isCancelled ? control.isCancelled : [] { return false; };
    int64_t received = 0;
    int64_t expected = -1;
    bool tooLarge = false;
    bool refusedStatus = false;
    StreamHandlers handlers;
    handlers.onResponse = [&](const Response& response) {
        // An answer that is not a success is told by its status, whatever length it announces;
        // its body is not wanted.
        if (!isSuccessStatus(response.status)) {
            refusedStatus = true;
            return false;
        }
        // onBytes receives -1 as the total when it is not known; an announced 0 is treated
        // likewise.
        expected = response.contentLength > 0 ? response.contentLength : -1;
        tooLarge = control.maximumBytes && expected > *control.maximumBytes;
        return !tooLarge;
    };
    handlers.onData = [&](const char* data, size_t size) {
        // Compares the chunk with the room that is left, before writing it: with a maximum of 1000
        // and 900 received, 100 bytes pass and 101 are refused, so nothing beyond the limit
        // reaches the file.
        if (control.maximumBytes && static_cast<int64_t>(size) > *control.maximumBytes - received) {
            tooLarge = true;
            return false;
        }
        if (!staged.write(data, size)) return false;
        received += static_cast<int64_t>(size);
        if (control.onBytes) control.onBytes(received, expected);
        return true;
    };
    const TransferResult transfer = perform(request, transport, handlers);
    if (transfer.cancelled) throw CancellationError();
    // Both refusals stop curl with CURLE_WRITE_ERROR. The flags hold the real reason and have to
    // be read before publishChecked() sees that code and calls it a network failure.
    if (refusedStatus) throw DownloadError::badResponse(url, static_cast<int>(transfer.status));
    if (tooLarge) throw DownloadError::network(url, largerThanText(static_cast<uint64_t>(*control.maximumBytes)));
    publishChecked(url, destination, staged, transfer, validator, &control);
    return destination;
}

std::string fetchData(const std::string& url, const DownloadTransport& transport) {
    return fetchData(url, FetchDataLimits{}, transport);
}

// Returns the body only after a transfer that ended well with a 2xx status; each other ending
// throws, and what had arrived is discarded.
std::string fetchData(const std::string& url, const FetchDataLimits& limits, const DownloadTransport& transport) {
    std::string body;
    bool tooLarge = false;
    bool refusedStatus = false;
    Request request;
    request.url = url;
    StreamHandlers handlers;
    // Without a size limit no answer is refused early: the body of an error answer is read to its
    // end and its status is judged after the transfer.
    if (limits.maximumBytes) {
        handlers.onResponse = [&](const Response& response) {
            // Told by its status, whatever length it announces.
            if (!isSuccessStatus(response.status)) {
                refusedStatus = true;
                return false;
            }
            tooLarge = response.contentLength > 0 && static_cast<uint64_t>(response.contentLength) > *limits.maximumBytes;
            return !tooLarge;
        };
    }
    handlers.onData = [&](const char* data, size_t size) {
        // Each chunk passes this test before it is appended, so body.size() never exceeds the
        // limit and the unsigned subtraction cannot wrap. With a limit of 10 and 8 bytes held, 2
        // more pass and 3 do not.
        if (limits.maximumBytes && size > *limits.maximumBytes - body.size()) {
            tooLarge = true;
            return false;
        }
        body.append(data, size);
        return true;
    };
    // The deadline is checked while the transfer runs (every 100 ms), so a body that keeps coming
    // slowly enough to pass the low-speed check still ends on time.
    bool expired = false;
    if (limits.timeoutSeconds > 0) {
        // A steady clock, so that setting the system time neither shortens nor stretches the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limits.timeoutSeconds);
        // The deadline is borrowed as a cancellation, which also selects the polled loop. expired
        // is captured by reference and records that time ran out; it outlives the lambda's use
        // because perform() blocks.
        request.isCancelled = [&expired, deadline] {
            expired = std::chrono::steady_clock::now() >= deadline;
            return expired;
        };
    }
    const TransferResult transfer = perform(request, transport, handlers);
    // The flags come before the code, which for these endings only says that a callback stopped
    // the transfer.
    if (refusedStatus) throw DownloadError::badResponse(url, static_cast<int>(transfer.status));
    if (tooLarge) throw DownloadError::network(url, largerThanText(*limits.maximumBytes));
    if (expired) {
        throw DownloadError::network(url, "it did not finish within " + std::to_string(limits.timeoutSeconds) +
                                              (limits.timeoutSeconds == 1 ? " second" : " seconds"));
    }
    if (transfer.code != CURLE_OK) throw DownloadError::network(url, transfer.errorText);
    if (!isSuccessStatus(transfer.status)) throw DownloadError::badResponse(url, static_cast<int>(transfer.status));
    return body;
}

// Reports instead of throwing: an HTTP error is a completed transfer whose status the caller has
// to read, and a transport failure becomes an outcome. Exceptions from the handlers or the
// cancellation check still reach the caller.
StreamResult stream(const Request& request, const StreamHandlers& handlers, const DownloadTransport& transport) {
    const TransferResult transfer = perform(request, transport, handlers);
    StreamResult result;
    result.outcome = outcomeOf(transfer);
    // perform() sets a text for successful transfers too, so it is passed on only with a failure.
    if (transfer.code != CURLE_OK) result.errorText = transfer.errorText;
    result.response.status = transfer.status;
    result.response.contentLength = static_cast<int64_t>(transfer.contentLength);
    result.response.url = transfer.effectiveURL;
    result.refusedRedirect = transfer.refusedRedirect;
    return result;
}

// A file that is not there counts as discarded, and a failed removal is not reported.
void discardCache(const fs::path& file) {
    std::error_code ignored;
    fs::remove(file, ignored);
}

namespace {

// A failed open does not throw; isOpen() tells of it and has to be asked before read(). Reads name
// their offset, so they do not depend on each other's order.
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
        // Cut back to what was read, so a caller sees the end of the file as a shorter string and
        // not as zero bytes.
        bytes.resize(done);
        return bytes;
    }

private:
    fs::path path_;
    FileDescriptor file_;
};

// The frame both validators share: it checks the size, opens the file and leaves the format to
// inspect. A file of exactly minimumByteCount bytes passes the size check. Errors carry the bare
// file name, which is what namingDestination() compares with the staged name.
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
        // A verdict of inspect keeps its own wording; other standard exceptions are turned into a
        // general refusal of the file below.
        throw;
    } catch (const std::exception&) {
        throw DownloadError::invalidContent(name, "file could not be inspected");
    }
}

// Starts from the last byte, the most significant: 00 01 00 00 gives 256. The cast keeps bytes
// from 0x80 up from being extended as negative numbers. The string must hold at least four bytes,
// which the caller checks.
uint32_t littleEndian32(const std::string& bytes) {
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<size_t>(i)]);
    return value;
}

} // namespace

// Follows the format's own chain: "MZ" at the start, then the four bytes at offset 60, the end of
// the 64-byte DOS header, which say where the PE header begins, then the signature found there.
void validatePortableExecutable(const fs::path& file, int64_t minimumByteCount) {
    validateFile(file, minimumByteCount, [](const ReadHandle& handle, int64_t size, const std::string& name) {
        if (handle.read(0, 2) != "MZ") throw DownloadError::invalidContent(name, "missing MZ header");
        const std::string offsetBytes = handle.read(60, 4);
        if (offsetBytes.size() < 4) throw DownloadError::invalidContent(name, "truncated DOS header");
        const int64_t headerOffset = littleEndian32(offsetBytes);
        // An offset below 64 would point into the DOS header itself, and one above size - 4 leaves
        // no room for the signature: in a file of 1000 bytes, 996 is the last one accepted.
        if (headerOffset < 64 || headerOffset > size - 4) {
            throw DownloadError::invalidContent(name, "invalid PE header offset");
        }
        // The length is given because the literal contains null bytes; without it the string would
        // end after "PE" and never equal the four bytes read.
        if (handle.read(headerOffset, 4) != std::string("PE\0\0", 4)) {
            throw DownloadError::invalidContent(name, "missing PE signature");
        }
    });
}

void validateWindowsInstaller(const fs::path& file, int64_t minimumByteCount) {
    validateFile(file, minimumByteCount, [](const ReadHandle& handle, int64_t, const std::string& name) {
        static const std::string signature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
        // A file shorter than eight bytes yields a shorter string and fails the same comparison,
        // so it needs no check of its own.
        if (handle.read(0, 8) != signature) {
            throw DownloadError::invalidContent(name, "missing MSI compound-file signature");
        }
    });
}

// The minimum is captured by value, so the validator can be kept and called after this function
// has returned.
Validator portableExecutableValidator(int64_t minimumByteCount) {
    return [minimumByteCount](const fs::path& file) { validatePortableExecutable(file, minimumByteCount); };
}

Validator windowsInstallerValidator(int64_t minimumByteCount) {
    return [minimumByteCount](const fs::path& file) { validateWindowsInstaller(file, minimumByteCount); };
}

} // namespace Downloader

} // namespace kw
