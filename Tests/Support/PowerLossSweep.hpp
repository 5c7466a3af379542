#pragma once

#include "Support/CrashFS.hpp"

#include <cstddef>
#include <functional>
#include <string>

namespace kw::test {

// What a transaction left after the power came back.
enum class Survived { old, fresh, other };

// One transaction of a kill sweep, run again under CrashFS. Everything it touches lives inside
// the mount (make its TempDirs inside a PowerLossMount).
struct PowerLossCase {
    std::string name;
    std::function<void()> setUp;       // the state before the transaction; made durable after it
    std::function<void()> transaction; // runs in a child that is killed at one step boundary
    std::function<void()> recover;     // runs after the cut, here; must not throw
    std::function<Survived()> judge;   // old or new? (with EXPECTs of its own for the details)
    // Whether a transaction that returned must be found whole after the cut: a caller that was
    // told "done" may rely on it.
    bool durableOnReturn = true;
};

struct PowerLossTally {
    size_t points = 0;  // the boundaries the transaction passes, plus its return
    size_t sampled = 0; // those cut here
    size_t old = 0;
    size_t fresh = 0;
    size_t other = 0;
};

// Cuts the power at the transaction's boundaries: for each, a fresh set-up made durable, the
// transaction in a child killed at the boundary, the crash and remount, the recovery, the judge.
// A run cuts a fixed, seeded sample of the boundaries; KW_POWERLOSS_FULL=1 cuts every one.
// Prints one "[ powerloss ]" line for scripts/powerloss-sweep and fails the test on any `other`.
PowerLossTally sweepPowerLoss(CrashFS& crashFs, const PowerLossCase& transaction);

// A CrashFS whose mount is where TempDirs are made while it lives.
class PowerLossMount {
public:
    PowerLossMount();
    ~PowerLossMount();
    PowerLossMount(const PowerLossMount&) = delete;
    PowerLossMount& operator=(const PowerLossMount&) = delete;
    CrashFS& crashFs() { return crashFs_; }

private:
    CrashFS crashFs_;
};

} // namespace kw::test
