// A picture kept after painting keeps its pixels and pixel ratio, as an image or a pixmap, and
// is a picture of its own: painting the one painted into afterwards leaves it alone. Kept
// without its repeats, it gives back the same pixels whole, and keeps less only where lines
// repeat.

#include "App/AppTesting.hpp"
#include "DesignSystem/KeptPicture.hpp"

#include <gtest/gtest.h>

#include <QPainter>

namespace kw::app {
namespace {

template <typename Picture>
void paintMark(Picture& picture, const QColor& colour) {
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(2.5, 3.25, 11, 7));
}

TEST(KeptPictureTests, KeepsPixelsAndRatioApartFromThePictureItCopies) {
    test::application();
    for (const double ratio : {1.0, 1.5, 2.0}) {
        QImage image(QSize(16, 12) * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        paintMark(image, QColor(20, 120, 200, 180));
        const QImage drawn = image.copy();
        const QImage kept = keptPicture(image);
        EXPECT_EQ(kept.devicePixelRatio(), ratio);
        EXPECT_EQ(kept, drawn) << ratio;
        paintMark(image, Qt::red);
        EXPECT_EQ(kept, drawn) << "painting the original afterwards changed the kept copy at " << ratio;

        QPixmap pixmap(QSize(16, 12) * ratio);
        pixmap.setDevicePixelRatio(ratio);
        pixmap.fill(Qt::transparent);
        paintMark(pixmap, QColor(20, 120, 200, 180));
        const QPixmap keptPixmap = keptPicture(pixmap);
        EXPECT_EQ(keptPixmap.devicePixelRatio(), ratio);
        EXPECT_EQ(keptPixmap.toImage(), pixmap.toImage()) << ratio;
    }
    EXPECT_TRUE(keptPicture(QImage()).isNull());
    EXPECT_TRUE(keptPicture(QPixmap()).isNull());
}

// A card-like picture: a soft edge around a plain rounded face, with a mark near one corner, so
// that a run of columns and a run of rows repeat between the corners and the mark.
QImage cardPicture(const QSize& size, double ratio, QImage::Format format) {
    QImage image(size * ratio, format);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 40), 3));
    painter.setBrush(QColor(200, 210, 220));
    const QRectF face = QRectF(QPointF(0, 0), QSizeF(size)).adjusted(6.5, 5.25, -6.5, -8.75);
    painter.drawRoundedRect(face, 14, 14);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(90, 40, 160, 150));
    painter.drawEllipse(QRectF(face.right() - 30, face.bottom() - 30, 18, 18));
    return image;
}

TEST(KeptPictureTests, ACompactPictureGivesBackTheWholePictureAndKeepsLessWhereLinesRepeat) {
    test::application();
    struct Case {
        const char* name;
        QImage picture;
        bool repeats;  // keeps fewer bytes than the whole picture
    };
    QImage noise(40, 30, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < noise.height(); ++y) {
        for (int x = 0; x < noise.width(); ++x) noise.setPixel(x, y, qPremultiply(qRgba(x * 6, y * 8, (x * y) % 256, 200)));
    }
    QImage stripes(60, 20, QImage::Format_RGB32);  // every column differs, every row repeats
    for (int y = 0; y < stripes.height(); ++y) {
        for (int x = 0; x < stripes.width(); ++x) stripes.setPixel(x, y, qRgb(x * 4, 0, 255 - x * 4));
    }
    QImage dot(1, 1, QImage::Format_ARGB32_Premultiplied);
    dot.fill(Qt::blue);
    const Case cases[] = {
        {"card at 1x", cardPicture(QSize(180, 190), 1.0, QImage::Format_ARGB32_Premultiplied), true},
        {"card at 2x", cardPicture(QSize(120, 130), 2.0, QImage::Format_ARGB32_Premultiplied), true},
        {"card, opaque format", cardPicture(QSize(100, 80), 1.0, QImage::Format_RGB32), true},
        {"rows that repeat", stripes, true},
        {"nothing repeats", noise, false},
        {"not 32-bit", cardPicture(QSize(100, 80), 1.0, QImage::Format_Alpha8), false},
        {"a single pixel", dot, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage painted = c.picture;
        const QImage drawn = painted.copy();
        const CompactPicture compact(painted);
        EXPECT_EQ(compact.size(), drawn.size());
        EXPECT_EQ(compact.devicePixelRatio(), drawn.devicePixelRatio());
        if (c.repeats) {
            EXPECT_LT(compact.keptBytes(), drawn.sizeInBytes() / 2);
        } else {
            EXPECT_EQ(compact.keptBytes(), drawn.sizeInBytes());
        }
        const QImage whole = compact.whole();
        EXPECT_EQ(whole.devicePixelRatio(), drawn.devicePixelRatio());
        EXPECT_EQ(whole.format(), drawn.format());
        EXPECT_EQ(whole, drawn);
        // The compact picture is its own: painting the original afterwards leaves it alone.
        painted.fill(Qt::red);
        EXPECT_EQ(compact.whole(), drawn);
    }
    EXPECT_TRUE(CompactPicture().isNull());
    EXPECT_TRUE(CompactPicture(QImage()).isNull());
}

}  // namespace
}  // namespace kw::app
