/*
 * Forks a child that runs the transaction under a step hook, which logs each boundary to a file
 * and kills the child at the chosen one, and then reads the log back in the parent.
 */
#include "Support/KillAtStep.hpp"

#include "Foundation/StepBoundary.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kw::test {

StepRun runKilledAtStep(const std::function<void()>& transaction, long killAt) {
    // One trace per test process: test programs run side by side, their tests one after another.
    const std::filesystem::path trace =
        std::filesystem::path(KW_TEST_STATE_DIR) / ("step-trace-" + std::to_string(::getpid()));
    // The hook appends, so lines left by an earlier run would mix with this one's.
    std::filesystem::remove(trace);
    StepRun run;
    run.end = runInChild([&] {
        long reached = 0;
        StepBoundary::setHookForTesting([&](std::string_view boundary) {
            const int fd = ::open(trace.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            const std::string line = std::string(boundary) + "\n";
            (void)!::write(fd, line.data(), line.size());
            ::close(fd);
            // Comes after the write, so the fatal boundary is logged: killAt 2 leaves three lines.
            // A negative number never matches.
            if (reached++ == killAt) ::kill(::getpid(), SIGKILL);
        });
        // Rethrown after printing so that runInChild reports the child as failed.
        try {
            transaction();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "the transaction failed: %s\n", error.what());
            throw;
        }
    });
    {
        std::ifstream in(trace);
        for (std::string line; std::getline(in, line);) run.boundaries.push_back(line);
    }
    std::filesystem::remove(trace);
    return run;
}

} // namespace kw::test
