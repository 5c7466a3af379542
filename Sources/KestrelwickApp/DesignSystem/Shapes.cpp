#include "DesignSystem/Shapes.hpp"

#include <QCache>
#include <QCoreApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>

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

// A shadow picture kept without its repeats. Between the corners every column of the picture is
// the same (the straight top and bottom edges), and so is every row between them (the sides):
// of each such run one line is kept and the picture is put back together when drawn. What is
// kept is then the corners and one line of each edge, whatever the shape's size.
struct ShadowPicture {
    QImage kept;
    QSize size;      // the whole picture, in pixels
    int column = 0;  // the repeated run of columns starts here and spans size.width() - kept.width() + 1
    int row = 0;     // likewise for the rows
};

// The longest run of equal neighbouring lines: columns of `image` when `columns`, else rows.
// Answers where it starts and how long it is (one: nothing repeats).
std::pair<int, int> longestRepeat(const QImage& image, bool columns) {
    const int lines = columns ? image.width() : image.height();
    const auto same = [&](int a, int b) {
        if (!columns) {
            return std::memcmp(image.constScanLine(a), image.constScanLine(b),
                               static_cast<size_t>(image.width()) * sizeof(QRgb)) == 0;
        }
        for (int y = 0; y < image.height(); ++y) {
            const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            if (line[a] != line[b]) return false;
        }
        return true;
    };
    std::pair<int, int> best{0, 1};
    int start = 0;
    for (int line = 1; line <= lines; ++line) {
        if (line < lines && same(line - 1, line)) continue;
        if (line - start > best.second) best = {start, line - start};
        start = line;
    }
    return best;
}

// The picture with every run but the first line of its longest repeat of columns and of rows
// taken out.
ShadowPicture withoutRepeats(const QImage& picture) {
    ShadowPicture kept{picture, picture.size(), 0, 0};
    const auto [column, columns] = longestRepeat(picture, true);
    if (columns > 2) {
        QImage narrower(picture.width() - columns + 1, picture.height(), picture.format());
        if (narrower.isNull()) return kept;
        for (int y = 0; y < picture.height(); ++y) {
            const auto* from = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
            auto* to = reinterpret_cast<QRgb*>(narrower.scanLine(y));
            std::memcpy(to, from, static_cast<size_t>(column + 1) * sizeof(QRgb));
            std::memcpy(to + column + 1, from + column + columns,
                        static_cast<size_t>(picture.width() - column - columns) * sizeof(QRgb));
        }
        kept.kept = narrower;
        kept.column = column;
    }
    const auto [row, rows] = longestRepeat(kept.kept, false);
    if (rows > 2) {
        QImage shorter(kept.kept.width(), kept.kept.height() - rows + 1, picture.format());
        if (shorter.isNull()) return kept;
        const auto bytes = static_cast<size_t>(kept.kept.width()) * sizeof(QRgb);
        for (int y = 0; y < shorter.height(); ++y) {
            std::memcpy(shorter.scanLine(y), kept.kept.constScanLine(y <= row ? y : y + rows - 1), bytes);
        }
        kept.kept = shorter;
        kept.row = row;
    }
    return kept;
}

// The whole picture again, each repeated line laid as many times as it was.
QImage restored(const ShadowPicture& shadow) {
    if (shadow.kept.size() == shadow.size) return shadow.kept;
    QImage whole(shadow.size, shadow.kept.format());
    if (whole.isNull()) return whole;
    const int columns = shadow.size.width() - shadow.kept.width() + 1;
    const int rows = shadow.size.height() - shadow.kept.height() + 1;
    const int right = shadow.kept.width() - shadow.column - 1;
    for (int y = 0; y < whole.height(); ++y) {
        const int from = y < shadow.row ? y : y < shadow.row + rows ? shadow.row : y - rows + 1;
        const auto* source = reinterpret_cast<const QRgb*>(shadow.kept.constScanLine(from));
        auto* line = reinterpret_cast<QRgb*>(whole.scanLine(y));
        std::memcpy(line, source, static_cast<size_t>(shadow.column) * sizeof(QRgb));
        std::fill(line + shadow.column, line + shadow.column + columns, source[shadow.column]);
        std::memcpy(line + shadow.column + columns, source + shadow.column + 1, static_cast<size_t>(right) * sizeof(QRgb));
    }
    return whole;
}

// Kept by size and look, on the GUI thread; its cost is the bytes kept.
QCache<QString, ShadowPicture>& shadowPictures() {
    static QCache<QString, ShadowPicture> pictures(2 << 20);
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
    ShadowPicture made;
    const ShadowPicture* shadow = shadowPictures().object(key);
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
        made = withoutRepeats(picture);
        // A picture kept whole is kept as a copy: the one painted into holds the painter's engine.
        if (made.kept.size() == picture.size()) made.kept = picture.copy();
        shadowPictures().insert(key, new ShadowPicture(made), static_cast<qsizetype>(made.kept.sizeInBytes()));
        shadow = &made;
    }
    QImage picture = restored(*shadow);
    picture.setDevicePixelRatio(ratio);
    painter.drawImage(whole / ratio - QPointF(transform.dx(), transform.dy()), picture);
}

QBrush diagonalGradient(const QRectF& rect, const QColor& start, const QColor& end) {
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, start);
    gradient.setColorAt(1, end);
    return QBrush(gradient);
}

}  // namespace kw::app::Shapes
