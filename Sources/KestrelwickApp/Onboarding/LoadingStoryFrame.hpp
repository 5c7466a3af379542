#pragma once

// One frame of a loading story on screen, and the linear-light painting every story view shares.
// Stories blend in linear light (a glow over the stage reads as light, not as a grey veil): the
// frame is painted into a 16-bit premultiplied image with colours taken out of sRGB, then turned
// back into an sRGB picture through a table. The images are scratch memory kept between frames;
// nothing drawn is ever reused. GUI thread.

#include "Onboarding/LoadingStory.hpp"
#include "Onboarding/StoryRig.hpp"

#include <QImage>
#include <QWidget>

#include <vector>

namespace kw::app {

class StoryFramePainter {
public:
    // Draws (story, seconds) on a canvas of `size` points at `devicePixelRatio` and returns the
    // sRGB picture (premultiplied ARGB32, carrying that ratio); valid until the next call.
    const QImage& paint(LoadingStory story, double seconds, QSizeF size, double devicePixelRatio,
                        const StoryColors& colors);

    // The linear-light steps on their own, for whoever paints something else the same way.
    static QColor linearColor(const QColor& color);
    // From a 16-bit premultiplied linear image to an 8-bit premultiplied sRGB one of the same size.
    static void encodeToSRGB(const QImage& linear, QImage& out);

private:
    QImage linear_;
    QImage encoded_;
    std::vector<QImage> scratch_;
};

class LoadingStoryFrame : public QWidget {
    Q_OBJECT
public:
    LoadingStoryFrame(LoadingStory story, double seconds, QWidget* parent = nullptr);

    void setFrame(LoadingStory story, double seconds);
    LoadingStory story() const { return story_; }
    double seconds() const { return seconds_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LoadingStory story_;
    double seconds_;
    StoryFramePainter painter_;
};

}  // namespace kw::app
