// A program built as every benchmark program is, with one benchmark that measures, one whose work
// fails and one that cannot run here: the tests pick them with a filter and read its exit status.
#include "BenchmarkMain.hpp"

namespace {

void BM_Measures(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(state.iterations());
}
BENCHMARK(BM_Measures)->Iterations(1);

void BM_Fails(benchmark::State& state) {
    for (auto _ : state) {
        state.SkipWithError("the work it times failed");
        break;
    }
}
BENCHMARK(BM_Fails)->Iterations(1);

void BM_CannotRunHere(benchmark::State& state) {
    kwbench::unavailable(state, "the tool it needs is missing");
}
BENCHMARK(BM_CannotRunHere)->Iterations(1);

} // namespace

KW_BENCHMARK_MAIN()
