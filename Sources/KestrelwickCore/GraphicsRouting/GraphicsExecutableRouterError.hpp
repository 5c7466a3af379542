#pragma once

#include "Foundation/Error.hpp"

#include <string>

namespace kw {

// Failures of the per-executable graphics router. description() is the sentence shown to the user.
class GraphicsExecutableRouterError : public Error {
public:
    enum class Kind { bottleBusy };

    // "Bottle <name> is running. Quit its Windows apps before changing per-executable graphics routes."
    static GraphicsExecutableRouterError bottleBusy(const std::string& bottleName);

    Kind kind() const { return kind_; }
    // bottleBusy: the bottle's name.
    const std::string& bottleName() const { return bottleName_; }

private:
    GraphicsExecutableRouterError(Kind kind, const std::string& description);

    Kind kind_;
    std::string bottleName_;
};

} // namespace kw
