#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kw::app {

// The image addresses a Steam store app details answer gives for one app, as text, in the order a
// reader tries them. Pure; never throws; no Qt (the fuzz build reads it alone).
namespace AppDetailsArtwork {

// For covers: "header_image", "capsule_image", "capsule_imagev5", each only when it is text, and
// only when the app's entry says "success": true and holds a "data" object.
std::vector<std::string> coverCandidates(int64_t appID, std::string_view body);
// For landscapes: "header_image" alone, whatever "success" says, when it is text.
std::vector<std::string> landscapeCandidates(int64_t appID, std::string_view body);

}  // namespace AppDetailsArtwork
}  // namespace kw::app
