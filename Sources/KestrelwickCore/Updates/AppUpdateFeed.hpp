#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kw {

// The application update feed: one JSON object describing the newest build, signed as a whole
// (the signature is fetched from the feed's address with ".sig" appended to its path, raw or
// Base64, and verified over the exact bytes received before the feed is parsed):
//   {"build": 43, "version": "2.0.1", "archiveURL": "https://…", "archiveSize": 123456,
//    "archiveSignature": "<Base64 Ed25519 signature over the archive's exact bytes>"}
// Unknown keys are ignored.
struct AppUpdateFeed {
    int64_t build = 0;
    std::string version;
    std::string archiveURL;
    int64_t archiveSize = 0;
    std::string archiveSignature; // 64 raw bytes

    // The largest archive the updater downloads.
    static constexpr int64_t largestArchive = 4LL * 1024 * 1024 * 1024;

    // Throws DecodingError for what is not such an object, and AppUpdateError::invalidFeed for
    // values outside their rules (a build below 1, an empty version, an archive address that is
    // not HTTPS or carries credentials, a size outside 1 byte … 4 GiB, a signature that is not 64
    // bytes).
    static AppUpdateFeed decode(std::string_view bytes);
    std::string encode() const;

    bool operator==(const AppUpdateFeed&) const = default;
};

} // namespace kw
