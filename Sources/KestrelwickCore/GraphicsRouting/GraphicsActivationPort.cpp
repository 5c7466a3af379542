#include "GraphicsRouting/GraphicsActivationPort.hpp"

#include "GraphicsActivation/GraphicsStackActivator.hpp"

namespace kw::activation_port {

std::optional<GraphicsStackActivationReceipt> StackActivator::receipt(const Bottle& bottle) {
    return GraphicsStackActivator::receipt(bottle);
}

bool StackActivator::isBaselineRestored(const Bottle& bottle) { return GraphicsStackActivator::isBaselineRestored(bottle); }

bool StackActivator::dxmtWinemetalResident(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt) {
    return GraphicsStackActivator::dxmtWinemetalResident(bottle, dxmt);
}

GraphicsStackActivationReceipt StackActivator::activate(GraphicsStack stack, const Bottle& bottle,
                                                        const std::optional<VerifiedGraphicsComponentPayload>& dxmt,
                                                        const std::optional<VerifiedGraphicsComponentPayload>& dxvk,
                                                        const std::optional<VerifiedGraphicsComponentPayload>& dxvkMacOS,
                                                        const std::optional<VerifiedGraphicsComponentPayload>& vkd3dProton,
                                                        const IdleCheck& isBottleIdle, const BindingGuard& guard) {
    return GraphicsStackActivator::activate(stack, bottle, dxmt, dxvk, dxvkMacOS, vkd3dProton, isBottleIdle, guard);
}

void StackActivator::restoreBaseline(const Bottle& bottle, const IdleCheck& isBottleIdle, const BindingGuard& guard) {
    GraphicsStackActivator::restoreBaseline(bottle, isBottleIdle, guard);
}

bool StackActivator::ensureDXMTWinemetalResident(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt,
                                                 const IdleCheck& isBottleIdle, const BindingGuard& guard) {
    return GraphicsStackActivator::ensureDXMTWinemetalResident(bottle, dxmt, isBottleIdle, guard);
}

} // namespace kw::activation_port
