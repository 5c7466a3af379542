#include "App/AppTesting.hpp"
#include "DesignSystem/Appearance.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "LauncherBrandAssets/LauncherBrandAssets.hpp"
#include "LauncherBrandAssets/LauncherLogo.hpp"

#include <QAccessible>
#include <QPainter>

#include <gtest/gtest.h>

#include <thread>

namespace kw::app {
namespace {

// The badge of `kind` painted at `side` over a neutral grey, with the given marks.
QImage badgeImage(LauncherKind kind, int side, const std::map<LauncherKind, QImage>& marks) {
    QWidget around;
    around.setPalette(lightPalette());
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(128, 128, 128));
    QPainter painter(&image);
    LauncherLogo::paint(painter, QRectF(0, 0, side, side), kind, marks, &around);
    return image;
}

// The box of the pixels that are the mark's colour, within the badge.
QRect markBox(const QImage& image, const QColor& tint) {
    QRect box;
    for (int y = 2; y < image.height() - 2; ++y) {
        for (int x = 2; x < image.width() - 2; ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - tint.red()) + std::abs(c.green() - tint.green()) + std::abs(c.blue() - tint.blue()) < 30) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

bool near(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

TEST(LauncherLogoTest, EveryVendorHasAMarkOfTheExpectedFormAndCustomHasNone) {
    test::application();
    const auto& sources = LauncherBrandAssets::sources();
    ASSERT_EQ(sources.size(), 7u);
    const std::vector<LauncherKind> order{LauncherKind::steam, LauncherKind::epic, LauncherKind::rockstar, LauncherKind::gog,
                                          LauncherKind::ubisoft, LauncherKind::ea, LauncherKind::battlenet};
    for (size_t i = 0; i < order.size(); ++i) {
        SCOPED_TRACE(toString(order[i]));
        EXPECT_EQ(sources[i].first, order[i]);
        const QByteArray& svg = sources[i].second;
        EXPECT_TRUE(svg.startsWith("<svg role=\"img\" viewBox=\"0 0 24 24\" xmlns=\"http://www.w3.org/2000/svg\"><title>"));
        EXPECT_EQ(svg.count("<path "), 1);
        EXPECT_FALSE(svg.contains("fill=")) << "drawn in the default colour";
        EXPECT_GE(svg.size(), 300);
        EXPECT_LE(svg.size(), 2900);
    }
    const auto& images = LauncherBrandAssets::images();
    EXPECT_EQ(images.size(), 7u);
    EXPECT_FALSE(images.contains(LauncherKind::custom));
    EXPECT_EQ(&images, &LauncherBrandAssets::images()) << "decoded once";
}

// Many threads reading a vendor's mark or the table for the first time at once all get the one
// decoded mark, and the table holds those very images: nothing is decoded twice.
TEST(LauncherLogoTest, FirstReadFromManyThreadsDecodesOnce) {
    std::vector<const QImage*> marks(6, nullptr);
    std::vector<const std::map<LauncherKind, QImage>*> seen(6, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&marks, i] { marks[i] = &LauncherBrandAssets::mark(LauncherKind::epic); });
        threads.emplace_back([&seen, i] { seen[i] = &LauncherBrandAssets::images(); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto* table : seen) EXPECT_EQ(table, seen.front());
    for (const auto* mark : marks) EXPECT_EQ(mark, marks.front());
    for (const auto& [kind, image] : *seen.front()) {
        SCOPED_TRACE(toString(kind));
        EXPECT_EQ(image.cacheKey(), LauncherBrandAssets::mark(kind).cacheKey()) << "one decoded image for both";
        // The binding is copied in by name: the sanitizer build's clang refuses capturing one.
        EXPECT_EQ(image, LauncherBrandAssets::decode({{kind, [kind = kind] {
                                                          for (const auto& [source, svg] : LauncherBrandAssets::sources())
                                                              if (source == kind) return svg;
                                                          return QByteArray();
                                                      }()}}).at(kind));
    }
    EXPECT_TRUE(LauncherBrandAssets::mark(LauncherKind::custom).isNull());
}

// The widget's badge draws the vendor's own mark, as the badge drawn from the whole table does.
TEST(LauncherLogoTest, TheBadgeOfOneVendorIsTheBadgeOfTheTable) {
    test::application();
    QWidget around;
    around.setPalette(lightPalette());
    for (LauncherKind kind : {LauncherKind::steam, LauncherKind::rockstar, LauncherKind::custom}) {
        SCOPED_TRACE(toString(kind));
        QImage own(44, 44, QImage::Format_ARGB32_Premultiplied);
        own.fill(QColor(128, 128, 128));
        {
            QPainter painter(&own);
            LauncherLogo::paint(painter, QRectF(0, 0, 44, 44), kind, &around);
        }
        QImage fromTable(44, 44, QImage::Format_ARGB32_Premultiplied);
        fromTable.fill(QColor(128, 128, 128));
        {
            QPainter painter(&fromTable);
            LauncherLogo::paint(painter, QRectF(0, 0, 44, 44), kind, LauncherBrandAssets::images(), &around);
        }
        EXPECT_EQ(own, fromTable);
    }
}

TEST(LauncherLogoTest, BackgroundsTintsAndInsetsByKind) {
    test::application();
    struct Case {
        LauncherKind kind;
        QColor background;
        QColor tint;
        double inset;
    };
    const std::vector<Case> cases{
        {LauncherKind::steam, QColor::fromRgbF(0.08f, 0.18f, 0.29f), Qt::white, 0.19},
        {LauncherKind::epic, QColor::fromRgbF(0.16f, 0.16f, 0.18f), Qt::white, 0.15},
        {LauncherKind::rockstar, QColor::fromRgbF(0.99f, 0.69f, 0.09f), Qt::black, 0.19},
        {LauncherKind::gog, QColor::fromRgbF(0.43f, 0.19f, 0.46f), Qt::white, 0.19},
        {LauncherKind::ubisoft, QColor::fromRgbF(0.18f, 0.18f, 0.21f), Qt::white, 0.19},
        {LauncherKind::ea, QColor::fromRgbF(0.94f, 0.27f, 0.29f), Qt::white, 0.19},
        {LauncherKind::battlenet, QColor::fromRgbF(0.08f, 0.34f, 0.61f), Qt::white, 0.19},
    };
    const int side = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(toString(c.kind));
        EXPECT_EQ(LauncherLogo::markTint(c.kind), c.tint);
        EXPECT_DOUBLE_EQ(LauncherLogo::markInset(c.kind), c.inset);
        const QImage image = badgeImage(c.kind, side, LauncherBrandAssets::images());
        // Inside the shape but outside the mark's square: the vendor's colour.
        EXPECT_TRUE(near(image.pixelColor(side / 2, 8), c.background)) << image.pixelColor(side / 2, 8).name().toStdString();
        // The mark fits inside its inset and reaches it on at least one axis (aspect fit).
        const QRect box = markBox(image, c.tint);
        ASSERT_FALSE(box.isEmpty());
        const int inset = static_cast<int>(side * c.inset);
        EXPECT_GE(box.left(), inset - 1);
        EXPECT_GE(box.top(), inset - 1);
        EXPECT_LE(box.right(), side - inset);
        EXPECT_LE(box.bottom(), side - inset);
        const int room = side - 2 * inset;
        EXPECT_TRUE(box.width() >= room - 6 || box.height() >= room - 6) << box.width() << "x" << box.height();
    }
}

// The marks are kept for the whole run as coverage alone, one byte a pixel, and draw the very
// badges that full-colour masks of the same coverage draw.
TEST(LauncherLogoTest, MasksKeepCoverageOnlyAndDrawTheSameBadges) {
    test::application();
    const auto& masks = LauncherBrandAssets::images();
    std::map<LauncherKind, QImage> fullColour;
    for (const auto& [kind, mask] : masks) {
        SCOPED_TRACE(toString(kind));
        EXPECT_EQ(mask.format(), QImage::Format_Alpha8);
        EXPECT_EQ(mask.size(), QSize(LauncherBrandAssets::maskSide, LauncherBrandAssets::maskSide));
        fullColour.emplace(kind, mask.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    }
    for (const auto& [kind, mask] : masks) {
        for (int side : {16, 28, 44, 200}) {
            SCOPED_TRACE(toString(kind) + " at " + std::to_string(side));
            EXPECT_EQ(badgeImage(kind, side, masks), badgeImage(kind, side, fullColour));
        }
    }
}

// A drawing that does not decode leaves its vendor without a mark: the dashed placeholder on the
// vendor's own colour. The custom kind always gets the placeholder on the recessed fill.
TEST(LauncherLogoTest, UndecodableDrawingAndCustomShowThePlaceholder) {
    test::application();
    const auto decoded = LauncherBrandAssets::decode({{LauncherKind::steam, QByteArray("<svg><path d=\"M0")},
                                                      {LauncherKind::epic, QByteArray("not a drawing")},
                                                      {LauncherKind::gog, LauncherBrandAssets::sources()[3].second}});
    EXPECT_FALSE(decoded.contains(LauncherKind::steam));
    EXPECT_FALSE(decoded.contains(LauncherKind::epic));
    EXPECT_TRUE(decoded.contains(LauncherKind::gog));

    QWidget around;
    around.setPalette(lightPalette());
    const QColor secondary = DS::inkSecondary.resolved(&around);
    for (LauncherKind kind : {LauncherKind::steam, LauncherKind::custom}) {
        SCOPED_TRACE(toString(kind));
        const QImage image = badgeImage(kind, 100, decoded);
        const QColor background = LauncherLogo::background(kind, &around);
        EXPECT_TRUE(near(image.pixelColor(50, 6), background));
        // The placeholder symbol in the secondary ink sits in the middle; no white mark.
        const QColor strongest = test::strongestPixel(image, QRect(26, 26, 48, 48), background);
        const double a = secondary.alphaF();
        const QColor blended = QColor::fromRgbF(static_cast<float>(secondary.redF() * a + background.redF() * (1 - a)),
                                                static_cast<float>(secondary.greenF() * a + background.greenF() * (1 - a)),
                                                static_cast<float>(secondary.blueF() * a + background.blueF() * (1 - a)));
        EXPECT_TRUE(near(strongest, blended, 12)) << strongest.name().toStdString() << " " << blended.name().toStdString();
        EXPECT_TRUE(markBox(image, Qt::white).isEmpty());
    }
    EXPECT_EQ(LauncherLogo::background(LauncherKind::custom, &around), DS::inset.resolved(&around));
}

// At any size the corner stays a quarter of the side and the border one pixel wide.
TEST(LauncherLogoTest, CornerAndBorderScaleWithTheSide) {
    test::application();
    for (int side : {24, 40, 96}) {
        SCOPED_TRACE(side);
        const QImage image = badgeImage(LauncherKind::battlenet, side, {});
        // The corner pixel lies outside a radius of side/4; the middle of an edge is the border.
        EXPECT_TRUE(near(image.pixelColor(0, 0), QColor(128, 128, 128)));
        const double r = side * 0.25;
        const int probe = static_cast<int>(r * 0.25);
        EXPECT_TRUE(near(image.pixelColor(probe, probe), QColor(128, 128, 128), 20));
        const QColor inner = image.pixelColor(side / 2, 3);
        const QColor edge = image.pixelColor(side / 2, 0);
        EXPECT_NE(edge, inner) << "a 1-pixel line at the edge";
        EXPECT_TRUE(near(image.pixelColor(side / 2, 1), inner, 2));
    }
}

TEST(LauncherLogoTest, TheBadgeIsSilentToAccessibilityAndTakesNoFocus) {
    test::application();
    LauncherLogo logo(LauncherKind::steam, 36);
    EXPECT_EQ(logo.size(), QSize(36, 36));
    EXPECT_TRUE(logo.accessibleName().isEmpty());
    EXPECT_EQ(logo.focusPolicy(), Qt::NoFocus);
}

// Every badge at three sizes, light and dark, for a person to look at.
TEST(LauncherLogoTest, Gallery) {
    test::application();
    for (const auto& [appearance, palette] : test::appearances()) {
        QWidget gallery;
        gallery.setPalette(palette);
        gallery.setAutoFillBackground(true);
        gallery.resize(8 * 110, 3 * 110);
        int column = 0;
        for (LauncherKind kind : {LauncherKind::steam, LauncherKind::epic, LauncherKind::rockstar, LauncherKind::gog,
                                  LauncherKind::ubisoft, LauncherKind::ea, LauncherKind::battlenet, LauncherKind::custom}) {
            int row = 0;
            for (int side : {24, 40, 96}) {
                auto* logo = new LauncherLogo(kind, side, &gallery);
                logo->move(column * 110 + 7, row * 110 + 7);
                ++row;
            }
            ++column;
        }
        gallery.show();
        const QString file = test::screenshotFolder() + QStringLiteral("/launcher-logos-") + appearance + QStringLiteral(".png");
        ASSERT_TRUE(gallery.grab().toImage().save(file)) << file.toStdString();
    }
}

}  // namespace
}  // namespace kw::app
