#pragma once

// The graphics stack activator operations a session plan's preparation calls, behind a small
// interface so that preparation can be checked without placing DLLs. Everything is in the
// activator's own types; defaultGraphicsStackActivator() is the activator itself, and the
// only implementation outside tests.

#include "Values/Bottle.hpp"
#include "Values/LaunchVocabulary.hpp"
#include "GraphicsActivation/GraphicsStackActivator.hpp"

#include <optional>

namespace kw {

// Changing operations call the idle check and the binding guard before their first change and
// refuse a busy bottle; every failure is the activator's own error.
class GraphicsStackActivatorPort {
public:
    using IdleCheck = GraphicsStackActivator::IdleCheck;
    using BindingCheck = GraphicsStackActivator::BindingCheck;

    virtual ~GraphicsStackActivatorPort() = default;

    virtual std::optional<GraphicsStackActivationReceipt> receipt(const Bottle& bottle) = 0;
    virtual bool isBaselineRestored(const Bottle& bottle) = 0;
    virtual bool dxmtWinemetalResident(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt) = 0;
    virtual GraphicsStackActivationReceipt
    activate(GraphicsStack stack, const Bottle& bottle, const std::optional<VerifiedGraphicsComponentPayload>& dxmt,
             const std::optional<VerifiedGraphicsComponentPayload>& dxvk,
             const std::optional<VerifiedGraphicsComponentPayload>& dxvkMacOS,
             const std::optional<VerifiedGraphicsComponentPayload>& vkd3dProton, const IdleCheck& isBottleIdle,
             const BindingCheck& validateBindingBeforeMutation) = 0;
    virtual void restoreBaseline(const Bottle& bottle, const IdleCheck& isBottleIdle,
                                 const BindingCheck& validateBindingBeforeMutation) = 0;
    virtual bool ensureDXMTWinemetalResident(const Bottle& bottle, const VerifiedGraphicsComponentPayload& dxmt,
                                             const IdleCheck& isBottleIdle,
                                             const BindingCheck& validateBindingBeforeMutation) = 0;
};

// GraphicsStackActivator itself (stateless; shared by every caller).
GraphicsStackActivatorPort& defaultGraphicsStackActivator();

} // namespace kw
