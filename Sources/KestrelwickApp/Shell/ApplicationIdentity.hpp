#pragma once

#include <QString>

namespace kw::app {

/// The names the desktop knows the application by: the window system's class, the settings
/// organisation and the title shown where no screen gives its own.
struct ApplicationIdentity {
    static QString displayName();
    static QString desktopFileName();
};

}  // namespace kw::app
