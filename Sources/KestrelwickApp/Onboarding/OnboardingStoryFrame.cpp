#include "Onboarding/OnboardingStoryFrame.hpp"

#include <QWidget>

#include <cmath>

namespace kw::app {

// A blank frame of the player's size until the player itself is wired here.
QWidget* makeOnboardingStoryPlayer(int width, QWidget* parent) {
    auto* frame = new QWidget(parent);
    frame->setObjectName(QStringLiteral("loadingStoryPlayer"));
    frame->setFixedSize(width, static_cast<int>(std::lround(0.52 * width)));
    frame->setAccessibleName(QString());
    frame->setFocusPolicy(Qt::NoFocus);
    return frame;
}

}  // namespace kw::app
