#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kw {

// The bottle's kestrelwick.json: which wine executable the bottle is bound to.
struct BottleMetadata {
    std::string runtimeBin;                       // "runtime_bin": absolute path of the bound wine executable
    std::string createdAt;                        // "created_at": ISO 8601, UTC, whole seconds
    std::optional<std::string> runtimeMigratedAt; // "runtime_migrated_at": set by the last migration

    // Compact JSON, "/" written as "\/", runtime_migrated_at left out when absent.
    std::string encode() const;

    // Throws DecodingError when the text is not a JSON object or runtime_bin / created_at are
    // missing or not strings. Unknown keys are ignored; runtime_migrated_at may be missing or null.
    static BottleMetadata decode(std::string_view json);

    bool operator==(const BottleMetadata&) const = default;
};

} // namespace kw
