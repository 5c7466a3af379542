// A picture kept after painting keeps its pixels and pixel ratio, as an image or a pixmap, and
// is a picture of its own: painting the one painted into afterwards leaves it alone.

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

}  // namespace
}  // namespace kw::app
