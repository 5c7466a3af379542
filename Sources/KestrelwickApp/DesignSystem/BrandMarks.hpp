#pragma once

// The product's marks: the three-capsule monogram, the white tile that frames it, the tile beside
// the product's name and version, the one-line information note, and the two web addresses the
// help menu and several screens open.

#include <QUrl>
#include <QWidget>

#include <optional>
#include <vector>

namespace kw::app {

// One capsule of the glyph: its upright rectangle, centred on its centre, and its rotation
// (degrees, clockwise positive) about that centre.
struct GlyphCapsule {
    QRectF rect;
    double rotation = 0;
};

// The glyph in its foreground colour; keeps a 1:1 aspect ratio, fitting inside what it is offered.
class HalvornGlyph : public QWidget {
    Q_OBJECT
public:
    explicit HalvornGlyph(QWidget* parent = nullptr);
    // The three capsules, in drawing order, for a glyph offered `bounds`.
    static std::vector<GlyphCapsule> capsules(const QRectF& bounds);
    static void paint(QPainter& painter, const QRectF& bounds, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// The geometry of a logo tile of side `size`.
struct LogoMarkGeometry {
    double cornerRadius;
    double shadowRadius;
    double shadowOffsetY;
    std::vector<GlyphCapsule> capsules;
    static LogoMarkGeometry forSize(double size);
};

// A white tile with the black glyph, the same in both appearances; only its hairline adapts.
class LogoMark : public QWidget {
    Q_OBJECT
public:
    explicit LogoMark(double size, QWidget* parent = nullptr);
    double tileSize() const { return size_; }
    QRectF tileRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double size_;
};

// The tile beside the product name and, when the build has one, its version.
class BrandLockup : public QWidget {
    Q_OBJECT
public:
    // `version`: the application's marketing version (none hides the line).
    BrandLockup(double markSize, double nameSize, std::optional<QString> version, QWidget* parent = nullptr);
    // The version of this build, or none.
    static std::optional<QString> applicationVersion();
    bool showsVersion() const { return showsVersion_; }

private:
    bool showsVersion_;
};

// An information hint: icon, wrapping text and an optional trailing control.
class InfoNote : public QWidget {
    Q_OBJECT
public:
    // Takes ownership of `trailing` (may be null).
    InfoNote(const QString& text, QWidget* trailing = nullptr, QWidget* parent = nullptr);
};

// The product's two web destinations.
struct HalvornLinks {
    static const QUrl& support();
    static const QUrl& discord();
};

}  // namespace kw::app
