#pragma once

// The vendor badge of a launcher: its mark, tinted, on a rounded square in the vendor's colour,
// or a neutral placeholder for a custom launcher (or a vendor whose drawing did not decode). The
// badge says nothing to accessibility and takes no focus: the name beside it says which launcher
// it is. GUI thread.

#include "Launchers/LauncherKind.hpp"

#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <map>

namespace kw::app {

class LauncherLogo : public QWidget {
    Q_OBJECT
public:
    LauncherLogo(LauncherKind kind, int size, QWidget* parent = nullptr);

    LauncherKind kind() const { return kind_; }
    int side() const { return size_; }
    QSize sizeHint() const override { return {size_, size_}; }

    // The badge's fill: the vendor's colour, or DS.inset (against the palette of `around`) for a
    // custom launcher.
    static QColor background(LauncherKind kind, const QWidget* around);
    // The mark's inset on every side, as a share of the badge's side.
    static double markInset(LauncherKind kind);
    // The mark's colour: black on Rockstar's yellow, white on every other vendor's colour.
    static QColor markTint(LauncherKind kind);

    // The badge in `bounds` (a square), with `marks` as the decoded drawings.
    static void paint(QPainter& painter, const QRectF& bounds, LauncherKind kind,
                      const std::map<LauncherKind, QImage>& marks, const QWidget* around);
    // Paints with the application's own marks.
    static void paint(QPainter& painter, const QRectF& bounds, LauncherKind kind, const QWidget* around);

    // The tinted mark scaled into a square of `side` logical pixels (its inset left transparent),
    // kept per kind, side and device pixel ratio so that lists of badges only draw images.
    static QPixmap markPixmap(LauncherKind kind, const QImage& mask, int side, double devicePixelRatio);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LauncherKind kind_;
    int size_;
};

}  // namespace kw::app
