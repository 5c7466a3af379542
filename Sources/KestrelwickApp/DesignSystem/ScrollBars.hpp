#pragma once

// Our scroll bars: a slim rounded thumb in the ink colour over a track that barely shows, no arrow
// buttons, nothing drawn (not even the track) while there is nothing to scroll. The toolkit's own bars paint the thumb
// in the button colour, lighter than their groove, so in the light appearance the groove reads as
// the thumb, standing at the other end and seeming a second bar beside the real one. GUI thread.

#include <QProxyStyle>

class QAbstractScrollArea;

namespace kw::app {

class ScrollBarStyle : public QProxyStyle {
    Q_OBJECT
public:
    // The thickness of a bar and the shortest its thumb gets.
    static constexpr int extent = 12;
    static constexpr int thumbMinimum = 28;
    // The one instance the application's bars share (it lives as long as the application).
    static ScrollBarStyle& shared();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr, const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;

private:
    ScrollBarStyle();
};

// Gives a scroll area's bars (both directions) our look.
void useDesignScrollBars(QAbstractScrollArea& area);

}  // namespace kw::app
