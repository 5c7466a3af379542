#pragma once

#include "Foundation/Error.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace kw {

// Failures of Downloader. The `name` in every sentence is the last path component of
// the source address; `invalidContent` names the examined file instead.
class DownloadError : public Error {
public:
    enum class Kind { badResponse, network, noData, truncated, invalidContent };

    static DownloadError badResponse(const std::string& url, int status);
    // `underlying` is the transport's own description of what went wrong.
    static DownloadError network(const std::string& url, const std::string& underlying);
    static DownloadError noData(const std::string& url);
    static DownloadError truncated(const std::string& url, int64_t expected, int64_t received);
    static DownloadError invalidContent(const std::string& file, const std::string& detail);

    Kind kind() const { return kind_; }
    const std::string& url() const { return url_; }            // empty for invalidContent
    int status() const { return status_; }                     // badResponse
    const std::string& underlying() const { return detail_; }  // network
    int64_t expected() const { return expected_; }             // truncated
    int64_t received() const { return received_; }             // truncated
    const std::string& file() const { return file_; }          // invalidContent
    const std::string& detail() const { return detail_; }      // invalidContent

    // Last path component of an address, query and fragment left out, percent escapes decoded.
    static std::string lastPathComponent(const std::string& url);

    // What was downloaded, as the person knows it ("the Steam installer"), where the caller knows
    // better than the address or the file name does; the description is unchanged by it.
    const std::optional<std::string>& subject() const { return subject_; }
    DownloadError about(const std::string& subject) const;

private:
    DownloadError(Kind kind, const std::string& description);

    Kind kind_;
    std::string url_;
    int status_ = 0;
    int64_t expected_ = 0;
    int64_t received_ = 0;
    std::string file_;
    std::string detail_;
    std::optional<std::string> subject_;
};

} // namespace kw
