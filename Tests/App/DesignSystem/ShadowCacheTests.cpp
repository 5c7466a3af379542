// The soft shadow drawn from its cache lands on the pixels the layers themselves fill, wherever
// the shape sits within its pixel and at either pixel ratio; painters the copy cannot serve draw
// the layers.

#include "App/AppTesting.hpp"
#include "DesignSystem/Shapes.hpp"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPixmapCache>

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace kw::app {
namespace {

// A canvas of `size` points at `ratio`, filled with `ground`, painted antialiased.
QImage paintedOn(double ratio, const QSize& size, const QColor& ground, const std::function<void(QPainter&)>& paint) {
    QImage image(QSizeF(size * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(ground);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    paint(painter);
    return image;
}

QImage painted(double ratio, const std::function<void(QPainter&)>& paint) {
    return paintedOn(ratio, QSize(120, 80), Qt::white, paint);
}

// The largest difference of any channel of any pixel.
int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* left = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* right = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            largest = std::max({largest, std::abs(qRed(left[x]) - qRed(right[x])),
                                std::abs(qGreen(left[x]) - qGreen(right[x])),
                                std::abs(qBlue(left[x]) - qBlue(right[x])), std::abs(qAlpha(left[x]) - qAlpha(right[x]))});
        }
    }
    return largest;
}

TEST(ShadowCacheTests, TheCachedShadowMatchesItsLayersWhereverItIsDrawn) {
    test::application();
    QPixmapCache::clear();
    const QColor shadow = QColor::fromRgbF(0.1f, 0.1f, 0.12f, 0.45f);
    struct Case {
        double ratio;
        QPointF translation;
        QRectF shape;
    };
    const Case cases[] = {
        {1, {0, 0}, {20, 20, 60, 30}},
        {1, {0.5, 0.25}, {20.3, 19.7, 60, 30}},
        {2, {0, 0}, {20, 20, 60, 30}},
        {2, {3.75, 1.5}, {20.4, 20.6, 60.5, 30.25}},
    };
    for (const auto& c : cases) {
        const auto layered = painted(c.ratio, [&](QPainter& p) {
            p.translate(c.translation);
            Shapes::paintShadowLayered(p, c.shape, 10, shadow, 12, 4);
        });
        // Twice: the first draws the picture, the second copies it from the cache.
        for (int round = 0; round < 2; ++round) {
            const auto cached = painted(c.ratio, [&](QPainter& p) {
                p.translate(c.translation);
                Shapes::paintShadow(p, c.shape, 10, shadow, 12, 4);
            });
            // Blending a dozen layers onto a clear picture and then onto white rounds a little
            // differently from blending each onto white: a few levels of 255, no more.
            EXPECT_LE(largestDifference(cached, layered), 3) << c.ratio << " " << c.shape.x() << " round " << round;
        }
    }
}

// The picture is kept as its corners and one line of each edge and laid out again when drawn:
// on a clear canvas (where blending adds nothing) it puts back exactly the pixels the layers fill,
// for long and short shapes, capsules, wide blurs and fractional pixel ratios alike.
TEST(ShadowCacheTests, TheShadowLaidOutAgainIsThePixelsOfItsLayers) {
    test::application();
    struct Case {
        double ratio;
        QRectF shape;
        double radius, blur, dy;
    };
    const Case cases[] = {
        {1, {10, 10, 188, 188}, 20, 12, 4},         // a game card's art
        {1, {10.3, 9.6, 124, 42}, 12, 7, 2},       // a button
        {2, {10, 10, 188, 188}, 20, 12, 4},
        {1.25, {10.2, 10.4, 150.5, 60.25}, 10, 12, 4},
        {1.5, {11, 12, 90, 33}, 16.5, 18, 8},      // a capsule: its sides are all curve
        {1.5, {11.3, 12.7, 301, 17}, 5, 10, 3},
        {3, {8.1, 8.9, 40, 40}, 8, 2.88, 0.96},
        {1, {10, 10, 6, 200}, 3, 12, 4},           // narrower than its corners
    };
    const auto clear = [](double ratio, const QSize& size, const std::function<void(QPainter&)>& paint) {
        return paintedOn(ratio, size, Qt::transparent, paint);
    };
    const QColor shadow = QColor::fromRgbF(0.05f, 0.05f, 0.1f, 0.35f);
    for (const auto& c : cases) {
        const QSize canvas(static_cast<int>(c.shape.right()) + 40, static_cast<int>(c.shape.bottom()) + 40);
        const auto layered = clear(c.ratio, canvas, [&](QPainter& p) {
            Shapes::paintShadowLayered(p, c.shape, c.radius, shadow, c.blur, c.dy);
        });
        for (int round = 0; round < 2; ++round) {
            const auto cached = clear(c.ratio, canvas, [&](QPainter& p) {
                Shapes::paintShadow(p, c.shape, c.radius, shadow, c.blur, c.dy);
            });
            EXPECT_EQ(largestDifference(cached, layered), 0) << c.ratio << " " << c.shape.width() << "x" << c.shape.height()
                                                             << " round " << round;
        }
    }
}

TEST(ShadowCacheTests, PaintersACopyCannotServeDrawTheLayers) {
    test::application();
    const QColor shadow = QColor::fromRgbF(0, 0, 0, 0.3f);
    const std::function<void(QPainter&)> setups[] = {
        [](QPainter& p) { p.scale(1.5, 1.5); },
        [](QPainter& p) { p.setOpacity(0.5); },
        [](QPainter& p) { p.setCompositionMode(QPainter::CompositionMode_Multiply); },
    };
    for (const auto& setup : setups) {
        const auto layered = painted(1, [&](QPainter& p) {
            setup(p);
            Shapes::paintShadowLayered(p, {10, 10, 50, 30}, 8, shadow, 10, 3);
        });
        const auto drawn = painted(1, [&](QPainter& p) {
            setup(p);
            Shapes::paintShadow(p, {10, 10, 50, 30}, 8, shadow, 10, 3);
        });
        EXPECT_EQ(largestDifference(drawn, layered), 0);
    }
}

} // namespace
} // namespace kw::app
