#pragma once

#include "Foundation/Downloader.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace kw::test {

// A local HTTPS server for download tests: 127.0.0.1 on an ephemeral port, with a
// throw-away self-signed certificate (valid for 127.0.0.1 and localhost) made when the
// server starts. Tests register routes (GET and POST answer alike) before or while it runs;
// unknown paths give 404. The server listens from construction until destruction; handlers run on its own
// threads, so routes may be changed from the test thread at any time.
class HttpsServer {
public:
    struct Response {
        int status = 200;
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string contentType = "application/octet-stream";

        // Announce this many bytes in Content-Length but send only `body` and then close
        // the connection (a truncated transfer). Ignored when not larger than the body.
        std::optional<std::size_t> announcedLength;

        // Send `body`, then stop sending without closing, until the server shuts down or
        // 30 seconds pass (a stalled transfer). Content-Length announces `announcedLength`
        // or body + 1.
        bool stallAfterBody = false;

        // Send the body without a Content-Length (chunked transfer coding).
        bool withoutLength = false;
        // Send the body in pieces of 16 KiB with this pause before each (a slow body).
        int pauseBetweenPiecesMs = 0;

        // Send `body` (one byte when empty) again and again, with the pause above before each
        // repetition, until the client goes, the server shuts down or 60 seconds pass (a body
        // without end; with a pause, a dripping one). Without a length (chunked) unless
        // `announcedLength` gives one.
        bool endless = false;
    };

    HttpsServer();
    // On a fixed port with a given certificate and key (PEM): for a program compiled to trust
    // that certificate at that address.
    HttpsServer(const std::filesystem::path& certificate, const std::filesystem::path& key, int port);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    int port() const { return port_; }

    // "https://127.0.0.1:<port>" + path (path begins with "/").
    std::string url(const std::string& path) const;

    // PEM file of the self-signed certificate: the only trust anchor a client needs.
    const std::filesystem::path& caFile() const { return caFile_; }

    // A transport that trusts this server's certificate, with short time-outs so a
    // stalled-transfer test ends in about a second.
    DownloadTransport transport() const;

    void route(const std::string& path, Response response);
    void serve(const std::string& path, std::string body, int status = 200);
    void redirect(const std::string& path, const std::string& location, int status = 302);

    // Number of requests received for a path so far.
    int hits(const std::string& path) const;

    // Every request received so far, in order of arrival.
    struct Received {
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers; // names as sent; the last of repeated ones
        std::string body;
        std::multimap<std::string, std::string> query; // the query's values, decoded, in order
    };
    std::vector<Received> received() const;

private:
    void listen(int port);

    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
    std::filesystem::path caFile_;
};

// Makes the process-wide download transport trust a server for the guard's lifetime, for
// tests of code that downloads through the shared transport. Restores the previous one.
class ScopedSharedTransport {
public:
    explicit ScopedSharedTransport(DownloadTransport transport);
    ~ScopedSharedTransport();
    ScopedSharedTransport(const ScopedSharedTransport&) = delete;
    ScopedSharedTransport& operator=(const ScopedSharedTransport&) = delete;

private:
    DownloadTransport previous_;
};

} // namespace kw::test
