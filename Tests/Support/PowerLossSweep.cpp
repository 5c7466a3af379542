#include "Support/PowerLossSweep.hpp"

#include "Support/KillAtStep.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <random>
#include <vector>

namespace kw::test {

namespace {

// How many boundaries a sampled run cuts per transaction (besides its return).
constexpr size_t kSampledPowerCuts = 3;

bool powerLossFullSweep() {
    const char* full = std::getenv("KW_POWERLOSS_FULL");
    return full && std::string(full) == "1";
}

} // namespace

PowerLossTally sweepPowerLoss(CrashFS& crashFs, const PowerLossCase& transaction) {
    PowerLossTally tally;
    transaction.setUp();
    crashFs.settle();
    const auto probe = runKilledAtStep(transaction.transaction, -1);
    EXPECT_EQ(probe.end, ChildEnd::finished) << transaction.name << ": the transaction failed without a cut";
    const auto& boundaries = probe.boundaries;
    // -1 stands for the cut just after the transaction returned.
    std::vector<long> cuts;
    for (size_t i = 0; i < boundaries.size(); ++i) cuts.push_back(static_cast<long>(i));
    cuts.push_back(-1);
    tally.points = cuts.size();
    if (!powerLossFullSweep() && boundaries.size() > kSampledPowerCuts) {
        // A fixed seed per transaction: the same sample on every run.
        std::seed_seq seed(transaction.name.begin(), transaction.name.end());
        std::mt19937 random(seed);
        std::vector<long> sample;
        std::sample(cuts.begin(), cuts.end() - 1, std::back_inserter(sample), kSampledPowerCuts, random);
        sample.push_back(-1);
        cuts = sample;
    }
    for (const long cut : cuts) {
        const std::string where = cut < 0 ? "after it returned" : "at " + boundaries[static_cast<size_t>(cut)];
        SCOPED_TRACE(transaction.name + ": power cut " + where);
        transaction.setUp();
        crashFs.settle();
        const auto run = runKilledAtStep(transaction.transaction, cut);
        // A cut at a boundary kills the child there; the cut after the return finds it finished.
        EXPECT_EQ(run.end, cut >= 0 ? ChildEnd::killed : ChildEnd::finished);
        crashFs.crash();
        ++tally.sampled;
        bool recovered = true;
        try {
            transaction.recover();
        } catch (const std::exception& error) {
            recovered = false;
            ADD_FAILURE() << "recovery failed on what the cut left: " << error.what();
        }
        const Survived survived = recovered ? transaction.judge() : Survived::other;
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
    std::cout << "[ powerloss ] " << transaction.name << " | points " << tally.points << " | cut "
              << tally.sampled << " | old " << tally.old << " | new " << tally.fresh << " | other "
              << tally.other << std::endl;
    return tally;
}

PowerLossMount::PowerLossMount() { setTempDirBase(crashFs_.mountPoint()); }

PowerLossMount::~PowerLossMount() { setTempDirBase(std::nullopt); }

} // namespace kw::test
