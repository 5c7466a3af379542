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
    std::function<void()> recover;     // runs after the cut, here; what it throws fails the state
    std::function<Survived()> judge;   // old or new? (with EXPECTs of its own for the details)
    // Whether a transaction that returned must be found whole after the cut: a caller that was
    // told "done" may rely on it.
    bool durableOnReturn = true;
};

struct PowerLossTally {
    size_t points = 0;  // the boundaries the transaction passes, plus its return
    size_t sampled = 0; // those cut here
    size_t states = 0;  // the states judged: at each cut, each distinct set of in-flight changes kept
    size_t old = 0;
    size_t fresh = 0;
    size_t other = 0;
};

// Cuts the power at the transaction's boundaries: for each, a fresh set-up made durable, the
// transaction in a child killed at the boundary, the cut, and for each state the cut may leave
// the remount, the recovery and the judge. The states: every change not yet durable lost, every
// one kept, the prefixes of them between, and sets that keep each file's own order (CrashFS).
// A run cuts a fixed, seeded sample of the boundaries and judges two states at each (none kept,
// and one drawn from: all, a prefix, an ordered set); KW_POWERLOSS_FULL=1 cuts every boundary and
// judges every prefix and eight ordered sets. Prints one "[ powerloss ]" line for scripts/powerloss-sweep, also when
// a step threw (counted as `other`), and fails the test on any `other`.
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
