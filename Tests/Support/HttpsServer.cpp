#include "Support/HttpsServer.hpp"

#include "Support/TempDir.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kw::test {

namespace {

// Lets a unique_ptr own the OpenSSL object, so that a require() throwing halfway through
// makeCertificate still releases it.
struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};

// Turns the status codes of OpenSSL and stdio into exceptions. Callers spell out the success test
// because it differs: 1 for most setters, non-null for allocations, a positive size for X509_sign.
void require(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The certificate stands in the context as both issuer and subject because it signs itself. The
// value "hash" is computed from the subject's public key, so the key must be set before this is
// called for it.
void addExtension(X509* cert, int nid, const char* value) {
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    require(extension != nullptr, "extension");
    // X509_add_ext stores a copy at the end of the list (-1), so the local extension is freed
    // whether or not the call worked, and the result is checked after that.
    const int added = X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
    require(added == 1, "add extension");
}

// A self-signed P-256 certificate for 127.0.0.1 and localhost, valid for a day.
std::pair<std::unique_ptr<X509, CertDeleter>, std::unique_ptr<EVP_PKEY, KeyDeleter>> makeCertificate() {
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    require(key != nullptr, "key generation");
    std::unique_ptr<X509, CertDeleter> cert(X509_new());
    require(cert != nullptr, "allocation");
    // The encoded version counts from zero: 2 means X.509 v3, the version that allows extensions.
    require(X509_set_version(cert.get(), 2) == 1, "version");
    // Certificates made here share one issuer name, and issuer plus serial is meant to identify a
    // certificate, so random bytes keep those of different servers apart.
    unsigned char serial[8];
    require(RAND_bytes(serial, sizeof serial) == 1, "serial");
    BIGNUM* serialNumber = BN_bin2bn(serial, sizeof serial, nullptr);
    require(serialNumber != nullptr, "serial");
    // Writes into the integer the certificate already owns, so only the BIGNUM is left to free.
    require(BN_to_ASN1_INTEGER(serialNumber, X509_get_serialNumber(cert.get())) != nullptr, "serial");
    BN_free(serialNumber);
    // Offsets are in seconds from now. Starting an hour back keeps the certificate from counting
    // as not yet valid when clocks differ slightly.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    require(X509_set_pubkey(cert.get(), key.get()) == 1, "public key");
    // This pointer belongs to the certificate, so adding the entry changes the subject in place.
    // The issuer is set afterwards because it is copied from the finished name.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    require(X509_set_issuer_name(cert.get(), name) == 1, "issuer");
    // As its own issuer the certificate needs the CA flag and the right to sign certificates;
    // digitalSignature is for the TLS handshake.
    addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(cert.get(), NID_key_usage, "critical,digitalSignature,keyCertSign");
    addExtension(cert.get(), NID_subject_key_identifier, "hash");
    // url() uses the numeric address, which clients match against an IP entry and not against a
    // DNS one.
    addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    // Has to come last: the signature covers every field and extension set above.
    require(X509_sign(cert.get(), key.get(), EVP_sha256()) > 0, "signature");
    return {std::move(cert), std::move(key)};
}

void writeCertificate(X509* cert, const std::filesystem::path& file) {
    FILE* out = std::fopen(file.c_str(), "w");
    require(out != nullptr, "certificate file");
    const int written = PEM_write_X509(out, cert);
    std::fclose(out);
    require(written == 1, "certificate file");
}

} // namespace

// Members are destroyed in reverse order, so the server goes before the key and certificate it was
// built from.
struct HttpsServer::Impl {
    TempDir folder{"https"};
    std::unique_ptr<X509, CertDeleter> cert;
    std::unique_ptr<EVP_PKEY, KeyDeleter> key;
    std::unique_ptr<httplib::SSLServer> server;
    std::thread thread;
    // Set by the server thread once its accept loop has returned; the destructor polls it.
    std::atomic<bool> finished{false};

    // Guards the stop flag, the routes and both request logs, which worker threads and the test
    // thread share.
    mutable std::mutex mutex;
    std::condition_variable stopped;
    bool stopping = false;
    std::map<std::string, Response> routes;
    std::map<std::string, int> hits;
    std::vector<HttpsServer::Received> received;

    // Waits for shutdown; false once the server is stopping.
    bool pause(std::chrono::milliseconds duration) {
        // The wait releases the mutex while it sleeps, so other handlers and the test thread are
        // not held up. With a duration of zero it just reports the flag.
        std::unique_lock lock(mutex);
        return !stopped.wait_for(lock, duration, [this] { return stopping; });
    }

    void serveEndlessly(const Response& route, httplib::Response& response) {
        // httplib calls the provider after handle() has returned, so the body lives in a
        // shared_ptr held by the callbacks. An empty body becomes one byte, since empty writes
        // would never advance the transfer.
        auto body = std::make_shared<std::string>(route.body.empty() ? std::string("x") : route.body);
        const auto pauseTime = std::chrono::milliseconds(route.pauseBetweenPiecesMs);
        // A worker writing to a client that never reads would wait for it; it gives up by itself.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Ignores the offset and sends the whole body on each call. Returning false makes httplib
        // abandon the transfer and close the connection.
        auto repeat = [this, body, pauseTime, deadline](httplib::DataSink& sink) {
            if (std::chrono::steady_clock::now() > deadline || !pause(pauseTime)) return false;
            return sink.write(body->data(), body->size());
        };
        if (route.announcedLength) {
            response.set_content_provider(*route.announcedLength, route.contentType,
                                          [repeat](size_t, size_t, httplib::DataSink& sink) { return repeat(sink); });
        } else {
            response.set_chunked_content_provider(route.contentType,
                                                  [repeat](size_t, httplib::DataSink& sink) { return repeat(sink); });
        }
    }

    // The order of the branches decides which route options win: endless first, then truncation
    // and stalling, which override withoutLength and the pause, and last the plain body.
    void handle(const httplib::Request& request, httplib::Response& response) {
        Response route;
        {
            std::lock_guard lock(mutex);
            // Counted and logged before the lookup, so requests answered with 404 show up in
            // hits() and received() too.
            ++hits[request.path];
            HttpsServer::Received entry{request.method, request.path, {}, request.body, {}};
            for (const auto& [name, value] : request.headers) entry.headers[name] = value;
            for (const auto& [name, value] : request.params) entry.query.emplace(name, value);
            received.push_back(std::move(entry));
            const auto found = routes.find(request.path);
            if (found == routes.end()) {
                response.status = 404;
                response.set_content("not found", "text/plain");
                return;
            }
            // A copy, so the test may replace the route while this answer is still being sent.
            route = found->second;
        }
        response.status = route.status;
        for (const auto& [name, value] : route.headers) response.set_header(name, value);

        if (route.endless) {
            serveEndlessly(route, response);
            return;
        }
        // With a body of 100 bytes, announcing 150 truncates, while announcing 100 or 80 does not.
        const bool truncate = route.announcedLength && *route.announcedLength > route.body.size();
        if (!truncate && !route.stallAfterBody && (route.withoutLength || route.pauseBetweenPiecesMs > 0)) {
            auto body = std::make_shared<std::string>(std::move(route.body));
            const auto pauseTime = std::chrono::milliseconds(route.pauseBetweenPiecesMs);
            // The offset is the number of bytes already sent. A body of 40000 bytes goes out as
            // 16384, 16384 and 7232, with the pause before the first piece as well.
            auto piece = [this, body, pauseTime](size_t offset, httplib::DataSink& sink) {
                if (offset >= body->size()) return false;
                if (pauseTime.count() > 0 && !pause(pauseTime)) return false;
                return sink.write(body->data() + offset, std::min<size_t>(16384, body->size() - offset));
            };
            if (route.withoutLength) {
                response.set_chunked_content_provider(route.contentType, [piece, body](size_t offset, httplib::DataSink& sink) {
                    if (offset >= body->size()) {
                        // Writes the closing chunk; without it the client would take the body for
                        // cut off. An empty body gets here on the first call.
                        sink.done();
                        return true;
                    }
                    return piece(offset, sink);
                });
            } else {
                response.set_content_provider(body->size(), route.contentType,
                                              [piece](size_t offset, size_t, httplib::DataSink& sink) {
                                                  return piece(offset, sink);
                                              });
            }
            return;
        }
        if (!truncate && !route.stallAfterBody) {
            response.set_content(route.body, route.contentType);
            return;
        }
        // Only truncated and stalled answers get this far. A stalled body of 5 bytes with no
        // announced length claims 6, so the client keeps waiting for one more.
        const size_t length = route.announcedLength.value_or(route.body.size() + 1);
        auto body = std::make_shared<std::string>(std::move(route.body));
        const bool stall = route.stallAfterBody;
        // A stalled worker never learns that the client has gone, so it gives up by itself.
        const auto stallDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // The first call sends the whole body and later ones find the offset at its end. Stalling
        // returns true without writing, so httplib calls again, and the 50 ms wait keeps that from
        // spinning.
        response.set_content_provider(
            length, route.contentType,
            [this, body, stall, stallDeadline](size_t offset, size_t, httplib::DataSink& sink) {
                if (offset < body->size()) return sink.write(body->data() + offset, body->size() - offset);
                // Truncated: closing the connection cuts the body short.
                if (!stall || std::chrono::steady_clock::now() > stallDeadline) return false;
                // Stalled: send nothing until shutdown or the deadline.
                return pause(std::chrono::milliseconds(50));
            });
    }
};

HttpsServer::HttpsServer() : impl_(std::make_unique<Impl>()) {
    auto [cert, key] = makeCertificate();
    impl_->cert = std::move(cert);
    impl_->key = std::move(key);
    caFile_ = impl_->folder / "server.pem";
    writeCertificate(impl_->cert.get(), caFile_);
    listen(0);
}

// No certificate is written here: the given file itself becomes caFile(). Each file is closed
// before its parse result is checked, so a failure leaves no open handle.
HttpsServer::HttpsServer(const std::filesystem::path& certificate, const std::filesystem::path& key, int port)
    : impl_(std::make_unique<Impl>()) {
    FILE* in = std::fopen(certificate.c_str(), "r");
    require(in != nullptr, "certificate file");
    impl_->cert.reset(PEM_read_X509(in, nullptr, nullptr, nullptr));
    std::fclose(in);
    require(impl_->cert != nullptr, "certificate");
    in = std::fopen(key.c_str(), "r");
    require(in != nullptr, "key file");
    impl_->key.reset(PEM_read_PrivateKey(in, nullptr, nullptr, nullptr));
    std::fclose(in);
    require(impl_->key != nullptr, "key");
    caFile_ = certificate;
    listen(port);
}

// Binds on the caller's thread, so port_ is known and clients can connect as soon as the
// constructor returns, even if the accept loop has not begun.
void HttpsServer::listen(int port) {
    impl_->server = std::make_unique<httplib::SSLServer>(impl_->cert.get(), impl_->key.get());
    if (!impl_->server->is_valid()) throw std::runtime_error("HttpsServer: TLS setup failed");
    // One request per connection: a finished client never keeps a worker waiting.
    impl_->server->set_keep_alive_max_count(1);
    impl_->server->set_read_timeout(5, 0);
    impl_->server->set_write_timeout(5, 0);
    // The pattern matches every path, which leaves unknown ones to the 404 in handle().
    impl_->server->Get(".*", [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
        impl->handle(request, response);
    });
    impl_->server->Post(".*", [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
        impl->handle(request, response);
    });
    if (port == 0) {
        port_ = impl_->server->bind_to_any_port("127.0.0.1");
    } else {
        // Maps failure to -1, as bind_to_any_port reports it, so one check covers both cases.
        port_ = impl_->server->bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (port_ <= 0) throw std::runtime_error("HttpsServer: cannot bind 127.0.0.1");
    // Started last, after everything that may throw: destroying a std::thread that is still
    // joinable would terminate the process.
    impl_->thread = std::thread([impl = impl_.get()] {
        impl->server->listen_after_bind();
        impl->finished = true;
    });
}

// The flag is set under the mutex so that no worker can test it and then miss the wake-up. Paused
// workers must be released first, because the accept loop ends only after its workers have
// finished.
HttpsServer::~HttpsServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopped.notify_all();
    // stop() does nothing before the listen loop runs, so repeat it until the loop has ended.
    while (!impl_->finished) {
        impl_->server->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    impl_->thread.join();
}

std::string HttpsServer::url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

DownloadTransport HttpsServer::transport() const {
    DownloadTransport transport;
    transport.caFile = caFile_;
    transport.connectTimeoutSeconds = 5;
    transport.lowSpeedTimeSeconds = 1;
    // The speed is averaged over a few seconds, so a low limit would notice a stall late.
    transport.lowSpeedLimitBytesPerSecond = 4096;
    return transport;
}

// Replaces an existing route for the path; a request already being answered keeps its copy of the
// old one.
void HttpsServer::route(const std::string& path, Response response) {
    std::lock_guard lock(impl_->mutex);
    impl_->routes[path] = std::move(response);
}

void HttpsServer::serve(const std::string& path, std::string body, int status) {
    Response response;
    response.status = status;
    response.body = std::move(body);
    route(path, std::move(response));
}

void HttpsServer::redirect(const std::string& path, const std::string& location, int status) {
    Response response;
    response.status = status;
    response.headers.emplace_back("Location", location);
    route(path, std::move(response));
}

// Uses find so that asking about a path never requested adds no entry.
int HttpsServer::hits(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->hits.find(path);
    return found == impl_->hits.end() ? 0 : found->second;
}

// Returns a copy, since workers may append to the log as soon as the lock is released.
std::vector<HttpsServer::Received> HttpsServer::received() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->received;
}

// The old transport is saved in the initializer, before the body replaces it. Nested guards must
// end in reverse order for the first one to be restored.
ScopedSharedTransport::ScopedSharedTransport(DownloadTransport transport) : previous_(DownloadTransport::shared()) {
    DownloadTransport::setShared(std::move(transport));
}

ScopedSharedTransport::~ScopedSharedTransport() { DownloadTransport::setShared(previous_); }

} // namespace kw::test
