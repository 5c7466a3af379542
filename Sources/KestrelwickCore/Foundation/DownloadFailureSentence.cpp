#include "Foundation/DownloadFailureSentence.hpp"

#include <cctype>

namespace kw {

namespace {

std::string capitalized(std::string text) {
    if (!text.empty()) text.front() = static_cast<char>(std::toupper(static_cast<unsigned char>(text.front())));
    return text;
}

// The reason a file was refused, as the end of "… was not run: <reason>". The checks of a
// signature say it of the file already ("it does not carry …"); a format check names what is
// missing ("missing MZ header").
std::string refusalReason(const std::string& detail) {
    if (detail.rfind("it ", 0) == 0 || detail.rfind("its ", 0) == 0) return detail;
    return "it is not a valid Windows installer (" + detail + ")";
}

} // namespace

std::optional<std::string> downloadFailureSentence(const DownloadError& error, const DownloadFailureWords& words) {
    const std::string name = error.subject() ? *error.subject() : DownloadError::lastPathComponent(error.url());
    switch (error.kind()) {
    case DownloadError::Kind::network:
    case DownloadError::Kind::truncated:
    case DownloadError::Kind::noData:
        return capitalized(name) + " could not be downloaded, so check your network connection and " + words.retry +
               words.kept;
    case DownloadError::Kind::badResponse:
        return "The server did not hand out " + name + " (HTTP " + std::to_string(error.status()) +
               "), so check your network connection and " + words.retry + " in a while" + words.kept;
    case DownloadError::Kind::invalidContent: {
        if (!error.subject()) return std::nullopt;
        // A reason may end in an abbreviation's full stop already ("… Inc.").
        const std::string reason = refusalReason(error.detail());
        return capitalized(*error.subject()) + " was not run: " + reason + (reason.ends_with('.') ? " " : ". ") +
               capitalized(words.retry) + " in a while" + words.kept;
    }
    }
    return std::nullopt;
}

} // namespace kw
