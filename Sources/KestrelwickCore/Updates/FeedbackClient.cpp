/*
 * Checks a feedback report, turns it into a form body and posts it, judging the outcome by the
 * HTTP status alone. submit() first calls makeRequest(), which throws on the first rule broken, so
 * a bad report never reaches the network. makeRequest() trims the user's texts, gathers them in a
 * sorted map and has formEncode() write the body. What submit() then throws depends on how the
 * transfer ended and, if an answer came, on its status.
 */
#include "Updates/FeedbackClient.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/DownloadError.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Updates/UpdateAddress.hpp"

namespace kw {

namespace {

// The limits count characters, not bytes, and are inclusive: a message of 10 or of 5000 characters
// passes, one of 9 or 5001 does not.
constexpr size_t shortestMessage = 10;
constexpr size_t longestMessage = 5000;
constexpr size_t longestEmail = 320;
constexpr size_t longestGame = 200;
constexpr size_t longestDiagnostics = 8000;
constexpr size_t longestVersion = 100;
// Covers the whole transfer, redirects included, since submit() passes it on as the total
// time-out.
constexpr long requestTimeoutSeconds = 20;

// Callers compare the result with the same limit using >, so a text that is too long must come
// back as more than the limit.
size_t characters(std::string_view text, size_t limit) { return unicode::characterCount(text, limit); }

// The characters that separate or escape form data (& = + %) are left out on purpose: one kept
// inside a value would split the pair or be decoded as something else.
bool keptAsIs(unsigned char c) {
    if (isAsciiAlphanumeric(static_cast<char>(c))) return true;
    switch (c) {
    case '-': case '.': case '_': case '~': case '!': case '$': case '\'': case '(': case ')':
    case '*': case ',': case ';': case ':': case '@': case '/': return true;
    default: return false;
    }
}

std::string percentEncoded(std::string_view text) {
    // Text that is not UTF-8 cannot be encoded as characters.
    if (!unicode::isValidUTF8(text)) return {};
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // The bytes are read as unsigned because a negative char would index outside the hex table.
    // The byte 0xC3 gives 12 and 3, so "%C3"; a character of several UTF-8 bytes becomes several
    // such groups.
    for (unsigned char c : text) {
        if (keptAsIs(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

} // namespace

std::string FeedbackSubmission::rawValue(Category category) {
    switch (category) {
    case Category::bug: return "bug";
    case Category::gameCompatibility: return "game-compatibility";
    case Category::idea: return "idea";
    case Category::other: return "other";
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

// Searches by comparing with rawValue(), so the spellings live in one place. The match is exact:
// "Bug" gives none. A new category must be added to this list as well, or its text will not be
// recognised.
std::optional<FeedbackSubmission::Category> FeedbackSubmission::categoryFromRawValue(std::string_view rawValue) {
    for (Category candidate : {Category::bug, Category::gameCompatibility, Category::idea, Category::other}) {
        if (FeedbackSubmission::rawValue(candidate) == rawValue) return candidate;
    }
    return std::nullopt;
}

std::string FeedbackSubmission::label(Category category) {
    switch (category) {
    case Category::bug: return "Bug";
    case Category::gameCompatibility: return "Game compatibility";
    case Category::idea: return "Idea";
    case Category::other: return "Other";
    }
    return {};
}

FeedbackClientError::FeedbackClientError(Kind kind, const std::string& description, std::string field, int status)
    : Error(description), kind_(kind), field_(std::move(field)), status_(status) {}

// The name goes both into the sentence shown and into field(), so callers can find the field
// without reading the text.
FeedbackClientError FeedbackClientError::fieldTooLong(const std::string& field) {
    return {Kind::fieldTooLong, "The " + field + " field is too long.", field, 0};
}
FeedbackClientError FeedbackClientError::serverRejected(int status) {
    return {Kind::serverRejected, "Support could not accept the feedback right now. Please try again later.", {},
            status};
}
FeedbackClientError FeedbackClientError::insecureEndpoint() {
    return {Kind::insecureEndpoint, "Feedback can only be sent over a secure HTTPS connection.", {}, 0};
}
FeedbackClientError FeedbackClientError::messageTooShort() {
    return {Kind::messageTooShort, "Please add a little more detail before sending.", {}, 0};
}
FeedbackClientError FeedbackClientError::messageTooLong() {
    return {Kind::messageTooLong, "The message is too long. Keep it below 5,000 characters.", {}, 0};
}
FeedbackClientError FeedbackClientError::invalidEmail() {
    return {Kind::invalidEmail, "Enter a valid customer email before sending.", {}, 0};
}
FeedbackClientError FeedbackClientError::invalidResponse() {
    return {Kind::invalidResponse, "Halvorn did not receive a valid response from support.", {}, 0};
}

const std::string& FeedbackClient::productionEndpoint() {
    static const std::string endpoint = "https://support.halvorn.app/feedback";
    return endpoint;
}

std::optional<std::string> FeedbackClient::normalized(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // "  a@b " becomes "a@b", and a text of blanks alone becomes none, so makeRequest() treats a
    // blank field like one left out.
    std::string trimmed = trimmingWhitespaceAndNewlines(*text);
    if (trimmed.empty()) return std::nullopt;
    return trimmed;
}

std::string FeedbackClient::formEncode(const std::map<std::string, std::string>& fields) {
    std::string body;
    for (const auto& [name, value] : fields) { // a std::map walks its names in ascending order
        // The body is empty only before the first pair, since each pair adds at least "=". The
        // fields a → "1 2" and b → "x&y" give "a=1%202&b=x%26y".
        if (!body.empty()) body += '&';
        body += percentEncoded(name);
        body += '=';
        body += percentEncoded(value);
    }
    return body;
}

FeedbackClient::Request FeedbackClient::makeRequest(const std::string& endpoint, const FeedbackSubmission& submission) {
    const auto address = UpdateAddress::parse(endpoint);
    if (!address || !asciiEqualIgnoringCase(address->scheme, "https")) throw FeedbackClientError::insecureEndpoint();

    // Trimming comes before counting, so blanks cannot pad a short message up to the minimum, and
    // the trimmed text is what is sent.
    const std::string message = trimmingWhitespaceAndNewlines(submission.message);
    const size_t messageLength = characters(message, longestMessage);
    if (messageLength < shortestMessage) throw FeedbackClientError::messageTooShort();
    if (messageLength > longestMessage) throw FeedbackClientError::messageTooLong();

    const auto email = normalized(submission.email);
    // The test for a missing email must stay first, because the others dereference it.
    // normalized() never returns an empty text, so front() and back() are valid. This is a rough
    // shape check: "a@b" passes, while "ab", "@b" and "a@" are refused.
    if (!email || characters(*email, longestEmail) > longestEmail || email->find('@') == std::string::npos ||
        email->front() == '@' || email->back() == '@') {
        throw FeedbackClientError::invalidEmail();
    }
    // Game and diagnostics are optional: none skips the length test here and leaves the name out
    // of the body below.
    const auto game = normalized(submission.game);
    if (game && characters(*game, longestGame) > longestGame) throw FeedbackClientError::fieldTooLong("game");
    const auto diagnostics = normalized(submission.diagnostics);
    if (diagnostics && characters(*diagnostics, longestDiagnostics) > longestDiagnostics)
        throw FeedbackClientError::fieldTooLong("diagnostics");
    // Both the version and the build are reported under the one name the form knows them by.
    if (characters(submission.appVersion, longestVersion) > longestVersion ||
        characters(submission.appBuild, longestVersion) > longestVersion) {
        throw FeedbackClientError::fieldTooLong("version");
    }

    // The order written here does not matter, as the map sorts by name and "app-build" goes first.
    // Version and build are sent untrimmed, and may be empty.
    std::map<std::string, std::string> fields{
        {"form-name", "contact"},
        {"source", "halvorn-app"},
        {"category", FeedbackSubmission::rawValue(submission.category)},
        {"message", message},
        {"app-version", submission.appVersion},
        {"app-build", submission.appBuild},
        {"email", *email},
    };
    if (game) fields.emplace("game", *game);
    if (diagnostics) fields.emplace("diagnostics", *diagnostics);

    Request request;
    request.url = endpoint;
    request.headers = {"Content-Type: application/x-www-form-urlencoded; charset=utf-8",
                       "Accept: text/html,application/xhtml+xml"};
    request.body = formEncode(fields);
    request.timeoutSeconds = requestTimeoutSeconds;
    return request;
}

void FeedbackClient::submit(const FeedbackSubmission& submission) const {
    // Throws before any connection is opened if the report breaks a rule.
    const Request prepared = makeRequest(endpoint, submission);
    Downloader::Request request;
    request.url = prepared.url;
    request.postBody = prepared.body;
    request.headers = prepared.headers;
    request.totalTimeoutSeconds = prepared.timeoutSeconds;
    request.followRedirects = true;
    // The answer is its status; the body is never read. Reading it to its end would let an endless
    // or slow body turn a report the form has accepted into a time-out, inviting a second copy. So
    // the transfer stops at the final response's headers, or, for a 3xx without an address (whose
    // headers are not handed over while redirects are followed), at its first body byte: curl
    // passes no body of a redirect it follows.
    bool answered = false;
    Downloader::StreamHandlers stopAtStatus;
    // Returning false stops the transfer. The flag records that the stop came from an answer,
    // which the check of the outcome below relies on.
    stopAtStatus.onResponse = [&answered](const Downloader::Response&) {
        answered = true;
        return false;
    };
    stopAtStatus.onData = [&answered](const char*, size_t) {
        answered = true;
        return false;
    };
    const Downloader::StreamResult result = Downloader::stream(request, stopAtStatus, transport);
    // A redirect to plain HTTP would have carried the report in clear: it is refused, never followed.
    if (result.refusedRedirect) throw FeedbackClientError::insecureEndpoint();
    using Outcome = Downloader::StreamResult::Outcome;
    // A stop counts as an answer only if a handler asked for it; a transfer that ran to its end
    // counts in any case. Anything else is reported as a network failure with the transfer's own
    // error text.
    const bool heard = result.outcome == Outcome::completed || (result.outcome == Outcome::stopped && answered);
    if (!heard) throw DownloadError::network(endpoint, result.errorText);
    const long status = result.response.status;
    // HTTP statuses start at 100, so a smaller number means no usable status line was received.
    // This must come before the range test below, which would otherwise report it as a rejection
    // by support.
    if (status < 100) throw FeedbackClientError::invalidResponse();
    // Redirects with somewhere to go were followed (or refused above); a 3xx left as the final
    // answer has no address and is the form's own reply.
    if (status < 200 || status > 399) throw FeedbackClientError::serverRejected(static_cast<int>(status));
}

} // namespace kw
