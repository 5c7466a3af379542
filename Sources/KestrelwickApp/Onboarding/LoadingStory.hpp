#pragma once

// The five loading stories, in their fixed order, with the title and caption the motion lab shows.

#include <array>
#include <optional>
#include <string_view>

namespace kw::app {

enum class LoadingStory { sentinelDuel, portalRun, emberForge, orbitalRelay, bossParry };

namespace LoadingStories {

inline constexpr std::array<LoadingStory, 5> allCases{LoadingStory::sentinelDuel, LoadingStory::portalRun,
                                                      LoadingStory::emberForge, LoadingStory::orbitalRelay,
                                                      LoadingStory::bossParry};

// The raw value, which is also the story's identity: the case name.
std::string_view rawValue(LoadingStory story);
std::optional<LoadingStory> fromRawValue(std::string_view raw);
std::string_view title(LoadingStory story);
std::string_view caption(LoadingStory story);

}  // namespace LoadingStories
}  // namespace kw::app
