#pragma once

// The Steam client's graphics plan as the client start sees it: checked before anything changes,
// prepared in the bottle just before the client starts, and supplying the client's graphics
// session. The launcher diagnostics make it from the saved choice.

#include "Values/Bottle.hpp"

#include <functional>
#include <string>

namespace kw {

struct GraphicsStackSessionPlan;
struct WineRuntime;

class SteamClientGraphicsPlan {
public:
    virtual ~SteamClientGraphicsPlan() = default;

    // Throws when the plan no longer matches the runtime, the bottle or the saved choice.
    virtual void validateCurrent(const WineRuntime& runtime, const Bottle& bottle) const = 0;
    // Brings the bottle into the plan; throws the first failure.
    virtual void prepare(const std::function<void(const std::string&)>& onLine) const = 0;
    // The client's graphics session: its DLL overrides, trusted folders and variables.
    virtual const GraphicsStackSessionPlan& graphics() const = 0;
};

} // namespace kw
