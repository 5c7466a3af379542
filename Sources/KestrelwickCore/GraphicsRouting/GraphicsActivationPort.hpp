#pragma once

// The activator operations a session plan's preparation calls, behind a small interface so that
// preparation can be checked without placing DLLs; StackActivator is the real one.

#include "Bottles/Bottle.hpp"
#include "Compatibility/LaunchVocabulary.hpp"
#include "GraphicsActivation/GraphicsStackActivationReceipt.hpp"

#include <functional>
#include <optional>

namespace kw::activation_port {

using IdleCheck = std::function<bool(const Bottle&)>;
using BindingGuard = std::function<void(const Bottle&)>;

// Changing operations call the idle check and the binding guard before their first change and
// refuse a busy bottle; every failure is the activator's own error.
class GraphicsStackActivatorPort {
public:
    virtual ~GraphicsStackActivatorPort() = default;

    virtual std::optional<GraphicsStackActivationReceipt> receipt(const Bottle& bottle) = 0;
    virtual bool isBaselineRestored(const Bottle& bottle) = 0;
    virtual bool dxmtWinemetalResident(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt) = 0;
    virtual GraphicsStackActivationReceipt
    activate(GraphicsStack stack, const Bottle& bottle, const std::optional<VerifiedGraphicsComponentPayload>& dxmt,
             const std::optional<VerifiedGraphicsComponentPayload>& dxvk,
             const std::optional<VerifiedGraphicsComponentPayload>& dxvkMacOS,
             const std::optional<VerifiedGraphicsComponentPayload>& vkd3dProton, const IdleCheck& isBottleIdle,
             const BindingGuard& validateBindingBeforeMutation) = 0;
    virtual void restoreBaseline(const Bottle& bottle, const IdleCheck& isBottleIdle,
                                 const BindingGuard& validateBindingBeforeMutation) = 0;
    virtual bool ensureDXMTWinemetalResident(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt,
                                             const IdleCheck& isBottleIdle,
                                             const BindingGuard& validateBindingBeforeMutation) = 0;
};

// GraphicsStackActivator itself.
class StackActivator : public GraphicsStackActivatorPort {
public:
    std::optional<GraphicsStackActivationReceipt> receipt(const Bottle& bottle) override;
    bool isBaselineRestored(const Bottle& bottle) override;
    bool dxmtWinemetalResident(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt) override;
    GraphicsStackActivationReceipt activate(GraphicsStack stack, const Bottle& bottle,
                                            const std::optional<VerifiedGraphicsComponentPayload>& dxmt,
                                            const std::optional<VerifiedGraphicsComponentPayload>& dxvk,
                                            const std::optional<VerifiedGraphicsComponentPayload>& dxvkMacOS,
                                            const std::optional<VerifiedGraphicsComponentPayload>& vkd3dProton,
                                            const IdleCheck& isBottleIdle,
                                            const BindingGuard& validateBindingBeforeMutation) override;
    void restoreBaseline(const Bottle& bottle, const IdleCheck& isBottleIdle,
                         const BindingGuard& validateBindingBeforeMutation) override;
    bool ensureDXMTWinemetalResident(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt,
                                     const IdleCheck& isBottleIdle,
                                     const BindingGuard& validateBindingBeforeMutation) override;
};

} // namespace kw::activation_port
