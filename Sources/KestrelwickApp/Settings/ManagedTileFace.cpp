/*
 * Paints one tile background pixel by pixel: the cover, or a diagonal colour wash over a surface
 * colour, cut to a rounded rectangle with a thin edge on top. Colours are turned into
 * premultiplied values once, then each pixel's distance to the outline decides how much fill and
 * edge it gets. Sizes come in as points and are worked out in device pixels.
 */
#include "Settings/ManagedTileFace.hpp"

#include "GameLibraryGrid/ArtworkSources.hpp"

#include <algorithm>
#include <cmath>

namespace kw::app {

namespace {

constexpr double tileFaceCornerRadius = 12;

struct FacePixel {
    double r = 0, g = 0, b = 0, a = 0;  // premultiplied, 0 to 1
};

FacePixel facePixelOf(const QColor& color) {
    const double a = color.alphaF();
    return {color.redF() * a, color.greenF() * a, color.blueF() * a, a};
}

// The top colour hides the lower one by its alpha: a top alpha of 0.25 keeps 0.75 of what is under
// it. This holds only for premultiplied values.
FacePixel faceOver(const FacePixel& top, const FacePixel& under) {
    const double keep = 1 - top.a;
    return {top.r + under.r * keep, top.g + under.g * keep, top.b + under.b * keep, top.a + under.a * keep};
}

FacePixel faceScaled(const FacePixel& p, double by) { return {p.r * by, p.g * by, p.b * by, p.a * by}; }

QRgb faceRgb(const FacePixel& p) {
    auto channel = [](double v) { return std::clamp(static_cast<int>(std::lround(v * 255)), 0, 255); };
    return qRgba(channel(p.r), channel(p.g), channel(p.b), channel(p.a));
}

}  // namespace

QImage managedTileFace(QSize size, const std::optional<QImage>& cover, const ManagedTileColors& colors,
                       qreal devicePixelRatio) {
    // At least one pixel each way, so an empty size still gives a valid image.
    const int width = std::max(1, static_cast<int>(std::lround(size.width() * devicePixelRatio)));
    const int height = std::max(1, static_cast<int>(std::lround(size.height() * devicePixelRatio)));
    QImage face(width, height, QImage::Format_ARGB32_Premultiplied);
    face.setDevicePixelRatio(devicePixelRatio);

    // The art: the cover scaled to fill the tile and cropped about its centre.
    QImage art;
    if (cover && !cover->isNull()) {
        art = filledArtwork(*cover, QSize(width, height));
    }
    const FacePixel surface = facePixelOf(colors.surface);
    const FacePixel washStart = facePixelOf(colors.washStart);
    const FacePixel washEnd = facePixelOf(colors.washEnd);
    const FacePixel edge = facePixelOf(colors.edge);

    // Coverage from the distance to the rounded rectangle, half a point inside the bounds, with
    // the one-point edge centred on it.
    const double dpr = devicePixelRatio;
    const double radius = tileFaceCornerRadius * dpr;
    const double halfWidth = width / 2.0 - 0.5 * dpr;
    const double halfHeight = height / 2.0 - 0.5 * dpr;
    // The wash runs from the top left corner to the bottom right: in a 100 by 100 pixel face,
    // pixel (50, 50) gives 10000 / 20000, halfway.
    const double washLength = static_cast<double>(width) * width + static_cast<double>(height) * height;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(face.scanLine(y));
        const QRgb* artLine = art.isNull() ? nullptr : reinterpret_cast<const QRgb*>(art.constScanLine(y));
        const double py = std::abs(y + 0.5 - height / 2.0) - (halfHeight - radius);
        for (int x = 0; x < width; ++x) {
            const double px = std::abs(x + 0.5 - width / 2.0) - (halfWidth - radius);
            // Negative inside the outline, zero on it and positive outside; the hypot part matters
            // only in the corners.
            const double distance =
                std::hypot(std::max(px, 0.0), std::max(py, 0.0)) + std::min(std::max(px, py), 0.0) - radius;
            // A ramp one pixel wide smooths the outline: distance -0.5 is fully covered, 0 half,
            // 0.5 not at all.
            const double inside = std::clamp(0.5 - distance, 0.0, 1.0);
            const double onEdge = std::clamp(0.5 * dpr + 0.5 - std::abs(distance), 0.0, 1.0);
            if (inside <= 0 && onEdge <= 0) {
                // A new QImage starts with undefined pixels, so the corners must be cleared
                // explicitly.
                line[x] = 0;
                continue;
            }
            FacePixel pixel;
            if (artLine) {
                const QRgb a = artLine[x];
                pixel = {qRed(a) / 255.0, qGreen(a) / 255.0, qBlue(a) / 255.0, qAlpha(a) / 255.0};
            } else {
                const double t = std::clamp((x * static_cast<double>(width) + y * static_cast<double>(height)) / washLength, 0.0, 1.0);
                const FacePixel wash{washStart.r + (washEnd.r - washStart.r) * t, washStart.g + (washEnd.g - washStart.g) * t,
                                     washStart.b + (washEnd.b - washStart.b) * t, washStart.a + (washEnd.a - washStart.a) * t};
                pixel = faceOver(wash, surface);
            }
            line[x] = faceRgb(faceOver(faceScaled(edge, onEdge), faceScaled(pixel, inside)));
        }
    }
    return face;
}

}  // namespace kw::app
