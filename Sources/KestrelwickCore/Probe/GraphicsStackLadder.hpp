#pragma once

#include "Values/LaunchVocabulary.hpp"
#include "Foundation/GraphicsAPIFingerprint.hpp"

#include <optional>
#include <vector>

namespace kw {

// For the graphics API an executable imports, the graphics stacks to try, most preferred first,
// filtered to what this machine may use. Pure; any thread.
namespace GraphicsStackLadder {

// The API's ladder (none: no API was detected), sanitised. Never empty.
std::vector<GraphicsStack> candidates(std::optional<GraphicsAPIFingerprint::API> api, bool gptkImported);

// The preferred stack, then the API's ladder, all sanitised: the preferred stack comes first
// unless it is never usable here, and its own rung further down disappears.
std::vector<GraphicsStack> candidates(GraphicsStack preferred, std::optional<GraphicsAPIFingerprint::API> api,
                                      bool gptkImported);

// The rung after `after` on the API's sanitised ladder; none when `after` is the last rung or not
// on the ladder.
std::optional<GraphicsStack> next(GraphicsStack after, std::optional<GraphicsAPIFingerprint::API> api,
                                  bool gptkImported);

// The list in its order without "software-cef", "dxvk-macos" and "moltenvk", without
// "d3dmetal-user" unless the user's toolkit is imported, and without repeats (first one stays).
std::vector<GraphicsStack> sanitized(const std::vector<GraphicsStack>& stacks, bool gptkImported);

} // namespace GraphicsStackLadder

} // namespace kw
