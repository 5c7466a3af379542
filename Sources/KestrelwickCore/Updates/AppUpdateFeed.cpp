/*
 * Turns the update feed's JSON into an AppUpdateFeed and back. Decoding reads the required fields
 * first and judges their values afterwards, so a value that breaks a rule is reported as
 * invalidFeed only once the document has the expected shape. The archive signature is checked for
 * its form alone here.
 */
#include "Updates/AppUpdateFeed.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/Base64.hpp"
#include "Foundation/Ed25519.hpp"
#include "Foundation/JSONCoding.hpp"
#include "Updates/AppUpdateError.hpp"
#include "Updates/UpdateAddress.hpp"

namespace kw {

AppUpdateFeed AppUpdateFeed::decode(std::string_view bytes) {
    using namespace jsoncoding;
    const json document = parseDocument(bytes);
    expectObject(document, "");
    AppUpdateFeed feed;
    feed.build = requiredInt64(document, "build");
    feed.version = requiredString(document, "version");
    feed.archiveURL = requiredString(document, "archiveURL");
    feed.archiveSize = requiredInt64(document, "archiveSize");
    const std::string signature = requiredString(document, "archiveSignature");

    if (feed.build < 1) throw AppUpdateError::invalidFeed("the build must be a positive integer");
    if (feed.version.empty()) throw AppUpdateError::invalidFeed("the version is missing");
    const auto address = UpdateAddress::parse(feed.archiveURL);
    // The parsed address must exist before its parts are read. Credentials are refused here, a
    // rule the feed address in AppUpdateConfiguration does not have.
    if (!address || !asciiEqualIgnoringCase(address->scheme, "https") || address->host.empty() ||
        address->hasCredentials) {
        throw AppUpdateError::invalidFeed("the archive address must be HTTPS and contain no credentials");
    }
    // Both ends are allowed: 1 byte and exactly largestArchive pass.
    if (feed.archiveSize < 1 || feed.archiveSize > largestArchive)
        throw AppUpdateError::invalidFeed("the archive size is out of range");
    const auto raw = ed25519::decodeBase64(signature);
    // An Ed25519 signature is 64 bytes long, so valid Base64 of any other length is refused too.
    if (!raw || raw->size() != 64) throw AppUpdateError::invalidFeed("the archive signature is malformed");
    feed.archiveSignature = *raw;
    return feed;
}

// Writes the fields without checking them: a feed with build 0 would be encoded, then refused by
// decode. The signature is held as raw bytes, so it is turned back into Base64 here.
std::string AppUpdateFeed::encode() const {
    return jsoncoding::encodePrettySorted(jsoncoding::json{{"build", build},
                                                           {"version", version},
                                                           {"archiveURL", archiveURL},
                                                           {"archiveSize", archiveSize},
                                                           {"archiveSignature", base64::encode(archiveSignature)}});
}

} // namespace kw
