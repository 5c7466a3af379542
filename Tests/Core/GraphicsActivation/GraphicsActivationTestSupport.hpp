#pragma once

#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "Support/GraphicsActivationFixtures.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace kw::test {

namespace GSA = GraphicsStackActivator;

// The activator error a call throws; a test failure when it throws none or another kind.
inline GraphicsStackActivatorError activatorErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const GraphicsStackActivatorError& error) {
        return error;
    } catch (const std::exception& other) {
        ADD_FAILURE() << "unexpected error: " << other.what();
        return GraphicsStackActivatorError::transactionFailed(other.what());
    }
    ADD_FAILURE() << "no error was thrown";
    return GraphicsStackActivatorError::transactionFailed("<no error>");
}

// A fresh support root (so the component store is empty) and a fixture bottle.
class ActivationTest : public ::testing::Test {
protected:
    TempSupportRoot support{"activation-support"};
    TempDir dir{"activation"};
    ActivationFixture fx{dir.path()};

    GraphicsStackActivationReceipt activate(GraphicsStack stack,
                                            const GSA::IdleCheck& idle = alwaysIdle,
                                            const GSA::PublishHook& hook = {},
                                            const GSA::BindingCheck& binding = {}) {
        return GSA::activateForTesting(stack, fx.bottle, fx.dxmt(), fx.dxvk(), fx.dxvkMacOS(), fx.vkd3dProton(), idle,
                                       hook, binding, std::nullopt);
    }
    void restore(const GSA::IdleCheck& idle = alwaysIdle, const GSA::PublishHook& hook = {}) {
        GSA::restoreBaselineForTesting(fx.bottle, idle, hook, {});
    }
    std::filesystem::path graphics() const { return fx.bottle.prefix / ".halvorn/graphics"; }
    bool journalExists() const { return std::filesystem::exists(graphics() / "activation-journal.json"); }
};

} // namespace kw::test
