/*
 * Shares out indices among the caller and helper threads through one atomic counter. Failures are
 * stored by index and examined only after the helpers have been joined.
 */
#include "Foundation/Concurrently.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <sched.h>
#include <system_error>
#include <thread>
#include <vector>

namespace kw {

std::size_t usableProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

void forEachConcurrently(std::size_t count, std::size_t maxThreads, const std::function<void(std::size_t)>& work) {
    // One slot per index lets threads record failures without a lock.
    std::vector<std::exception_ptr> failures(count);
    std::atomic<std::size_t> next{0};
    const auto drain = [&] {
        for (std::size_t i = next++; i < count; i = next++) {
            try {
                work(i);
            } catch (...) {
                failures[i] = std::current_exception();
            }
        }
    };
    // With 10 jobs, a limit of 4 and 8 processors this is 4: three helpers and the caller. A count
    // of 0 starts none.
    const std::size_t threads = std::min({count, std::max<std::size_t>(1, maxThreads), usableProcessorCount()});
    {
        // Leaving this scope joins the helpers, which use the locals above by reference.
        std::vector<std::jthread> helpers;
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(drain);
            } catch (const std::system_error&) {
                break; // no thread to spare: those running (at least ours) take the rest
            }
        }
        drain();
    }
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

} // namespace kw
