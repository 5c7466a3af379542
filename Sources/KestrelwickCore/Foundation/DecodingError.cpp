/*
 * Words a decoding failure as one English sentence and keeps its kind and key for callers to
 * query. The public constructor composes the sentence; withSentence() takes a finished one.
 */
#include "Foundation/DecodingError.hpp"

namespace kw {

namespace {

std::string sentence(DecodingError::Case kind, const std::string& key, const std::string& detail) {
    // With an empty key the phrase drops out: a typeMismatch with the detail "a string" reads
    // "Expected to decode a string but found another JSON type."
    const std::string where = key.empty() ? std::string() : " for key \"" + key + "\"";
    switch (kind) {
    case DecodingError::Case::keyNotFound:
        return "No value associated with key \"" + key + "\".";
    case DecodingError::Case::valueNotFound:
        return "Expected a value" + where + " but found null.";
    case DecodingError::Case::typeMismatch:
        return "Expected to decode " + detail + where + " but found another JSON type.";
    case DecodingError::Case::dataCorrupted:
        return "The data" + where + " is not valid: " + detail;
    }
    return "The data is not valid.";
}

} // namespace

// The base is initialised before the members, so sentence() reads the key before it is moved into
// key_.
DecodingError::DecodingError(Case kind, std::string key, std::string detail)
    : Error(sentence(kind, key, detail)), kind_(kind), key_(std::move(key)) {}

DecodingError::DecodingError(SentenceTag, Case kind, std::string key, const std::string& sentence)
    : Error(sentence), kind_(kind), key_(std::move(key)) {}

DecodingError DecodingError::withSentence(Case kind, std::string key, const std::string& sentence) {
    return DecodingError(SentenceTag{}, kind, std::move(key), sentence);
}

} // namespace kw
