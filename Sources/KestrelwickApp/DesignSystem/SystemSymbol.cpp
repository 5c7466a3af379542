#include "DesignSystem/SystemSymbol.hpp"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

// The symbols are compiled into the static library; the linker keeps them only when this
// reference pulls them in.
static void initializeSymbolResources() { Q_INIT_RESOURCE(DesignSystem); }

namespace kw::app::SystemSymbol {

namespace {

QString resourcePath(const QString& name) { return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg"); }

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

void paint(QPainter& painter, const QString& name, const QRectF& bounds, const QColor& tint) {
    ensureResources();
    QSvgRenderer renderer(resourcePath(name));
    if (!renderer.isValid() || bounds.isEmpty()) return;
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    QSizeF size = renderer.defaultSize();
    size.scale(bounds.size(), Qt::KeepAspectRatio);
    const QRectF target(bounds.center().x() - size.width() / 2, bounds.center().y() - size.height() / 2,
                        size.width(), size.height());
    // Drawn in black on a transparent image, then every drawn pixel takes the tint.
    QImage image((target.size() * dpr).toSize().expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        renderer.render(&p);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), tint);
    }
    image.setDevicePixelRatio(dpr);
    painter.drawImage(target.topLeft(), image);
}

QPixmap pixmap(const QString& name, const QColor& tint, int pixelSize, double devicePixelRatio) {
    QPixmap result(QSize(pixelSize, pixelSize) * devicePixelRatio);
    result.setDevicePixelRatio(devicePixelRatio);
    result.fill(Qt::transparent);
    QPainter painter(&result);
    paint(painter, name, QRectF(0, 0, pixelSize, pixelSize), tint);
    return result;
}

}  // namespace kw::app::SystemSymbol
