#pragma once

// A few independent blocking jobs (hashing, flushing files) side by side on a handful of threads.

#include <cstddef>
#include <functional>

namespace kw {

// The processors this process may run on (its affinity mask, not the machine's count); at least one.
std::size_t usableProcessorCount();

// Calls work(i) once for every i in [0, count) on up to `maxThreads` threads at once, the caller's
// among them, never more than usableProcessorCount(); indices start in ascending order. Returns
// once every call has ended, then rethrows the failure of the lowest failing index, the one a
// one-by-one walk would have met first. The threads are started for the call and joined before it
// returns, so none outlives it (a fork afterwards finds only the caller's thread). Blocking.
void forEachConcurrently(std::size_t count, std::size_t maxThreads, const std::function<void(std::size_t)>& work);

} // namespace kw
