/*
 * Draws a launcher's badge as a rounded square with either a tinted mark or a placeholder symbol
 * on it. Both static paint overloads and the widget's own paint event end in paintBadge, and
 * differ only in where the decoded mask comes from. A mask that is not null passes through
 * markPixmap, which scales and tints it once and keeps the result in a static table without a
 * lock, so painting belongs on the GUI thread. A null mask selects the placeholder.
 */
#include "LauncherBrandAssets/LauncherLogo.hpp"

#include "DesignSystem/DesignTokens.hpp"
#include "DesignSystem/KeptPicture.hpp"
#include "DesignSystem/SystemSymbol.hpp"
#include "LauncherBrandAssets/LauncherBrandAssets.hpp"

#include <QHash>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kw::app {

LauncherLogo::LauncherLogo(LauncherKind kind, int size, QWidget* parent) : QWidget(parent), kind_(kind), size_(size) {
    setFixedSize(size, size);
    setFocusPolicy(Qt::NoFocus);
    // Clicks pass through to the widget under the badge, so a row that holds one still reacts
    // across its whole width.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

QColor LauncherLogo::background(LauncherKind kind, const QWidget* around) {
    switch (kind) {
        case LauncherKind::steam: return QColor::fromRgbF(0.08f, 0.18f, 0.29f);
        case LauncherKind::epic: return QColor::fromRgbF(0.16f, 0.16f, 0.18f);
        case LauncherKind::rockstar: return QColor::fromRgbF(0.99f, 0.69f, 0.09f);
        case LauncherKind::gog: return QColor::fromRgbF(0.43f, 0.19f, 0.46f);
        case LauncherKind::ubisoft: return QColor::fromRgbF(0.18f, 0.18f, 0.21f);
        case LauncherKind::ea: return QColor::fromRgbF(0.94f, 0.27f, 0.29f);
        case LauncherKind::battlenet: return QColor::fromRgbF(0.08f, 0.34f, 0.61f);
        case LauncherKind::custom: break;
    }
    // Reached by the custom kind; without a widget the token is resolved against the default
    // palette.
    return around ? DS::inset.resolved(around) : DS::inset.resolved(QPalette());
}

// The share is taken off both sides, so 0.15 leaves the mark 70% of the badge and 0.19 leaves 62%.
double LauncherLogo::markInset(LauncherKind kind) { return kind == LauncherKind::epic ? 0.15 : 0.19; }

QColor LauncherLogo::markTint(LauncherKind kind) { return kind == LauncherKind::rockstar ? Qt::black : Qt::white; }

QPixmap LauncherLogo::markPixmap(LauncherKind kind, const QImage& mask, int side, double devicePixelRatio) {
    static QHash<QString, QPixmap> cache;
    // The mask's cacheKey is part of the key, so a different image passed for the same kind and
    // size gets its own entry instead of an older picture.
    const QString key = QString::number(static_cast<int>(kind)) + QLatin1Char('|') + QString::number(side) +
                        QLatin1Char('|') + QString::number(devicePixelRatio) + QLatin1Char('|') +
                        QString::number(mask.cacheKey());
    if (const auto found = cache.constFind(key); found != cache.constEnd()) return *found;
    // Device pixels, at least one so that the image is never null: side 25 at ratio 1.5 gives
    // 37.5, rounded to 38.
    const int pixels = std::max(1, static_cast<int>(std::lround(side * devicePixelRatio)));
    QImage tinted(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
        QPainter painter(&tinted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const double inset = pixels * markInset(kind);
        // The mask is square, so scaling it into the square inside the inset is an aspect fit.
        // Scaled from 32-bit pixels: the raster engine filters a one-byte mask with other rounding.
        const QImage source = mask.format() == QImage::Format_Alpha8
                                  ? mask.convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                  : mask;
        painter.drawImage(QRectF(inset, inset, pixels - 2 * inset, pixels - 2 * inset), source);
        // SourceIn keeps the alpha already drawn and replaces its colour, so the fill tints only
        // the mark and leaves the inset transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), markTint(kind));
    }
    QPixmap pixmap = QPixmap::fromImage(keptPicture(tinted));
    // Makes the picture measure `side` logical pixels again: 80 pixels at ratio 2 draw as 40.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // Bounds the table: once it holds 257 entries the next new one empties it first, and pictures
    // still in use are made again when next painted.
    if (cache.size() > 256) cache.clear();
    cache.insert(key, pixmap);
    return pixmap;
}

namespace {

// The badge with `mark` as its vendor's decoded drawing (a null image: the placeholder).
void paintBadge(QPainter& painter, const QRectF& bounds, LauncherKind kind, const QImage& mark, const QWidget* around) {
    const double side = std::min(bounds.width(), bounds.height());
    // Centres the largest square that fits: bounds 60 by 40 give side 40, starting 10 in from the
    // left.
    const QRectF square(bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side);
    const double radius = side * 0.25;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(square, radius, radius);
    painter.fillPath(shape, LauncherLogo::background(kind, around));

    if (!mark.isNull()) {
        const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        painter.drawPixmap(square.topLeft(),
                           LauncherLogo::markPixmap(kind, mark, static_cast<int>(std::lround(side)), dpr));
    } else {
        const double symbol = side * 0.48;
        const QRectF box(square.center().x() - symbol / 2, square.center().y() - symbol / 2, symbol, symbol);
        SystemSymbol::paint(painter, QStringLiteral("app.dashed"), box,
                            around ? DS::inkSecondary.resolved(around) : DS::inkSecondary.resolved(QPalette()));
    }

    // A 1-point line inside the shape, at any size.
    QColor border = kind == LauncherKind::custom
                        ? (around ? DS::hairline.resolved(around) : DS::hairline.resolved(QPalette()))
                        : QColor(255, 255, 255);
    border.setAlphaF(border.alphaF() * (kind == LauncherKind::custom ? 0.6f : 0.1f));
    painter.setPen(QPen(border, 1));
    painter.setBrush(Qt::NoBrush);
    // A pen straddles its path, so moving the path in by half a point keeps the 1-point line
    // within the fill; the radius shrinks by the same half to stay concentric.
    const QRectF line = square.adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(line, std::max(0.0, radius - 0.5), std::max(0.0, radius - 0.5));
    painter.restore();
}

}  // namespace

void LauncherLogo::paint(QPainter& painter, const QRectF& bounds, LauncherKind kind,
                         const std::map<LauncherKind, QImage>& marks, const QWidget* around) {
    const auto mark = marks.find(kind);
    // A kind absent from `marks` becomes a null image and so gets the placeholder.
    paintBadge(painter, bounds, kind, mark == marks.end() ? QImage() : mark->second, around);
}

void LauncherLogo::paint(QPainter& painter, const QRectF& bounds, LauncherKind kind, const QWidget* around) {
    paintBadge(painter, bounds, kind, LauncherBrandAssets::mark(kind), around);
}

void LauncherLogo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QRectF(rect()), kind_, this);
}

}  // namespace kw::app
