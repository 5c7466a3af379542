#include "Onboarding/OnboardingStoryFrame.hpp"

#include "Onboarding/LoadingStory.hpp"
#include "Onboarding/LoadingStoryPlayer.hpp"

#include <vector>

namespace kw::app {

// The loading-story player of the install and sign-in pages: all five stories, in their order.
QWidget* makeOnboardingStoryPlayer(int width, QWidget* parent) {
    auto* player = new LoadingStoryPlayer(width, std::vector<LoadingStory>(LoadingStories::allCases.begin(), LoadingStories::allCases.end()), parent);
    player->setObjectName(QStringLiteral("loadingStoryPlayer"));
    player->setFocusPolicy(Qt::NoFocus);
    return player;
}

}  // namespace kw::app
