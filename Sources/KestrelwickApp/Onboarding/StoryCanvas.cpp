/*
 * Implements two canvases that take the same drawing calls. One appends them to a list of
 * primitives with their nesting depth; the other paints them through QPainter. While painting, an
 * opacity layer redirects drawing to an off-screen image that endLayer fades and draws onto the
 * painter outside it, whereas a clipped layer just narrows the clip of the current painter. Layers
 * must be closed in reverse order of opening, because endLayer takes the latest one from a stack.
 */
#include "Onboarding/StoryCanvas.hpp"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include <algorithm>

namespace kw::app {

// Recording

namespace {

// Sets what all primitives share; the callers add the fields their kind uses and the rest keep
// their defaults.
StoryPrimitive recordedPrimitive(StoryPrimitive::Kind kind, const QPainterPath& path, int layer) {
    StoryPrimitive primitive;
    primitive.kind = kind;
    primitive.path = path;
    primitive.layer = layer;
    return primitive;
}

}  // namespace

void RecordingStoryCanvas::fill(const QPainterPath& path, const QColor& color, double opacity) {
    auto p = recordedPrimitive(StoryPrimitive::Kind::fill, path, depth_);
    p.color = color;
    p.opacity = opacity;
    primitives_.push_back(std::move(p));
}

void RecordingStoryCanvas::stroke(const QPainterPath& path, const QColor& color, double opacity,
                                  const StoryStroke& style) {
    auto p = recordedPrimitive(StoryPrimitive::Kind::stroke, path, depth_);
    p.color = color;
    p.opacity = opacity;
    p.style = style;
    primitives_.push_back(std::move(p));
}

void RecordingStoryCanvas::fillRadial(const QPainterPath& path, QPointF centre, double radius, const QColor& inner,
                                      double innerOpacity, const QColor& outer, double outerOpacity) {
    auto p = recordedPrimitive(StoryPrimitive::Kind::radialFill, path, depth_);
    // The inner colour goes to the first colour and opacity, the outer to the second pair.
    p.point = centre;
    p.radius = radius;
    p.color = inner;
    p.opacity = innerOpacity;
    p.color2 = outer;
    p.opacity2 = outerOpacity;
    primitives_.push_back(std::move(p));
}

void RecordingStoryCanvas::strokeLinear(const QPainterPath& path, QPointF from, const QColor& fromColor,
                                        double fromOpacity, QPointF to, const QColor& toColor, double toOpacity,
                                        const StoryStroke& style) {
    auto p = recordedPrimitive(StoryPrimitive::Kind::linearStroke, path, depth_);
    // Here point and point2 are the gradient's ends, paired with the first and second colour.
    p.point = from;
    p.color = fromColor;
    p.opacity = fromOpacity;
    p.point2 = to;
    p.color2 = toColor;
    p.opacity2 = toOpacity;
    p.style = style;
    primitives_.push_back(std::move(p));
}

void RecordingStoryCanvas::beginLayer(double opacity) {
    auto p = recordedPrimitive(StoryPrimitive::Kind::beginLayer, {}, depth_);
    p.opacity = opacity;
    primitives_.push_back(std::move(p));
    // Raised after recording and lowered before endLayer records, so both markers carry the depth
    // outside the layer: begin 0, contents 1, end 0.
    ++depth_;
}

void RecordingStoryCanvas::beginClippedLayer(const QPainterPath& clip) {
    primitives_.push_back(recordedPrimitive(StoryPrimitive::Kind::beginClippedLayer, clip, depth_));
    ++depth_;
}

void RecordingStoryCanvas::endLayer() {
    // A surplus endLayer is still recorded, at depth 0, and cannot push the depth below zero.
    depth_ = std::max(0, depth_ - 1);
    primitives_.push_back(recordedPrimitive(StoryPrimitive::Kind::endLayer, {}, depth_));
}

// Painting

namespace {

QPen storyPen(const QBrush& brush, const StoryStroke& style) {
    QPen pen(brush, style.width, Qt::SolidLine, style.cap, style.join);
    pen.setMiterLimit(10);
    if (!style.dash.empty() && style.width > 0) {
        // Qt measures dashes in pen widths.
        QList<qreal> pattern;
        // A dash of 6 with a pen of width 2 becomes 3. The width test above keeps this from
        // dividing by zero.
        for (double length : style.dash) pattern.append(length / style.width);
        pen.setDashPattern(pattern);
        pen.setDashOffset(0);
    }
    return pen;
}

// A painter's opacity is kept in steps of 1/256, which shows as stepping in a slow fade; a
// premultiplied image is faded exactly by scaling every channel.
void fadeLayerImage(QImage& image, double opacity) {
    const auto rows = image.height();
    if (image.depth() == 64) {
        // Opacity as a 16-bit fixed-point fraction: 0.5 becomes 32768 and turns a channel of 65535
        // into 32767. Up to opacity 1 the largest product, 65535 × 65536, still fits in 32
        // unsigned bits.
        const auto factor = static_cast<uint32_t>(opacity * 65536.0 + 0.5);
        for (int y = 0; y < rows; ++y) {
            auto* line = reinterpret_cast<quint16*>(image.scanLine(y));
            for (int i = 0, n = image.width() * 4; i < n; ++i) line[i] = static_cast<quint16>((line[i] * factor) >> 16);
        }
        return;
    }
    if (image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGBA8888_Premultiplied) {
        // The same scaling on bytes: at 0.5, 255 becomes 127. Channel order doesn't matter, since
        // all four are multiplied alike.
        const auto factor = static_cast<uint32_t>(opacity * 65536.0 + 0.5);
        for (int y = 0; y < rows; ++y) {
            auto* line = image.scanLine(y);
            for (int i = 0, n = image.width() * 4; i < n; ++i) line[i] = static_cast<uchar>((line[i] * factor) >> 16);
        }
        return;
    }
    // Other formats: the painter's coarser opacity.
    QImage faded(image.size(), QImage::Format_ARGB32_Premultiplied);
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(opacity);
    painter.drawImage(0, 0, image);
    painter.end();
    // Converted back so that the scratch image keeps the format beginLayer compares against when
    // it reuses it.
    image = faded.convertToFormat(image.format());
}

}  // namespace

// base_ stays the caller's painter, while painter_ moves to the image of an opacity layer when one
// opens and back when it closes.
PainterStoryCanvas::PainterStoryCanvas(QPainter& painter, std::vector<QImage>& scratch, ColorMap mapColor)
    : painter_(&painter), base_(&painter), scratch_(scratch), map_(mapColor) {
    painter_->setRenderHint(QPainter::Antialiasing);
}

// Closes layers left open, so their content is still drawn and their painters are deleted. The
// caller's painter therefore has to be active until then.
PainterStoryCanvas::~PainterStoryCanvas() {
    while (!layers_.empty()) endLayer();
}

QColor PainterStoryCanvas::tinted(const QColor& color, double opacity) const {
    QColor c = map_ ? map_(color) : color;
    // Alpha comes from the original colour, not the mapped one, so a colour map can change the hue
    // but not the transparency. Alpha 0.5 at opacity 0.4 gives 0.2.
    c.setAlphaF(static_cast<float>(std::clamp(color.alphaF() * opacity, 0.0, 1.0)));
    return c;
}

void PainterStoryCanvas::fill(const QPainterPath& path, const QColor& color, double opacity) {
    if (opacity <= 0) return;
    current().fillPath(path, tinted(color, opacity));
}

void PainterStoryCanvas::stroke(const QPainterPath& path, const QColor& color, double opacity,
                                const StoryStroke& style) {
    if (opacity <= 0 || style.width <= 0) return;
    current().strokePath(path, storyPen(QBrush(tinted(color, opacity)), style));
}

void PainterStoryCanvas::fillRadial(const QPainterPath& path, QPointF centre, double radius, const QColor& inner,
                                    double innerOpacity, const QColor& outer, double outerOpacity) {
    if (radius <= 0) return;
    // Qt pads gradients by default, so parts of the path beyond the radius take the outer colour.
    QRadialGradient gradient(centre, radius);
    gradient.setColorAt(0, tinted(inner, innerOpacity));
    gradient.setColorAt(1, tinted(outer, outerOpacity));
    current().fillPath(path, QBrush(gradient));
}

void PainterStoryCanvas::strokeLinear(const QPainterPath& path, QPointF from, const QColor& fromColor,
                                      double fromOpacity, QPointF to, const QColor& toColor, double toOpacity,
                                      const StoryStroke& style) {
    if (style.width <= 0) return;
    QLinearGradient gradient(from, to);
    gradient.setColorAt(0, tinted(fromColor, fromOpacity));
    gradient.setColorAt(1, tinted(toColor, toOpacity));
    current().strokePath(path, storyPen(QBrush(gradient), style));
}

void PainterStoryCanvas::beginLayer(double opacity) {
    QPaintDevice* device = base_->device();
    const auto* baseImage = dynamic_cast<const QImage*>(device);
    const QSize size(device->width() * device->devicePixelRatio(), device->height() * device->devicePixelRatio());
    // An image target passes its format on to the layer, so a target with 16-bit channels keeps
    // that precision inside layers.
    const QImage::Format format = baseImage ? baseImage->format() : QImage::Format_ARGB32_Premultiplied;
    if (static_cast<int>(scratch_.size()) <= opacityDepth_) scratch_.emplace_back();
    QImage& image = scratch_[static_cast<size_t>(opacityDepth_)];
    // There is one scratch image per level of opacity nesting, replaced when the size or format
    // differs.
    if (image.size() != size || image.format() != format) image = QImage(size, format);
    image.setDevicePixelRatio(1);
    // A reused image still holds the pixels of an earlier layer.
    image.fill(Qt::transparent);
    auto* layerPainter = new QPainter(&image);
    layerPainter->setRenderHints(painter_->renderHints());
    // The transform goes in before the clip, because clipPath returns the clip in logical
    // coordinates that the transform has to map.
    layerPainter->setTransform(painter_->transform());
    if (painter_->hasClipping()) layerPainter->setClipPath(painter_->clipPath());
    layers_.push_back({false, opacity, layerPainter, painter_});
    ++opacityDepth_;
    painter_ = layerPainter;
}

// Needs no image of its own: the null painter and the unchanged opacityDepth_ mark it as a saved
// state of the current painter. Intersecting keeps the clips of outer layers in force.
void PainterStoryCanvas::beginClippedLayer(const QPainterPath& clip) {
    painter_->save();
    painter_->setClipPath(clip, Qt::IntersectClip);
    layers_.push_back({true, 1, nullptr, painter_});
}

void PainterStoryCanvas::endLayer() {
    if (layers_.empty()) return;
    // Copied, because pop_back destroys the stored entry.
    const Layer layer = layers_.back();
    layers_.pop_back();
    if (layer.clipped) {
        layer.outer->restore();
        return;
    }
    // The painter has to finish before the code below changes and draws its image.
    layer.painter->end();
    delete layer.painter;
    // Lowered first, so that it again indexes the image beginLayer used: a layer opened at depth 1
    // drew into scratch_[1], raised the depth to 2, and finds 1 here.
    --opacityDepth_;
    painter_ = layer.outer;
    // An invisible layer is dropped here, after the painter and the depth have been put back.
    if (layer.opacity <= 0) return;
    QImage& image = scratch_[static_cast<size_t>(opacityDepth_)];
    if (layer.opacity < 1) fadeLayerImage(image, layer.opacity);
    painter_->save();
    // The layer's content was drawn with the transform and clip already applied; using them again
    // would displace it and clip its edges twice.
    painter_->resetTransform();
    painter_->setClipping(false);
    painter_->drawImage(QPointF(0, 0), image);
    painter_->restore();
}

}  // namespace kw::app
