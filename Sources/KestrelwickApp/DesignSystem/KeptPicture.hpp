#pragma once

// A picture that was painted into holds the painter's engine, with the scratch buffers it grew
// while drawing (spans, outlines, clips, strokes), for as long as the picture lives. A picture
// kept for later copies (a cache, a widget's drawn face, an icon) is kept as a copy of its pixels
// alone, made once the painting is done.
//
// A kept picture whose middle repeats (a shadow, a card's plain face: between the corners every
// column is the same, and so is every row) can be kept without the repeats: its corners and one
// line of each edge, put back together when it is drawn.

#include <QImage>
#include <QPixmap>

namespace kw::app {

// The same pixels at the same pixel ratio, without the engine.
QImage keptPicture(const QImage& painted);
QPixmap keptPicture(const QPixmap& painted);

// A 32-bit picture kept without the repeats of its longest run of equal columns and of its
// longest run of equal rows; any other picture, or one without such runs, kept whole.
class CompactPicture {
public:
    CompactPicture() = default;
    // Keeps a copy of `painted` (never the picture itself, which holds its painter's engine).
    explicit CompactPicture(const QImage& painted);

    bool isNull() const { return kept_.isNull(); }
    // The whole picture's size, in pixels.
    QSize size() const { return size_; }
    qreal devicePixelRatio() const { return kept_.devicePixelRatio(); }
    // What is kept: the bytes it costs, and a key that changes whenever the picture does.
    qsizetype keptBytes() const { return kept_.sizeInBytes(); }
    qint64 cacheKey() const { return kept_.cacheKey(); }
    // The whole picture again, each repeated line laid as many times as it was, at its pixel
    // ratio. A picture kept whole is given back as it is kept, without a copy.
    QImage whole() const;

private:
    QImage kept_;
    QSize size_;
    int column_ = 0;  // the repeated run of columns starts here and spans size_.width() - kept_.width() + 1
    int row_ = 0;     // likewise for the rows
};

}  // namespace kw::app
