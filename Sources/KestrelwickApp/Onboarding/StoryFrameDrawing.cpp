/*
 * Paints a loading-story frame back to front: the stage, then either the complete logo card or the
 * fading tile with the chosen story's figures over it, both driven by one envelope.
 */
#include "Onboarding/StoryCanvas.hpp"
#include "Onboarding/StoryRenderers.hpp"

#include <algorithm>

namespace kw::app {

void drawStoryFrame(StoryCanvas& canvas, LoadingStory story, double seconds, const StorySpace& space) {
    StoryChrome::stage(canvas, space);
    // NaN reads as the loop's start: a broken clock shows the logo card, never garbage.
    const double t = seconds >= 0 ? std::min(seconds, 7.0) : 0.0;
    // The bounds match StoryTiming::envelope(), where forming starts at 0.16 and release ends at
    // 6.6; visibility is 0 at both, so switching to the card causes no jump.
    if (t <= 0.16 || t >= 6.6) {
        StoryChrome::tile(canvas, space, 1);
        HVRig::mark(space).draw(canvas, Qt::black, 1);
        return;
    }
    const StoryEnvelope envelope = StoryTiming::of(story).envelope(t);
    // At full visibility the tile would be invisible, so its layer is skipped.
    if (1.0 - envelope.visibility > 0) StoryChrome::tile(canvas, space, 1.0 - envelope.visibility);
    const StoryTime time{t};
    switch (story) {
        case LoadingStory::sentinelDuel: SentinelDuelRenderer::draw(canvas, space, time, envelope); break;
        case LoadingStory::portalRun: PortalRunRenderer::draw(canvas, space, time, envelope); break;
        case LoadingStory::emberForge: EmberForgeRenderer::draw(canvas, space, time, envelope); break;
        case LoadingStory::orbitalRelay: OrbitalRelayRenderer::draw(canvas, space, time, envelope); break;
        case LoadingStory::bossParry: BossParryRenderer::draw(canvas, space, time, envelope); break;
    }
}

}  // namespace kw::app
