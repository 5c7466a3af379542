#include "DesignSystem/SystemSymbol.hpp"

#include "DesignSystem/KeptPicture.hpp"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPainter>

// The symbols are compiled into the static library; the linker keeps them only when this
// reference pulls them in.
static void initializeSymbolResources() { Q_INIT_RESOURCE(DesignSystem); }

namespace kw::app::SystemSymbol {

namespace {

QString resourcePath(const QString& name) { return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg"); }

// Drawn through Qt's SVG image plugin, which brings the SVG library with it on the first drawing
// instead of at the program's start (the first frame draws no symbol).
QImageReader symbolReader(const QString& name) { return QImageReader(resourcePath(name), "svg"); }

void ensureResources() {
    static const bool done = [] {
        initializeSymbolResources();
        return true;
    }();
    (void)done;
}

}  // namespace

bool exists(const QString& name) {
    ensureResources();
    return QFile::exists(resourcePath(name));
}

// Parsing and drawing an SVG costs far more than drawing an image, and a screen draws the same
// few symbols over and over: each tinted drawing is kept by name, size, scale and colour.
QImage tintedImage(const QString& name, const QSizeF& size, double dpr, const QColor& tint) {
    static QHash<QString, QImage> cache;
    const QSize pixels = (size * dpr).toSize().expandedTo(QSize(1, 1));
    const QString key = name + QLatin1Char('|') + QString::number(pixels.width()) + QLatin1Char('x') +
                        QString::number(pixels.height()) + QLatin1Char('|') + QString::number(tint.rgba(), 16);
    if (const auto found = cache.constFind(key); found != cache.constEnd()) return *found;
    QImageReader reader = symbolReader(name);
    reader.setScaledSize(pixels);
    QImage image = reader.read().convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.size() != pixels) {
        image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
    } else {
        // Drawn in black, then every drawn pixel takes the tint.
        QPainter p(&image);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), tint);
        p.end();
        image = keptPicture(image);
    }
    image.setDevicePixelRatio(dpr);
    if (cache.size() > 512) cache.clear();
    cache.insert(key, image);
    return image;
}

void paint(QPainter& painter, const QString& name, const QRectF& bounds, const QColor& tint) {
    ensureResources();
    if (bounds.isEmpty()) return;
    static QHash<QString, QSizeF> defaultSizes;
    auto size = defaultSizes.value(name);
    if (size.isEmpty()) {
        size = symbolReader(name).size();
        if (size.isEmpty()) return;
        defaultSizes.insert(name, size);
    }
    size.scale(bounds.size(), Qt::KeepAspectRatio);
    const QRectF target(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2,
                        size.width(), size.height());
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    painter.drawImage(target, tintedImage(name, target.size(), dpr, tint));
}

QPixmap pixmap(const QString& name, const QColor& tint, int pixelSize, double devicePixelRatio) {
    QPixmap result(QSize(pixelSize, pixelSize) * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    paint(painter, name, QRectF(0, 0, pixelSize, pixelSize), tint);
    painter.end();
    return keptPicture(result);
}

}  // namespace kw::app::SystemSymbol
