/*
 * Draws the brand's mark and builds the small rows that go with it. The glyph is a set of capsules
 * computed from whatever rectangle it is given, and one static paint routine serves both the bare
 * glyph widget and the logo tile, so the two cannot differ in shape. The tile's widget is larger
 * than the tile itself: size hint and painting take the same shadow margins, which keeps the
 * drawing inside the widget. The lockup sets that tile beside the app's name and, when given, a
 * version.
 */
#include "DesignSystem/BrandMarks.hpp"

#include "DesignSystem/DesignFonts.hpp"
#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/Shapes.hpp"
#include "DesignSystem/SymbolView.hpp"
#include "DesignSystem/TokenLabel.hpp"
#include "Foundation/Brand.hpp"
#include "Platform/Bundle.hpp"

#include <QBoxLayout>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace kw::app {

namespace {

// Room around a tile for its shadow, as a share of the tile's side.
QMarginsF tileShadowMargins(double size) {
    // A size of 100 gives a blur of 12, so 7.2 on three sides and 11.2 below, where the shadow is
    // shifted down by 4. Both factors repeat those in LogoMarkGeometry::forSize and must change
    // with them.
    const double blur = 0.12 * size;
    return {blur * 0.6, blur * 0.6, blur * 0.6, blur * 0.6 + 0.04 * size};
}

}  // namespace

// HalvornGlyph

HalvornGlyph::HalvornGlyph(QWidget* parent) : QWidget(parent) { setAccessibleName(QString::fromUtf8(Brand::appName)); }

// All figures are shares of the shorter side, and the square they span is centred, so oblong
// bounds never stretch the glyph. In bounds of 200 by 100 at the origin, the square starts at x =
// 50 and the first capsule is 8.3 wide, 33.4 tall and centred at (83.6, 51.2). The other two share
// one rectangle and cross at plus and minus 38 degrees.
std::vector<GlyphCapsule> HalvornGlyph::capsules(const QRectF& bounds) {
    const double s = std::min(bounds.width(), bounds.height());
    const QPointF origin(bounds.center().x() - s / 2, bounds.center().y() - s / 2);
    auto capsule = [&](double width, double height, double x, double y, double rotation) {
        const QPointF centre = origin + QPointF(x * s, y * s);
        return GlyphCapsule{QRectF(centre.x() - width * s / 2, centre.y() - height * s / 2, width * s, height * s),
                            rotation};
    };
    return {capsule(0.083, 0.334, 0.336, 0.512, 0), capsule(0.083, 0.414, 0.566, 0.512, 38),
            capsule(0.083, 0.414, 0.566, 0.512, -38)};
}

void HalvornGlyph::paint(QPainter& painter, const QRectF& bounds, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (const GlyphCapsule& c : capsules(bounds)) {
        // Each capsule turns about its own centre; without this inner save and restore, one
        // capsule's rotation would carry over to the next.
        painter.save();
        painter.translate(c.rect.center());
        painter.rotate(c.rotation);
        painter.translate(-c.rect.center());
        painter.drawPath(Shapes::capsule(c.rect));
        painter.restore();
    }
    painter.restore();
}

void HalvornGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), palette().color(QPalette::WindowText));
}

// LogoMark

LogoMarkGeometry LogoMarkGeometry::forSize(double size) {
    return {0.225 * size, 0.12 * size, 0.04 * size, HalvornGlyph::capsules(QRectF(0, 0, size, size))};
}

LogoMark::LogoMark(double size, QWidget* parent) : QWidget(parent), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QString::fromUtf8(Brand::appName));
}

QSize LogoMark::sizeHint() const {
    const QMarginsF m = tileShadowMargins(size_);
    return QSize(static_cast<int>(std::ceil(size_ + m.left() + m.right())),
                 static_cast<int>(std::ceil(size_ + m.top() + m.bottom())));
}

QRectF LogoMark::tileRect() const {
    const QMarginsF m = tileShadowMargins(size_);
    return QRectF(m.left(), m.top(), size_, size_);
}

// Painted back to front: shadow, tile, glyph, then the hairline, which would be hidden if drawn
// before the tile. Tile and glyph stay white and black in every appearance; the hairline alone is
// resolved for this widget.
void LogoMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const LogoMarkGeometry geometry = LogoMarkGeometry::forSize(size_);
    const QRectF tile = tileRect();
    Shapes::paintShadow(painter, tile, geometry.cornerRadius, QColor::fromRgbF(0, 0, 0, 0.05f), geometry.shadowRadius,
                        geometry.shadowOffsetY);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawPath(Shapes::continuousRoundedRect(tile, geometry.cornerRadius));
    HalvornGlyph::paint(painter, tile, Qt::black);
    Shapes::strokeInside(painter, tile, geometry.cornerRadius, DS::hairline.resolved(this), 1);
}

// BrandLockup

// The marketing version of the main bundle's information dictionary, read at each call.
std::optional<QString> BrandLockup::applicationVersion() {
    const auto bundle = platform::Bundle::main();
    if (!bundle) return std::nullopt;
    const auto version = bundle->infoString("CFBundleShortVersionString");
    if (!version) return std::nullopt;
    return QString::fromStdString(*version);
}

// Whether a version is shown is settled here, since its label is created only when one is given.
// The stretches centre the text beside the mark and push spare width to the right.
BrandLockup::BrandLockup(double markSize, double nameSize, std::optional<QString> version, QWidget* parent)
    : QWidget(parent), showsVersion_(version.has_value()) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    row->addWidget(new LogoMark(markSize, this));
    auto* column = new QVBoxLayout();
    column->setSpacing(1);
    column->addStretch(1);
    column->addWidget(new TokenLabel(QString::fromUtf8(Brand::appName), DS::ink, DesignFonts::system(nameSize, QFont::DemiBold), this));
    if (version) column->addWidget(new TokenLabel(*version, DS::inkSecondary, DesignFonts::monospaced(9, QFont::Medium), this));
    column->addStretch(1);
    row->addLayout(column);
    row->addStretch(1);
    setAccessibleName(QString::fromUtf8(Brand::appName));
}

// InfoNote

InfoNote::InfoNote(const QString& text, QWidget* trailing, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    row->addWidget(new SymbolView(QStringLiteral("info.circle.fill"), DS::info, 14, 0, this), 0, Qt::AlignVCenter);
    auto* label = new TokenLabel(text, DS::inkSecondary, DesignFonts::system(13), this);
    label->setWordWrap(true);
    row->addWidget(label, 1);
    row->addSpacing(8);
    // Adding it to the layout makes this note the parent of `trailing`, which is then deleted with
    // the note.
    if (trailing) row->addWidget(trailing, 0, Qt::AlignVCenter);
    setAccessibleName(text);
}

// HalvornLinks

const QUrl& HalvornLinks::support() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QUrl url(QStringLiteral("https://halvorn.app/support"));
    return url;
}

const QUrl& HalvornLinks::discord() {
    static const QUrl url(QStringLiteral("https://discord.gg/halvorn"));
    return url;
}

}  // namespace kw::app
