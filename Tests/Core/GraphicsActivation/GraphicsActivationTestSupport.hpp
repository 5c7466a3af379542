#pragma once

#include "GraphicsActivation/GraphicsStackActivator.hpp"
#include "Support/GraphicsActivationFixtures.hpp"
#include "Support/TempDir.hpp"
#include "Support/TempSupportRoot.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <stdexcept>
#include <stdlib.h>

namespace kw::test {

namespace GSA = GraphicsStackActivator;
namespace fs = std::filesystem;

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

// What the transactions' crash tests compare: the bottle's graphics files and its receipt.
using ActivationState = std::map<std::string, std::string>;

// The live state without activation.json, whose activatedAt differs between runs; the
// receipt is checked on its own (it must validate against the files it lists).
inline ActivationState comparable(const ActivationFixture& fx) {
    auto state = fx.liveState();
    state.erase(".halvorn/graphics/activation.json");
    return state;
}

struct ActivationOutcome {
    ActivationState state;
    bool receipt = false;
    std::string fingerprint;
};

inline ActivationOutcome outcomeOf(const ActivationFixture& fx) {
    ActivationOutcome outcome{comparable(fx), fs::exists(fx.bottle.prefix / ".halvorn/graphics/activation.json"), {}};
    if (outcome.receipt) {
        auto receipt = GSA::receipt(fx.bottle);
        EXPECT_TRUE(receipt.has_value()) << "activation.json does not match the bottle's files";
        if (receipt) outcome.fingerprint = receipt->fingerprint;
    }
    return outcome;
}

inline bool operator==(const ActivationOutcome& a, const ActivationOutcome& b) {
    return a.state == b.state && a.receipt == b.receipt && a.fingerprint == b.fingerprint;
}

inline GraphicsStackActivationReceipt activateStack(ActivationFixture& fx, GraphicsStack stack,
                                                    const GSA::PublishHook& hook) {
    return GSA::activateForTesting(stack, fx.bottle, fx.dxmt(), fx.dxvk(), fx.dxvkMacOS(), fx.vkd3dProton(),
                                   alwaysIdle, hook, {}, std::nullopt);
}

// A scratch folder in memory when the machine offers one: the kills test process death, not
// power loss, and a thousand fsyncs on a shared disk would make this test slow for nothing.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix) {
        std::error_code ec;
        const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        std::string pattern = (base / ("kw-" + prefix + "-XXXXXX")).string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a scratch folder");
        path_ = pattern;
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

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
