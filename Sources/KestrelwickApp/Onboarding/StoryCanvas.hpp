#pragma once

// What the loading stories draw on: a handful of operations, in two forms. The painter form draws
// into a QPainter; the recording form keeps every primitive in order, so tests read what a frame
// draws without looking at pixels. Opacities travel beside their colour, never inside it, so a
// recording keeps them exact. Coordinates are canvas points, y pointing down. GUI thread or any
// one thread at a time; a canvas keeps no state between frames beyond its scratch memory.

#include <QColor>
#include <QPainterPath>
#include <QPointF>

#include <vector>

class QPainter;
class QImage;

namespace kw::app {

struct StoryStroke {
    double width = 1;
    Qt::PenCapStyle cap = Qt::FlatCap;   // butt or round
    Qt::PenJoinStyle join = Qt::MiterJoin; // miter (limit 10) or round
    std::vector<double> dash;            // lengths in points, phase 0; empty: solid
    bool operator==(const StoryStroke&) const = default;
};

class StoryCanvas {
public:
    virtual ~StoryCanvas() = default;
    // Non-zero winding, antialiased.
    virtual void fill(const QPainterPath& path, const QColor& color, double opacity) = 0;
    virtual void stroke(const QPainterPath& path, const QColor& color, double opacity, const StoryStroke& style) = 0;
    // A radial gradient from `inner` at `centre` (radius 0) to `outer` at `radius`; each colour
    // carries its own opacity.
    virtual void fillRadial(const QPainterPath& path, QPointF centre, double radius, const QColor& inner,
                            double innerOpacity, const QColor& outer, double outerOpacity) = 0;
    // A linear gradient between two points.
    virtual void strokeLinear(const QPainterPath& path, QPointF from, const QColor& fromColor, double fromOpacity,
                              QPointF to, const QColor& toColor, double toOpacity, const StoryStroke& style) = 0;
    // Drawing up to the matching endLayer() is composed as one picture at `opacity`.
    virtual void beginLayer(double opacity) = 0;
    // Drawing up to the matching endLayer() shows only inside `clip`.
    virtual void beginClippedLayer(const QPainterPath& clip) = 0;
    virtual void endLayer() = 0;
};

// Everything a frame drew, in order.
struct StoryPrimitive {
    enum class Kind { fill, stroke, radialFill, linearStroke, beginLayer, beginClippedLayer, endLayer };
    Kind kind = Kind::fill;
    QPainterPath path;  // the shape (the clip for a clipped layer)
    QColor color;       // fill or stroke colour; the inner/start colour of a gradient
    double opacity = 1; // of `color`; a layer's opacity
    QColor color2;      // the outer/end colour of a gradient
    double opacity2 = 0;
    QPointF point;      // gradient centre or start
    QPointF point2;     // linear gradient end
    double radius = 0;  // radial gradient's end radius
    StoryStroke style;
    int layer = 0;      // how many layers enclose it
    bool operator==(const StoryPrimitive&) const = default;
};

class RecordingStoryCanvas final : public StoryCanvas {
public:
    void fill(const QPainterPath& path, const QColor& color, double opacity) override;
    void stroke(const QPainterPath& path, const QColor& color, double opacity, const StoryStroke& style) override;
    void fillRadial(const QPainterPath& path, QPointF centre, double radius, const QColor& inner, double innerOpacity,
                    const QColor& outer, double outerOpacity) override;
    void strokeLinear(const QPainterPath& path, QPointF from, const QColor& fromColor, double fromOpacity, QPointF to,
                      const QColor& toColor, double toOpacity, const StoryStroke& style) override;
    void beginLayer(double opacity) override;
    void beginClippedLayer(const QPainterPath& clip) override;
    void endLayer() override;

    const std::vector<StoryPrimitive>& primitives() const { return primitives_; }

private:
    std::vector<StoryPrimitive> primitives_;
    int depth_ = 0;
};

// Draws into a painter. Colours go through `mapColor` first (the linear working space maps them
// out of sRGB), and opacities go into the colour's alpha: a painter's own opacity is kept in
// steps of 1/256, too coarse for slow fades. Opacity layers are drawn into scratch images that
// the caller keeps between frames (`scratch`, grown as layers nest), never reused as results.
class PainterStoryCanvas final : public StoryCanvas {
public:
    using ColorMap = QColor (*)(const QColor&);
    // `painter` draws on an image (opacity layers take its format and size) or any other device.
    PainterStoryCanvas(QPainter& painter, std::vector<QImage>& scratch, ColorMap mapColor = nullptr);
    ~PainterStoryCanvas() override;

    void fill(const QPainterPath& path, const QColor& color, double opacity) override;
    void stroke(const QPainterPath& path, const QColor& color, double opacity, const StoryStroke& style) override;
    void fillRadial(const QPainterPath& path, QPointF centre, double radius, const QColor& inner, double innerOpacity,
                    const QColor& outer, double outerOpacity) override;
    void strokeLinear(const QPainterPath& path, QPointF from, const QColor& fromColor, double fromOpacity, QPointF to,
                      const QColor& toColor, double toOpacity, const StoryStroke& style) override;
    void beginLayer(double opacity) override;
    void beginClippedLayer(const QPainterPath& clip) override;
    void endLayer() override;

private:
    struct Layer {
        bool clipped;
        double opacity;
        QPainter* painter;       // the painter of this layer's scratch image (opacity layers)
        QPainter* outer;         // where it is composed
    };
    QColor tinted(const QColor& color, double opacity) const;
    QPainter& current() { return *painter_; }

    QPainter* painter_;
    QPainter* base_;
    std::vector<QImage>& scratch_;
    ColorMap map_;
    std::vector<Layer> layers_;
    int opacityDepth_ = 0;
};

}  // namespace kw::app
