#include "DesignSystem/Shapes.hpp"

#include "DesignSystem/KeptPicture.hpp"

#include <QCache>
#include <QCoreApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace kw::app::Shapes {

QPainterPath continuousRoundedRect(const QRectF& rect, double radius) {
    QPainterPath path;
    if (rect.isEmpty()) return path;
    const double limit = std::min(rect.width(), rect.height()) / 2.0;
    radius = std::max(0.0, radius);
    if (radius <= 0) {
        path.addRect(rect);
        return path;
    }
    // The curve's reach along each edge and its control points' distance from the corner. When
    // the reach has to shrink to fit, the corner tends to a circular arc (a capsule's end).
    double reach = radius * 1.28;
    double control = reach * 0.2915;
    if (reach > limit) {
        reach = limit;
        control = reach * 0.4477;
    }
    const double l = rect.left(), t = rect.top(), r = rect.right(), b = rect.bottom();
    path.moveTo(l + reach, t);
    path.lineTo(r - reach, t);
    path.cubicTo(r - control, t, r, t + control, r, t + reach);
    path.lineTo(r, b - reach);
    path.cubicTo(r, b - control, r - control, b, r - reach, b);
    path.lineTo(l + reach, b);
    path.cubicTo(l + control, b, l, b - control, l, b - reach);
    path.lineTo(l, t + reach);
    path.cubicTo(l, t + control, l + control, t, l + reach, t);
    path.closeSubpath();
    return path;
}

QPainterPath capsule(const QRectF& rect) {
    return continuousRoundedRect(rect, std::min(rect.width(), rect.height()));
}

void strokeInside(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double width) {
    if (width <= 0 || color.alpha() == 0) return;
    const double half = width / 2.0;
    QPen pen(color, width);
    pen.setJoinStyle(Qt::MiterJoin);
    pen.setMiterLimit(10);
    painter.save();
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(continuousRoundedRect(rect.adjusted(half, half, -half, -half), std::max(0.0, radius - half)));
    painter.restore();
}

namespace {

// Concentric layers, each adding a little opacity, fall off towards the outside like a blur.
void paintShadowLayers(QPainter& painter, const QRectF& moved, double radius, const QColor& color, double blur) {
    const int steps = std::clamp(static_cast<int>(blur), 2, 12);
    QColor layer = color;
    layer.setAlphaF(color.alphaF() / static_cast<float>(steps) * 1.6f);
    for (int i = steps; i >= 1; --i) {
        const double spread = blur * (static_cast<double>(i) / steps) * 0.6;
        painter.setBrush(layer);
        painter.drawPath(continuousRoundedRect(moved.adjusted(-spread, -spread, spread, spread), radius + spread));
    }
}

}  // namespace

void paintShadowLayered(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double blur,
                        double dy) {
    if (color.alpha() == 0) return;
    painter.save();
    painter.setPen(Qt::NoPen);
    if (blur <= 0) {
        painter.setBrush(color);
        painter.drawPath(continuousRoundedRect(rect.translated(0, dy), radius));
    } else {
        paintShadowLayers(painter, rect.translated(0, dy), radius, color, blur);
    }
    painter.restore();
}

namespace {

// Kept by size and look, on the GUI thread; its cost is the bytes kept.
QCache<QString, CompactPicture>& shadowPictures() {
    static QCache<QString, CompactPicture> pictures(2 << 20);
    return pictures;
}

}  // namespace

void paintShadow(QPainter& painter, const QRectF& rect, double radius, const QColor& color, double blur, double dy) {
    if (color.alpha() == 0) return;
    // The layers are a dozen antialiased fills: drawn once per size and look into a cached
    // picture, then copied, so a grid repainting every tile at each keystroke only blits. The
    // picture keeps the shape's position within its pixel, so the copy lands on the same pixels.
    // A painter that scales, rotates or fades draws the layers itself, as the copy would not match;
    // so does one off the GUI thread, where the cache cannot be used.
    const QTransform& transform = painter.worldTransform();
    const QPaintDevice* device = painter.device();
    const bool guiThread = QCoreApplication::instance() != nullptr &&
                           QThread::currentThread() == QCoreApplication::instance()->thread();
    if (blur <= 0 || !guiThread || transform.type() > QTransform::TxTranslate || painter.opacity() < 1.0 ||
        device == nullptr || painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
        paintShadowLayered(painter, rect, radius, color, blur, dy);
        return;
    }
    const QRectF moved = rect.translated(0, dy);
    const double ratio = device->devicePixelRatioF();
    const double reach = blur * 0.6;
    const QRectF bounds = moved.adjusted(-reach, -reach, reach, reach);
    // Where the bounds start in device pixels: a whole part the copy goes to, a fraction drawn in.
    const QPointF start = (bounds.topLeft() + QPointF(transform.dx(), transform.dy())) * ratio;
    const QPointF whole(std::floor(start.x()), std::floor(start.y()));
    const QPointF fraction = start - whole;
    const QString key = QStringLiteral("%1:%2:%3:%4:%5:%6:%7:%8:%9")
                            .arg(rect.width(), 0, 'f', 3)
                            .arg(rect.height(), 0, 'f', 3)
                            .arg(radius, 0, 'f', 3)
                            .arg(static_cast<quint64>(color.rgba64()), 16, 16)
                            .arg(blur, 0, 'f', 3)
                            .arg(ratio, 0, 'f', 3)
                            .arg(fraction.x(), 0, 'f', 3)
                            .arg(fraction.y(), 0, 'f', 3)
                            .arg(painter.testRenderHint(QPainter::Antialiasing) ? 1 : 0);
    CompactPicture made;
    const CompactPicture* shadow = shadowPictures().object(key);
    if (shadow == nullptr) {
        QImage picture(static_cast<int>(std::ceil(bounds.width() * ratio + fraction.x())) + 1,
                       static_cast<int>(std::ceil(bounds.height() * ratio + fraction.y())) + 1,
                       QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        picture.setDevicePixelRatio(ratio);
        QPainter layers(&picture);
        layers.setRenderHint(QPainter::Antialiasing, painter.testRenderHint(QPainter::Antialiasing));
        layers.setPen(Qt::NoPen);
        const QPointF offset = fraction / ratio + QPointF(reach, reach);
        paintShadowLayers(layers, QRectF(offset, moved.size()), radius, color, blur);
        layers.end();
        // Kept without its repeats: the corners and one line of each edge.
        made = CompactPicture(picture);
        shadowPictures().insert(key, new CompactPicture(made), made.keptBytes());
        shadow = &made;
    }
    // At the ratio it was painted at, which the key holds.
    painter.drawImage(whole / ratio - QPointF(transform.dx(), transform.dy()), shadow->whole());
}

QBrush diagonalGradient(const QRectF& rect, const QColor& start, const QColor& end) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    return QBrush(gradient);
}

}  // namespace kw::app::Shapes
