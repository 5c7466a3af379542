/*
 * Connects the abstract activator port to the static functions of GraphicsStackActivator. A call
 * made through the interface is forwarded with its arguments unchanged, and the result or
 * exception comes back the same way, so no decision is taken here. Callers reach the adapter only
 * through defaultGraphicsStackActivator(), because the class itself is local to this source.
 */
#include "GraphicsRouting/GraphicsActivationPort.hpp"

namespace kw {

namespace {

class Activator final : public GraphicsStackActivatorPort {
public:
    std::optional<GraphicsStackActivationReceipt> receipt(const Bottle& bottle) override {
        return GraphicsStackActivator::receipt(bottle);
    }
    bool isBaselineRestored(const Bottle& bottle) override { return GraphicsStackActivator::isBaselineRestored(bottle); }
    bool dxmtWinemetalResident(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt) override {
        return GraphicsStackActivator::dxmtWinemetalResident(bottle, dxmt);
    }
    GraphicsStackActivationReceipt activate(GraphicsStack stack, const Bottle& bottle,
                                            const std::optional<VerifiedGraphicsComponentPayload>& dxmt,
                                            const std::optional<VerifiedGraphicsComponentPayload>& dxvk,
                                            const std::optional<VerifiedGraphicsComponentPayload>& dxvkMacOS,
                                            const std::optional<VerifiedGraphicsComponentPayload>& vkd3dProton,
                                            const IdleCheck& isBottleIdle, const BindingCheck& guard) override {
        // The four optional payloads share one type, so a swapped pair would still compile. Keep
        // the order dxmt, dxvk, dxvkMacOS, vkd3dProton.
        return GraphicsStackActivator::activate(stack, bottle, dxmt, dxvk, dxvkMacOS, vkd3dProton, isBottleIdle, guard);
    }
    void restoreBaseline(const Bottle& bottle, const IdleCheck& isBottleIdle, const BindingCheck& guard) override {
        GraphicsStackActivator::restoreBaseline(bottle, isBottleIdle, guard);
    }
    bool ensureDXMTWinemetalResident(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt,
                                     const IdleCheck& isBottleIdle, const BindingCheck& guard) override {
        return GraphicsStackActivator::ensureDXMTWinemetalResident(bottle, dxmt, isBottleIdle, guard);
    }
};

} // namespace

GraphicsStackActivatorPort& defaultGraphicsStackActivator() {
    // Built on the first call; C++ lets only one thread run that construction while others wait.
    // Callers get a reference to an object they do not own.
    static Activator activator;
    return activator;
}

} // namespace kw
