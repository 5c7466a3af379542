#include "GraphicsRouting/GraphicsExecutableRouterError.hpp"

namespace kw {

GraphicsExecutableRouterError::GraphicsExecutableRouterError(Kind kind, const std::string& description)
    : Error(description), kind_(kind) {}

GraphicsExecutableRouterError GraphicsExecutableRouterError::bottleBusy(const std::string& bottleName) {
    GraphicsExecutableRouterError error(
        Kind::bottleBusy,
        "Bottle " + bottleName + " is running. Quit its Windows apps before changing per-executable graphics routes.");
    error.bottleName_ = bottleName;
    return error;
}

} // namespace kw
