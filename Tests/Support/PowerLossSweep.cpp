#include "Support/PowerLossSweep.hpp"

#include "Support/KillAtStep.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <vector>

namespace kw::test {

namespace {

// How many boundaries a sampled run cuts per transaction (besides its return).
constexpr size_t kSampledPowerCuts = 3;
// How many sets of in-flight changes that keep each file's own order a full sweep judges at each
// cut, besides the prefixes.
constexpr size_t kFullOrderedSubsets = 8;

bool powerLossFullSweep() {
    const char* full = std::getenv("KW_POWERLOSS_FULL");
    return full && std::string(full) == "1";
}

CrashFS::Kept keptPrefix(size_t changes, size_t length) {
    CrashFS::Kept kept(changes);
    std::fill(kept.begin(), kept.begin() + static_cast<long>(std::min(length, changes)), true);
    return kept;
}

// The states a cut is judged in. A full sweep: every prefix of the changes in flight, from none
// of them (the strict model) to all (what the killed process left), and sets that keep each
// file's own order. A sampled run: none of them, and one drawn from the three other kinds.
std::vector<CrashFS::Kept> statesToJudge(const CrashFS& crashFs, std::mt19937_64& random, bool full) {
    const size_t changes = crashFs.unsyncedChanges();
    std::vector<CrashFS::Kept> states{keptPrefix(changes, 0)};
    if (changes == 0) return states;
    if (full) {
        for (size_t length = 1; length <= changes; ++length) states.push_back(keptPrefix(changes, length));
        for (size_t i = 0; i < kFullOrderedSubsets && changes > 1; ++i) states.push_back(crashFs.orderedSubset(random));
        return states;
    }
    switch (std::uniform_int_distribution<int>(0, 2)(random)) {
    case 0: states.push_back(keptPrefix(changes, changes)); break;
    case 1: states.push_back(keptPrefix(changes, std::uniform_int_distribution<size_t>(1, changes)(random))); break;
    default: states.push_back(crashFs.orderedSubset(random)); break;
    }
    return states;
}

} // namespace

PowerLossTally sweepPowerLoss(CrashFS& crashFs, const PowerLossCase& transaction) {
    PowerLossTally tally;
    const bool full = powerLossFullSweep();
    // A failure that throws out of a step still gives the transaction its row, as a failing one.
    auto failed = [&](const std::string& where, const std::string& what) {
        ADD_FAILURE() << transaction.name << ": " << where << " threw: " << what;
        ++tally.other;
    };
    std::vector<std::string> boundaries;
    try {
        transaction.setUp();
        crashFs.settle();
        const auto probe = runKilledAtStep(transaction.transaction, -1);
        EXPECT_EQ(probe.end, ChildEnd::finished) << transaction.name << ": the transaction failed without a cut";
        boundaries = probe.boundaries;
    } catch (const std::exception& error) {
        failed("the run without a cut", error.what());
    }
    // -1 stands for the cut just after the transaction returned.
    std::vector<long> cuts;
    for (size_t i = 0; i < boundaries.size(); ++i) cuts.push_back(static_cast<long>(i));
    cuts.push_back(-1);
    tally.points = cuts.size();
    // A fixed seed per transaction: the same sample on every run.
    std::seed_seq seed(transaction.name.begin(), transaction.name.end());
    std::mt19937_64 random(seed);
    if (!full && boundaries.size() > kSampledPowerCuts) {
        std::vector<long> sample;
        std::sample(cuts.begin(), cuts.end() - 1, std::back_inserter(sample), kSampledPowerCuts, random);
        sample.push_back(-1);
        cuts = sample;
    }
    // What recovery and the judge made of each state met so far: a state met again at another cut
    // (the same durable files, the same changes kept) is not recovered again.
    std::map<std::uint64_t, Survived> verdicts;
    for (const long cut : cuts) {
        const std::string where = cut < 0 ? "after it returned" : "at " + boundaries[static_cast<size_t>(cut)];
        SCOPED_TRACE(transaction.name + ": power cut " + where);
        try {
            transaction.setUp();
            crashFs.settle();
            const auto run = runKilledAtStep(transaction.transaction, cut);
            // A cut at a boundary kills the child there; the cut after the return finds it finished.
            EXPECT_EQ(run.end, cut >= 0 ? ChildEnd::killed : ChildEnd::finished);
            crashFs.cut();
            ++tally.sampled;
            const size_t changes = crashFs.unsyncedChanges();
            std::set<std::uint64_t> judgedHere;
            bool mounted = false;
            for (const auto& kept : statesToJudge(crashFs, random, full)) {
                const std::uint64_t state = crashFs.stateAfter(kept);
                if (!judgedHere.insert(state).second) continue;
                const size_t keptCount = static_cast<size_t>(std::count(kept.begin(), kept.end(), true));
                SCOPED_TRACE("with " + std::to_string(keptCount) + " of the " + std::to_string(changes) +
                             " changes in flight kept");
                ++tally.states;
                Survived survived;
                if (const auto known = verdicts.find(state); known != verdicts.end()) {
                    survived = known->second;
                } else {
                    crashFs.restore(kept);
                    mounted = true;
                    survived = Survived::other;
                    try {
                        transaction.recover();
                        survived = transaction.judge();
                    } catch (const std::exception& error) {
                        ADD_FAILURE() << "recovery failed on what the cut left: " << error.what();
                    }
                    verdicts[state] = survived;
                }
                if (survived == Survived::old && cut < 0 && transaction.durableOnReturn) {
                    ADD_FAILURE() << "the transaction returned, yet the cut took it back";
                    ++tally.other;
                    continue;
                }
                switch (survived) {
                case Survived::old: ++tally.old; break;
                case Survived::fresh: ++tally.fresh; break;
                case Survived::other:
                    ADD_FAILURE() << "neither the old state nor the new one";
                    ++tally.other;
                    break;
                }
            }
            // Every state was met before: the next set-up still needs the file system back.
            if (!mounted) crashFs.restore({});
        } catch (const std::exception& error) {
            failed("the power cut " + where, error.what());
        }
    }
    std::cout << "[ powerloss ] " << transaction.name << " | points " << tally.points << " | cut "
              << tally.sampled << " | states " << tally.states << " | old " << tally.old << " | new "
              << tally.fresh << " | other " << tally.other << std::endl;
    return tally;
}

PowerLossMount::PowerLossMount() { setTempDirBase(crashFs_.mountPoint()); }

PowerLossMount::~PowerLossMount() { setTempDirBase(std::nullopt); }

} // namespace kw::test
