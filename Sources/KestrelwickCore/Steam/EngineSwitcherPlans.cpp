// The availability check's link to graphics session planning, kept in its own file: the session
// plan's header and the graphics activation's header are not included together.
#include "Steam/EngineSwitcher.hpp"

#include "GraphicsRouting/GraphicsStackSessionPlan.hpp"

namespace kw {

void EngineSwitcher::validateBackendAvailable(const std::string& backend, const std::string& title,
                                              const WineRuntime& managedRuntime) {
    validateBackendAvailable(backend, title, managedRuntime, [](GraphicsStack stack, const WineRuntime&) {
        return GraphicsStackSessionPlan::resolve(stack, MoltenVKSelection::automatic(), {}).trustedLibraryPaths;
    });
}

std::string EngineSwitcher::dxmtPathMismatch(const std::string& component) {
    return GraphicsStackSessionPlanError::componentInvalid(
               component, "the trusted Unix library path does not match the verified installed payload")
        .description();
}

} // namespace kw
