/*
 * Builds the errors of a failed download through one factory per kind, each composing its sentence
 * and filling only the fields that belong to that kind. Sentences about an address name the
 * download by lastPathComponent().
 */
#include "Foundation/DownloadError.hpp"

#include "Foundation/PercentEncoding.hpp"

#include <algorithm>

namespace kw {

DownloadError::DownloadError(Kind kind, const std::string& description) : Error(description), kind_(kind) {}

std::string DownloadError::lastPathComponent(const std::string& url) {
    std::string rest = url;
    // The query and fragment go first, because they may hold slashes or "://" of their own.
    // "/files/Set%20up.exe?from=a/b" becomes "/files/Set%20up.exe" and in the end "Set up.exe".
    if (const auto cut = rest.find_first_of("?#"); cut != std::string::npos) rest.erase(cut);
    if (const auto scheme = rest.find("://"); scheme != std::string::npos) {
        const auto pathStart = rest.find('/', scheme + 3);
        // An address with a host but no path has no last component and gives an empty name, not
        // the host.
        rest = pathStart == std::string::npos ? std::string() : rest.substr(pathStart);
    }
    while (rest.size() > 1 && rest.back() == '/') rest.pop_back();
    // The root path has nothing behind its slash; returning it here keeps the name from coming out
    // empty.
    if (rest == "/") return rest;
    const auto slash = rest.rfind('/');
    return percentDecoded(slash == std::string::npos ? rest : rest.substr(slash + 1));
}

// Works on a copy: the error it is called on keeps its own subject, and the kind, fields and
// sentence carry over.
DownloadError DownloadError::about(const std::string& subject) const {
    DownloadError error = *this;
    error.subject_ = subject;
    return error;
}

DownloadError DownloadError::badResponse(const std::string& url, int status) {
    DownloadError error(Kind::badResponse,
                        "Download of " + lastPathComponent(url) + " failed with HTTP " + std::to_string(status));
    error.url_ = url;
    error.status_ = status;
    return error;
}

DownloadError DownloadError::network(const std::string& url, const std::string& underlying) {
    DownloadError error(Kind::network, "Download of " + lastPathComponent(url) + " failed: " + underlying);
    error.url_ = url;
    // detail_ serves two kinds: underlying() reads it for network, detail() for invalidContent.
    error.detail_ = underlying;
    return error;
}

DownloadError DownloadError::noData(const std::string& url) {
    DownloadError error(Kind::noData, "Download of " + lastPathComponent(url) + " produced no file");
    error.url_ = url;
    return error;
}

DownloadError DownloadError::truncated(const std::string& url, int64_t expected, int64_t received) {
    DownloadError error(Kind::truncated, "Download of " + lastPathComponent(url) + " was incomplete (" +
                                             std::to_string(received) + " of " + std::to_string(expected) +
                                             " bytes) \u2014 check your connection and retry");
    error.url_ = url;
    error.expected_ = expected;
    error.received_ = received;
    return error;
}

DownloadError DownloadError::invalidContent(const std::string& file, const std::string& detail) {
    DownloadError error(Kind::invalidContent, file + " is not a valid Windows installer: " + detail);
    error.file_ = file;
    error.detail_ = detail;
    return error;
}

} // namespace kw
