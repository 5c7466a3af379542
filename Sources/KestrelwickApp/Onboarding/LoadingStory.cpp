/*
 * Keeps the stories' names in one constant table and answers lookups both ways: from story to text
 * by direct index, from raw name to story by a search.
 */
#include "Onboarding/LoadingStory.hpp"

namespace kw::app::LoadingStories {

namespace {

struct StoryNames {
    LoadingStory story;
    std::string_view raw;
    std::string_view title;
    std::string_view caption;
};

// Rows must follow the enum's declaration order, since namesOf uses the enum value as the index:
// emberForge is 2 and reads the third row. A misplaced row would silently give a story another
// one's texts.
constexpr std::array<StoryNames, 5> storyNames{{
    {LoadingStory::sentinelDuel, "sentinelDuel", "Sentinel Duel", "Soldier versus defensive drone"},
    {LoadingStory::portalRun, "portalRun", "Portal Run", "A high-speed portal slingshot"},
    {LoadingStory::emberForge, "emberForge", "Ember Forge", "One weighted strike and a heat relay"},
    {LoadingStory::orbitalRelay, "orbitalRelay", "Orbital Relay", "Two modules orbit and dock"},
    {LoadingStory::bossParry, "bossParry", "Boss Parry", "A precise guard redirects a heavy blow"},
}};

const StoryNames& namesOf(LoadingStory story) { return storyNames[static_cast<size_t>(story)]; }

}  // namespace

std::string_view rawValue(LoadingStory story) { return namesOf(story).raw; }
std::string_view title(LoadingStory story) { return namesOf(story).title; }
std::string_view caption(LoadingStory story) { return namesOf(story).caption; }

// The match is exact, case included; an unknown or empty name gives none.
std::optional<LoadingStory> fromRawValue(std::string_view raw) {
    for (const StoryNames& names : storyNames) {
        if (names.raw == raw) return names.story;
    }
    return std::nullopt;
}

}  // namespace kw::app::LoadingStories
