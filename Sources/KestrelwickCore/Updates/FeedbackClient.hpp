#pragma once

#include "Foundation/Downloader.hpp"
#include "Foundation/Error.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw {

// One feedback report as the user wrote it.
struct FeedbackSubmission {
    enum class Category { bug, gameCompatibility, idea, other };

    Category category = Category::bug;
    std::string message;
    std::optional<std::string> email; // required in practice
    std::optional<std::string> game;
    std::string appVersion;
    std::string appBuild;
    std::optional<std::string> diagnostics;

    // "bug", "game-compatibility", "idea", "other": what is sent.
    static std::string rawValue(Category category);
    // None for any other text.
    static std::optional<Category> categoryFromRawValue(std::string_view rawValue);
    // "Bug", "Game compatibility", "Idea", "Other": what is shown.
    static std::string label(Category category);

    bool operator==(const FeedbackSubmission&) const = default;
};

// A report refused before sending, or an answer support did not accept. description() is shown
// to the user unchanged.
class FeedbackClientError : public Error {
public:
    enum class Kind {
        fieldTooLong,
        serverRejected,
        insecureEndpoint,
        messageTooShort,
        messageTooLong,
        invalidEmail,
        invalidResponse,
    };

    static FeedbackClientError fieldTooLong(const std::string& field);
    static FeedbackClientError serverRejected(int status);
    static FeedbackClientError insecureEndpoint();
    static FeedbackClientError messageTooShort();
    static FeedbackClientError messageTooLong();
    static FeedbackClientError invalidEmail();
    static FeedbackClientError invalidResponse();

    Kind kind() const { return kind_; }
    const std::string& field() const { return field_; } // fieldTooLong
    int status() const { return status_; }              // serverRejected (not shown)

    bool operator==(const FeedbackClientError& other) const {
        return kind_ == other.kind_ && field_ == other.field_ && status_ == other.status_;
    }

private:
    FeedbackClientError(Kind kind, const std::string& description, std::string field, int status);
    Kind kind_;
    std::string field_;
    int status_ = 0;
};

// Sends feedback reports to the product's support form as an HTML-form POST over HTTPS. Holds no
// mutable state; any thread. Nothing is retried or stored.
struct FeedbackClient {
    std::string endpoint;
    DownloadTransport transport = DownloadTransport::shared();

    static const std::string& productionEndpoint();

    // The request as it goes over the wire.
    struct Request {
        std::string url;
        std::vector<std::string> headers; // "Name: value"
        std::string body;
        long timeoutSeconds = 0;
    };

    // Checks every field (first failure thrown) and builds the request. Pure.
    static Request makeRequest(const std::string& endpoint, const FeedbackSubmission& submission);

    // Blocks until support has answered (at most 20 seconds). Throws FeedbackClientError (a refused
    // report is refused before anything is sent; a redirect away from HTTPS is insecureEndpoint and
    // sends nothing there) or DownloadError for a transfer that failed. A final status from 200 to
    // 399 is success; the transfer ends at that status, and the body is not read.
    void submit(const FeedbackSubmission& submission) const;

    // name=value pairs in ascending name order, joined by "&", each side percent-encoded (%20 for a
    // blank, upper-case hex).
    static std::string formEncode(const std::map<std::string, std::string>& fields);
    // The text trimmed of white space and line breaks; none when nothing is left.
    static std::optional<std::string> normalized(const std::optional<std::string>& text);
};

} // namespace kw
