#pragma once

// Reading a recorded story frame: which primitives it drew, where, and at what strength.

#include "DesignSystem/DesignEnvironment.hpp"
#include "Onboarding/StoryCanvas.hpp"
#include "Onboarding/StoryRenderers.hpp"

#include <QPainterPath>

#include <cmath>
#include <vector>

namespace kw::app::test {

inline std::vector<StoryPrimitive> recordFrame(LoadingStory story, double seconds, double width = 600,
                                               double height = 312) {
    RecordingStoryCanvas canvas;
    drawStoryFrame(canvas, story, seconds, StorySpace::make(width, height));
    return canvas.primitives();
}

// A renderer called directly with a chosen envelope.
template <typename Draw>
std::vector<StoryPrimitive> recordRenderer(Draw draw, const StorySpace& space, double seconds, StoryEnvelope envelope) {
    RecordingStoryCanvas canvas;
    draw(canvas, space, StoryTime{seconds}, envelope);
    return canvas.primitives();
}

inline QPointF centreOf(const StoryPrimitive& p) { return p.path.boundingRect().center(); }

inline std::vector<StoryPrimitive> ofKind(const std::vector<StoryPrimitive>& all, StoryPrimitive::Kind kind) {
    std::vector<StoryPrimitive> out;
    for (const auto& p : all) {
        if (p.kind == kind) out.push_back(p);
    }
    return out;
}

// Black fills at full opacity: the figures of the rig (and the logo mark).
inline std::vector<StoryPrimitive> figureFills(const std::vector<StoryPrimitive>& all) {
    std::vector<StoryPrimitive> out;
    for (const auto& p : all) {
        if (p.kind == StoryPrimitive::Kind::fill && p.color == QColor(Qt::black) && p.opacity == 1 && p.layer == 0)
            out.push_back(p);
    }
    return out;
}

inline bool near(QPointF a, QPointF b, double tolerance = 1e-6) {
    return std::abs(a.x() - b.x()) <= tolerance && std::abs(a.y() - b.y()) <= tolerance;
}

// The splash and the player stand still while the design system's animations are off, as the
// test application has them; a fixture that watches them move turns them on for its life.
struct AnimationsOn {
    AnimationsOn() { DesignEnvironment::setAnimationsEnabled(true); }
    ~AnimationsOn() { DesignEnvironment::setAnimationsEnabled(false); }
    AnimationsOn(const AnimationsOn&) = delete;
    AnimationsOn& operator=(const AnimationsOn&) = delete;
};

inline constexpr StoryEnvelope fullEnvelope{1, 1, 1};
inline constexpr StoryEnvelope noAction{1, 1, 0};

}  // namespace kw::app::test
