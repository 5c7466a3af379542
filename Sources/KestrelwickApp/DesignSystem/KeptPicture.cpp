#include "DesignSystem/KeptPicture.hpp"

namespace kw::app {

QImage keptPicture(const QImage& painted) {
    if (painted.isNull()) return painted;
    QImage kept = painted.copy();
    kept.setDevicePixelRatio(painted.devicePixelRatio());
    return kept;
}

QPixmap keptPicture(const QPixmap& painted) {
    if (painted.isNull()) return painted;
    QPixmap kept = painted.copy();
    kept.setDevicePixelRatio(painted.devicePixelRatio());
    return kept;
}

}  // namespace kw::app
