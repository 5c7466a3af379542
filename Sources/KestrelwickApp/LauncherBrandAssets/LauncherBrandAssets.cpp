#include "LauncherBrandAssets/LauncherBrandAssets.hpp"

#include <QBuffer>
#include <QFile>
#include <QImageReader>
#include <QPainter>

#include <algorithm>
#include <array>
#include <iterator>
#include <mutex>

// The drawings are compiled into the static library; the linker keeps them only when this
// reference pulls them in.
static void initializeLauncherMarkResources() { Q_INIT_RESOURCE(LauncherBrandAssets); }

namespace kw::app::LauncherBrandAssets {

namespace {

struct MarkFile {
    LauncherKind kind;
    const char* file;
};

// In table order.
constexpr MarkFile markFiles[] = {
    {LauncherKind::steam, "steam.svg"},
    {LauncherKind::epic, "epicgames.svg"},
    {LauncherKind::rockstar, "rockstargames.svg"},
    {LauncherKind::gog, "gogdotcom.svg"},
    {LauncherKind::ubisoft, "ubisoft.svg"},
    {LauncherKind::ea, "ea.svg"},
    {LauncherKind::battlenet, "battledotnet.svg"},
};

void ensureMarkResources() {
    static const bool done = [] {
        initializeLauncherMarkResources();
        return true;
    }();
    (void)done;
}

QByteArray markResource(const char* file) {
    ensureMarkResources();
    QFile resource(QStringLiteral(":/launcher-marks/") + QString::fromLatin1(file));
    if (!resource.open(QIODevice::ReadOnly)) return {};
    return resource.readAll();
}

}  // namespace

const std::vector<std::pair<LauncherKind, QByteArray>>& sources() {
    static const std::vector<std::pair<LauncherKind, QByteArray>> table = [] {
        std::vector<std::pair<LauncherKind, QByteArray>> drawings;
        for (const MarkFile& mark : markFiles) drawings.emplace_back(mark.kind, markResource(mark.file));
        return drawings;
    }();
    return table;
}

std::map<LauncherKind, QImage> decode(const std::vector<std::pair<LauncherKind, QByteArray>>& drawings) {
    std::map<LauncherKind, QImage> masks;
    for (const auto& [kind, svg] : drawings) {
        // Through Qt's SVG image plugin, which brings the SVG library with it on the first drawing
        // instead of at the program's start.
        QBuffer source;
        source.setData(svg);
        QImageReader reader(&source, "svg");
        // The view box is square; whatever the drawing, it fills the mask with its aspect kept.
        QSize size = reader.size();
        if (size.isEmpty()) size = QSize(maskSide, maskSide);
        size.scale(maskSide, maskSide, Qt::KeepAspectRatio);
        reader.setScaledSize(size);
        const QImage drawing = reader.read();
        if (drawing.isNull()) continue;
        QImage canvas(maskSide, maskSide, QImage::Format_ARGB32_Premultiplied);
        canvas.fill(Qt::transparent);
        QPainter painter(&canvas);
        painter.drawImage(QPoint((maskSide - size.width()) / 2, (maskSide - size.height()) / 2), drawing);
        painter.end();
        // Only the coverage is kept: a quarter of the drawing's bytes, held for the whole run.
        QImage mask = canvas.convertToFormat(QImage::Format_Alpha8);
        // A drawing that parses but draws nothing is no mark either.
        bool drawn = false;
        for (int y = 0; y < maskSide && !drawn; ++y) {
            const uchar* line = mask.constScanLine(y);
            drawn = std::any_of(line, line + maskSide, [](uchar alpha) { return alpha != 0; });
        }
        if (drawn) masks.emplace(kind, std::move(mask));
    }
    return masks;
}

const QImage& mark(LauncherKind kind) {
    struct Decoded {
        std::once_flag once;
        QImage mask;
    };
    static std::array<Decoded, std::size(markFiles)> decoded;
    static const QImage none;
    for (size_t index = 0; index < std::size(markFiles); ++index) {
        if (markFiles[index].kind != kind) continue;
        // Only this vendor's drawing is read, and it is let go once decoded.
        std::call_once(decoded[index].once, [&] {
            auto masks = decode({{kind, markResource(markFiles[index].file)}});
            if (const auto found = masks.find(kind); found != masks.end()) decoded[index].mask = std::move(found->second);
        });
        return decoded[index].mask;
    }
    return none;
}

const std::map<LauncherKind, QImage>& images() {
    // A function-local static: its first use from any thread initialises it exactly once. Its
    // images share the vendors' own marks.
    static const std::map<LauncherKind, QImage> decoded = [] {
        std::map<LauncherKind, QImage> masks;
        for (const MarkFile& file : markFiles) {
            if (const QImage& image = mark(file.kind); !image.isNull()) masks.emplace(file.kind, image);
        }
        return masks;
    }();
    return decoded;
}

}  // namespace kw::app::LauncherBrandAssets
