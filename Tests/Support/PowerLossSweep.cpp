#include "Support/PowerLossSweep.hpp"

#include "Foundation/StepBoundary.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace kw::test {

namespace {

// How many boundaries a sampled run cuts per transaction (besides its return).
constexpr size_t kSampledPowerCuts = 3;

struct PowerCutRun {
    std::vector<std::string> boundaries;
    bool killed = false;
    bool finished = false;
};

// Runs the transaction in a child; with cutAt >= 0 the child is SIGKILLed as it reaches that
// boundary (counted from 0). The trace of boundaries is kept outside the mount.
PowerCutRun runToPowerCut(const std::function<void()>& transaction, long cutAt) {
    const fs::path trace = fs::path(KW_TEST_STATE_DIR) / ("powerloss-trace-" + std::to_string(::getpid()));
    fs::remove(trace);
    const pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        long reached = 0;
        StepBoundary::setHookForTesting([&](std::string_view boundary) {
            const int fd = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            const std::string line = std::string(boundary) + "\n";
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
            if (reached++ == cutAt) ::kill(::getpid(), SIGKILL);
        });
        try {
            transaction();
        } catch (...) {
            ::_exit(3);
        }
        ::_exit(0);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    PowerCutRun run;
    run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    run.finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    std::ifstream in(trace);
    for (std::string line; std::getline(in, line);) run.boundaries.push_back(line);
    fs::remove(trace);
    return run;
}

bool powerLossFullSweep() {
    const char* full = std::getenv("KW_POWERLOSS_FULL");
    return full && std::string(full) == "1";
}

} // namespace

PowerLossTally sweepPowerLoss(CrashFS& crashFs, const PowerLossCase& transaction) {
    PowerLossTally tally;
    transaction.setUp();
    crashFs.settle();
    const auto probe = runToPowerCut(transaction.transaction, -1);
    EXPECT_TRUE(probe.finished) << transaction.name << ": the transaction failed without a cut";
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
        const auto run = runToPowerCut(transaction.transaction, cut);
        if (cut >= 0) {
            EXPECT_TRUE(run.killed);
        } else {
            EXPECT_TRUE(run.finished);
        }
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
