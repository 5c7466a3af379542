/*
 * Paints a story into a linear-light image, encodes that to sRGB and puts the result on a widget.
 * StoryFramePainter::paint runs the steps in order: clear the linear image, draw with every canvas
 * colour passed through linearColor, then encode into the second image. The widget holds only a
 * story and a second, and asks its painter for the picture at each paint event.
 */
#include "Onboarding/LoadingStoryFrame.hpp"

#include "DesignSystem/DesignEnvironment.hpp"
#include "Onboarding/StoryCanvas.hpp"
#include "Onboarding/StoryRenderers.hpp"

#include <QColorSpace>
#include <QColorTransform>
#include <QPainter>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace kw::app {

namespace {

// Linear light (16 bits) to sRGB-encoded 8 bits: Qt's own conversion of a whole image costs
// about three paintings of a frame.
const std::array<uchar, 65536>& srgbEncodingTable() {
    // Built on first use and kept for the life of the program; the array is made on the heap, so
    // its 64 KB never sit on the stack.
    static const auto table = [] {
        auto values = std::make_unique<std::array<uchar, 65536>>();
        for (size_t i = 0; i < values->size(); ++i) {
            const double linear = static_cast<double>(i) / 65535.0;
            // The sRGB curve: a straight line near black, a power above it. Half of full light
            // (0.5) encodes to about 0.735, which is stored as 188.
            const double encoded = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1 / 2.4) - 0.055;
            (*values)[i] = static_cast<uchar>(std::lround(std::clamp(encoded, 0.0, 1.0) * 255.0));
        }
        return values;
    }();
    return *table;
}

}  // namespace

QColor StoryFramePainter::linearColor(const QColor& color) {
    static const QColorTransform toLinear = QColorSpace(QColorSpace::SRgb).transformationToColorSpace(QColorSpace::SRgbLinear);
    QColor mapped = toLinear.map(color.toRgb());
    // Alpha is coverage, not light, so it is carried over unconverted.
    mapped.setAlphaF(color.alphaF());
    return mapped;
}

// Expects four 16-bit channels per pixel in the input. The output image is replaced only when its
// size or format differs, so repeated frames of one size reuse its memory.
void StoryFramePainter::encodeToSRGB(const QImage& linear, QImage& out) {
    if (out.size() != linear.size() || out.format() != QImage::Format_ARGB32_Premultiplied) {
        out = QImage(linear.size(), QImage::Format_ARGB32_Premultiplied);
    }
    const auto& table = srgbEncodingTable();
    // Most pixels of a frame share a few alphas (the stage card's, full, none): the reciprocal of
    // the last one is kept, so unpremultiplying is a multiplication.
    uint32_t lastAlpha = 65535;
    // A 32.32 fixed-point value of 65535 / alpha; for full alpha that is exactly 1, which matches
    // the starting lastAlpha.
    uint64_t reciprocal = uint64_t{1} << 32;
    for (int y = 0; y < linear.height(); ++y) {
        const auto* in = reinterpret_cast<const quint16*>(linear.constScanLine(y));
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < linear.width(); ++x, in += 4) {
            const uint32_t a = in[3];
            // Must come before the reciprocal, which would divide by zero.
            if (a == 0) {
                line[x] = 0;
                continue;
            }
            if (a != lastAlpha) {
                lastAlpha = a;
                reciprocal = (uint64_t{65535} << 32) / a;
            }
            // Unpremultiply in linear light, encode, premultiply again in 8 bits.
            const auto channel = [&](uint32_t premultiplied) {
                // With alpha 32768 and a channel of 16384 this gives 32767, which the table turns
                // into 188; premultiplied by the 8-bit alpha of 128 it ends as 94. The limit keeps
                // a channel larger than its alpha from indexing past the table.
                const auto straight = static_cast<uint32_t>(std::min<uint64_t>(65535, (premultiplied * reciprocal) >> 32));
                return uint32_t{table[straight]};
            };
            // Rounds 16 bits to 8, since 65535 / 257 is 255.
            const uint32_t alpha = (a + 128) / 257;
            const auto premultiply = [&](uint32_t c) { return (c * alpha + 127) / 255; };
            line[x] = qRgba(static_cast<int>(premultiply(channel(in[0]))), static_cast<int>(premultiply(channel(in[1]))),
                            static_cast<int>(premultiply(channel(in[2]))), static_cast<int>(alpha));
        }
    }
}

const QImage& StoryFramePainter::paint(LoadingStory story, double seconds, QSizeF size, double devicePixelRatio,
                                       const StoryColors& colors) {
    // Rounded up so that a fractional size is still fully covered: 101 points at a ratio of 1.5
    // take 152 pixels.
    const QSize pixels(static_cast<int>(std::ceil(size.width() * devicePixelRatio)),
                       static_cast<int>(std::ceil(size.height() * devicePixelRatio)));
    if (linear_.size() != pixels) linear_ = QImage(pixels, QImage::Format_RGBA64_Premultiplied);
    // The image is reused, so the last frame must be wiped before new shapes are blended in.
    linear_.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read below.
        QPainter painter(&linear_);
        painter.scale(devicePixelRatio, devicePixelRatio);
        PainterStoryCanvas canvas(painter, scratch_, &StoryFramePainter::linearColor);
        drawStoryFrame(canvas, story, seconds, StorySpace::make(size.width(), size.height(), colors));
    }
    encodeToSRGB(linear_, encoded_);
    // Set on every call, because the encoder may just have replaced the image with a new one.
    encoded_.setDevicePixelRatio(devicePixelRatio);
    return encoded_;
}

LoadingStoryFrame::LoadingStoryFrame(LoadingStory story, double seconds, QWidget* parent)
    : QWidget(parent), story_(story), seconds_(seconds) {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
}

void LoadingStoryFrame::setFrame(LoadingStory story, double seconds) {
    if (story == story_ && seconds == seconds_) return;
    story_ = story;
    seconds_ = seconds;
    update();
}

void LoadingStoryFrame::paintEvent(QPaintEvent*) {
    // An empty widget would give a null image, on which no painter can begin.
    if (width() <= 0 || height() <= 0) return;
    const QImage& picture = painter_.paint(story_, seconds_, QSizeF(size()), devicePixelRatioF(),
                                           StoryColors::resolved(palette(), DesignEnvironment::increasedContrast(this)));
    QPainter painter(this);
    painter.drawImage(QPointF(0, 0), picture);
}

}  // namespace kw::app
