#pragma once

// The five story renderers and the drawing of one frame. Each renderer is stateless: it draws the
// same picture for the same inputs and keeps nothing, so frames may be drawn in any order.

#include "Onboarding/StoryRig.hpp"

namespace kw::app {

class StoryCanvas;

// Draws one frame of `story` at `seconds` (clamped to 0 … 7): the stage, the logo card at the
// loop's ends, else the fading tile and the story's figures.
void drawStoryFrame(StoryCanvas& canvas, LoadingStory story, double seconds, const StorySpace& space);

namespace SentinelDuelRenderer {
void draw(StoryCanvas& canvas, const StorySpace& space, const StoryTime& time, const StoryEnvelope& envelope);
// The soldier's gear about its body centre; nothing at detail 0 or below.
void drawSentinelDetails(StoryCanvas& canvas, const StorySpace& space, QPointF body, const StoryTime& time,
                         double detail, double recoil);
}  // namespace SentinelDuelRenderer

namespace PortalRunRenderer {
void draw(StoryCanvas& canvas, const StorySpace& space, const StoryTime& time, const StoryEnvelope& envelope);
// The runner's target pose (centre, angle, size from its stretch) at a second.
CapsulePose runnerTarget(const StorySpace& space, double seconds);
}  // namespace PortalRunRenderer

namespace EmberForgeRenderer {
void draw(StoryCanvas& canvas, const StorySpace& space, const StoryTime& time, const StoryEnvelope& envelope);
CapsulePose hammerTarget(const StorySpace& space, double seconds);
void drawHeatFronts(StoryCanvas& canvas, const std::vector<CapsulePose>& poses, const StoryTime& time,
                    double opacity, const StoryColors& colors);
}  // namespace EmberForgeRenderer

namespace OrbitalRelayRenderer {
void draw(StoryCanvas& canvas, const StorySpace& space, const StoryTime& time, const StoryEnvelope& envelope);
}  // namespace OrbitalRelayRenderer

namespace BossParryRenderer {
void draw(StoryCanvas& canvas, const StorySpace& space, const StoryTime& time, const StoryEnvelope& envelope);
}  // namespace BossParryRenderer

}  // namespace kw::app
