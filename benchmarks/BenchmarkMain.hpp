#pragma once

// How every benchmark program runs and ends. A benchmark that reports an error (SkipWithError: it
// measured the wrong thing, or the work it times failed) makes the program exit 1, after every
// benchmark has run, so that a failed measurement is never read as a figure. One that cannot run
// on this machine at all (a tool or an X server it needs is missing) says so through unavailable():
// its reason is printed as the error is, and the program still exits 0.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kwbench {

inline constexpr std::string_view unavailablePrefix = "not run here: ";

// Ends the benchmark as SkipWithError does, as one this machine cannot run rather than a failure.
inline void unavailable(benchmark::State& state, const std::string& why) {
    state.SkipWithError((std::string(unavailablePrefix) + why).c_str());
}

// The library's own display, counting the runs that failed.
class FailureCountingReporter final : public benchmark::BenchmarkReporter {
public:
    explicit FailureCountingReporter(std::unique_ptr<benchmark::BenchmarkReporter> display)
        : display_(std::move(display)) {}

    bool ReportContext(const Context& context) override { return display_->ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs)
            if (run.error_occurred && std::string_view(run.error_message).substr(0, unavailablePrefix.size()) !=
                                          unavailablePrefix)
                ++failures_;
        display_->ReportRuns(runs);
    }
    void Finalize() override { display_->Finalize(); }

    int failures() const { return failures_; }

private:
    std::unique_ptr<benchmark::BenchmarkReporter> display_;
    int failures_ = 0;
};

inline int runBenchmarks(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    FailureCountingReporter reporter(std::unique_ptr<benchmark::BenchmarkReporter>(benchmark::CreateDefaultDisplayReporter()));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    if (reporter.failures() == 0) return 0;
    std::fprintf(stderr, "%d benchmark run(s) failed: see ERROR OCCURRED above.\n", reporter.failures());
    return 1;
}

} // namespace kwbench

#define KW_BENCHMARK_MAIN() \
    int main(int argc, char** argv) { return kwbench::runBenchmarks(argc, argv); }
