/*
 * Turns an id that parse could not match into a DecodingError marked as corrupted data, quoting
 * the rejected text.
 */
#include "Foundation/Vocabulary.hpp"

#include "Foundation/DecodingError.hpp"

namespace kw::vocabulary_detail {

void throwUnknownId(std::string_view typeName, std::string_view id, const std::string& key) {
    throw DecodingError(DecodingError::Case::dataCorrupted, key,
                        "cannot read " + std::string(typeName) + " from the text \"" + std::string(id) + "\".");
}

} // namespace kw::vocabulary_detail
