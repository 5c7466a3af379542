#pragma once

// What session plans need of graphics stack activation, named as activation names it. The
// activation subsystem is built beside this one; until it lands, preparation talks to it through
// this port. An adapter over the real activator implements GraphicsStackActivatorPort, and these
// records then give way to the activator's own.

#include "Bottles/Bottle.hpp"
#include "Compatibility/LaunchVocabulary.hpp"
#include "GraphicsComponents/GraphicsComponentReceipt.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kw::activation_port {

// An installed component whose receipt was verified.
struct VerifiedGraphicsComponentPayload {
    GraphicsComponentReceipt receipt;
    std::filesystem::path payloadRoot;

    bool operator==(const VerifiedGraphicsComponentPayload&) const = default;
};

// The parts of a bottle's activation.json that readiness compares.
struct GraphicsStackActivationFile {
    std::string destinationRelativePath;
    GraphicsComponentID componentID = GraphicsComponentID::dxvk;
    std::string componentVersion;

    bool operator==(const GraphicsStackActivationFile&) const = default;
};

struct GraphicsStackActivationReceipt {
    GraphicsStack stack = GraphicsStack::dxvk;
    std::vector<GraphicsStackActivationFile> files;
    std::map<std::string, DLLOverrideMode> requiredDLLOverrides;

    bool operator==(const GraphicsStackActivationReceipt&) const = default;
};

using IdleCheck = std::function<bool(const Bottle&)>;
using BindingGuard = std::function<void(const Bottle&)>;

// The activator operations preparation calls. Changing operations call the idle check and the
// binding guard before their first change and refuse a busy bottle.
class GraphicsStackActivatorPort {
public:
    virtual ~GraphicsStackActivatorPort() = default;

    // The bottle's activation, only when it validates and every file matches; none otherwise.
    virtual std::optional<GraphicsStackActivationReceipt> receipt(const Bottle& bottle) = 0;
    // Neither activation.json nor activation-journal.json exists.
    virtual bool isBaselineRestored(const Bottle& bottle) = 0;
    // DXMT's winemetal.dll sits in system32 and syswow64 as the receipt records it. May throw.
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

} // namespace kw::activation_port
