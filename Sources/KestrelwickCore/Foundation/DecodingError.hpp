#pragma once

#include "Foundation/Error.hpp"

#include <string>

namespace kw {

// A JSON document that does not have the shape its record requires. Decoding stops at the
// first problem and returns nothing partial.
class DecodingError : public Error {
public:
    enum class Case {
        keyNotFound,   // a required key is absent
        valueNotFound, // a required key holds null
        typeMismatch,  // a value of the wrong JSON type
        dataCorrupted, // a value of the right type that is not acceptable (an unknown id, say)
    };

    // `key` is the key being read ("" for a value outside an object); `detail` completes the
    // sentence for typeMismatch (the expected type) and dataCorrupted (what was wrong).
    DecodingError(Case kind, std::string key, std::string detail = {});

    // A case whose whole sentence is fixed by the format being read (the one-key enumerations of
    // Foundation/JSONCoding.hpp).
    static DecodingError withSentence(Case kind, std::string key, const std::string& sentence);

    Case kind() const { return kind_; }
    const std::string& key() const { return key_; }

private:
    struct SentenceTag {};
    DecodingError(SentenceTag, Case kind, std::string key, const std::string& sentence);

    Case kind_;
    std::string key_;
};

} // namespace kw
