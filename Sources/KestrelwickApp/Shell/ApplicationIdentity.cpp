/*
 * Supplies two fixed names, one for display and one for the desktop.
 */
#include "Shell/ApplicationIdentity.hpp"

namespace kw::app {

QString ApplicationIdentity::displayName() { return QStringLiteral("Halvorn Duro"); }

QString ApplicationIdentity::desktopFileName() { return QStringLiteral("kestrelwick"); }

}  // namespace kw::app
