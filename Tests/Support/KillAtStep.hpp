#pragma once

#include "Support/KilledChild.hpp"

#include <functional>
#include <string>
#include <vector>

namespace kw::test {

// What a transaction run by runKilledAtStep did: how its child ended, and the step boundaries it
// reached, in order (when it was killed, the fatal one last).
struct StepRun {
    ChildEnd end = ChildEnd::failed;
    std::vector<std::string> boundaries;
    bool killed() const { return end == ChildEnd::killed; }
};

// Runs `transaction` in a forked child (runInChild) that SIGKILLs itself as it reaches step
// boundary number `killAt`, counted from 0; with a negative `killAt` it runs to its end, which
// shows every boundary there is to kill at. The boundaries are traced to a file in the test state
// folder, outside whatever the transaction touches (a power-loss mount included), written
// straight through so that the kill loses none. A transaction that throws has its message printed
// and ends as `failed`.
StepRun runKilledAtStep(const std::function<void()>& transaction, long killAt);

} // namespace kw::test
