#pragma once

#include "Compatibility/CompatProfileList.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kw {

// The Steam app id of a game known only by its title, for cover art. Never guesses: an id is
// given only when every candidate whose title key matches agrees on it. Pure; never throws.
namespace GameArtworkIdentity {

inline constexpr std::size_t searchResponseLimit = 1'048'576;

std::optional<int64_t> steamAppID(std::string_view title, const CompatProfileList& profiles);

// From the Steam store search service's JSON answer; answers over 1 MiB are not read, and an
// answer with any missing or mistyped field counts as no answer.
std::optional<int64_t> steamAppID(std::string_view title, std::string_view searchResponse);

} // namespace GameArtworkIdentity
} // namespace kw
