#pragma once

// The loading-story player on the install and sign-in pages, made in one place: a frame of the
// player's size (`width` × 0.52 `width`), hidden from accessibility.

class QWidget;

namespace kw::app {

QWidget* makeOnboardingStoryPlayer(int width, QWidget* parent);

}  // namespace kw::app
