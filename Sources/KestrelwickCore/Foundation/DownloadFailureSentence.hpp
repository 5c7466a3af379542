#pragma once

#include "Foundation/DownloadError.hpp"

#include <optional>
#include <string>

namespace kw {

// What the person can do about a failed download and what stayed done, in the words of the
// operation that needed it: "choose Retry install" and "; the steps already done are kept.".
struct DownloadFailureWords {
    std::string retry;
    std::string kept;
};

// The one sentence a download that did not come through ends in, in place of the transport's own
// words: what could not be had, what to check and what to choose. It names the download by its
// subject when it has one, else by its file name. A file refused for what it holds gets a sentence
// only with a subject (the caller knows it was to run); otherwise none, as for a refused redirect,
// whose description already speaks our words (the caller tells those apart).
std::optional<std::string> downloadFailureSentence(const DownloadError& error, const DownloadFailureWords& words);

} // namespace kw
