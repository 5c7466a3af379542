/*
 * Makes copies of painted pictures that no longer share the original's pixels, and can store one
 * in less memory. The compact form collapses the longest run of identical columns to a single
 * column, then does the same for rows, remembering where each run began. Rebuilding repeats those
 * single lines until the original size is reached, so the pixels come back exactly.
 */
#include "DesignSystem/KeptPicture.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kw::app {

QImage keptPicture(const QImage& painted) {
    if (painted.isNull()) return painted;
    QImage kept = painted.copy();
    // Keeps the logical size the same on high-density screens.
    kept.setDevicePixelRatio(painted.devicePixelRatio());
    return kept;
}

QPixmap keptPicture(const QPixmap& painted) {
    if (painted.isNull()) return painted;
    QPixmap kept = painted.copy();
    kept.setDevicePixelRatio(painted.devicePixelRatio());
    return kept;
}

namespace {

// The longest run of equal neighbouring lines of a 32-bit image: columns when `columns`, else
// rows. Answers where it starts and how long it is (one: nothing repeats).
std::pair<int, int> longestRepeat(const QImage& image, bool columns) {
    const int lines = columns ? image.width() : image.height();
    // Rows are compared as one block of memory; columns are compared pixel by pixel, stopping at
    // the first difference.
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

}  // namespace

CompactPicture::CompactPicture(const QImage& painted) : size_(painted.size()) {
    if (painted.isNull()) return;
    // The code below reads and copies pixels as four-byte values, so other depths are kept whole.
    if (painted.depth() != 32) {
        kept_ = keptPicture(painted);
        return;
    }
    QImage kept = painted;
    const auto [column, columns] = longestRepeat(kept, true);
    if (columns > 2) {
        // One column of the run stays. With width 100 and a run of 80 from column 10, the result
        // is 21 wide: columns 0 to 10, then the 10 from column 90 on.
        QImage narrower(kept.width() - columns + 1, kept.height(), kept.format());
        // If the smaller image cannot be allocated, the wider one stays and column_ is left alone,
        // so size and position still agree.
        if (!narrower.isNull()) {
            for (int y = 0; y < kept.height(); ++y) {
                const auto* from = reinterpret_cast<const QRgb*>(kept.constScanLine(y));
                auto* to = reinterpret_cast<QRgb*>(narrower.scanLine(y));
                std::memcpy(to, from, static_cast<size_t>(column + 1) * sizeof(QRgb));
                std::memcpy(to + column + 1, from + column + columns,
                            static_cast<size_t>(kept.width() - column - columns) * sizeof(QRgb));
            }
            kept = narrower;
            column_ = column;
        }
    }
    // Searches the narrowed picture: the dropped columns were duplicates, so the same rows match
    // with fewer pixels to compare.
    const auto [row, rows] = longestRepeat(kept, false);
    if (rows > 2) {
        QImage shorter(kept.width(), kept.height() - rows + 1, kept.format());
        if (!shorter.isNull()) {
            const auto bytes = static_cast<size_t>(kept.width()) * sizeof(QRgb);
            for (int y = 0; y < shorter.height(); ++y) {
                // With a run of 40 rows from row 5, target row 5 copies row 5 and target row 6
                // copies row 45, the first after the run.
                std::memcpy(shorter.scanLine(y), kept.constScanLine(y <= row ? y : y + rows - 1), bytes);
            }
            kept = shorter;
            row_ = row;
        }
    }
    // A picture kept whole is kept as a copy: the one painted into holds the painter's engine.
    kept_ = kept.size() == size_ ? painted.copy() : kept;
    kept_.setDevicePixelRatio(painted.devicePixelRatio());
}

QImage CompactPicture::whole() const {
    if (kept_.size() == size_) return kept_;
    QImage whole(size_, kept_.format());
    if (whole.isNull()) return whole;
    // The run lengths are not stored but follow from the two sizes: 100 − 21 + 1 = 80. A direction
    // that was not shortened gives 1, which makes its step a plain copy.
    const int columns = size_.width() - kept_.width() + 1;
    const int rows = size_.height() - kept_.height() + 1;
    const int right = kept_.width() - column_ - 1;
    for (int y = 0; y < whole.height(); ++y) {
        // With row_ 5 and 40 rows, target rows 5 to 44 all read stored row 5, and row 45 reads row
        // 6.
        const int from = y < row_ ? y : y < row_ + rows ? row_ : y - rows + 1;
        const auto* source = reinterpret_cast<const QRgb*>(kept_.constScanLine(from));
        auto* line = reinterpret_cast<QRgb*>(whole.scanLine(y));
        std::memcpy(line, source, static_cast<size_t>(column_) * sizeof(QRgb));
        std::fill(line + column_, line + column_ + columns, source[column_]);
        std::memcpy(line + column_ + columns, source + column_ + 1, static_cast<size_t>(right) * sizeof(QRgb));
    }
    whole.setDevicePixelRatio(kept_.devicePixelRatio());
    return whole;
}

}  // namespace kw::app
