/*
 * Builds the ordered list of steps that stop what the launcher has running, and can run them in
 * turn on the calling thread. The workspace step stands alone, while the Steam step looks up a
 * Wine runtime and leaves it in a shared, locked holder that the two steps after it read. Without
 * a runtime there, those steps return at once, so the order of the list matters. Exceptions from
 * the service calls are swallowed inside the steps, so one failure does not keep later steps from
 * running.
 */
#include "State/LauncherShutdown.hpp"

#include "State/AppState.hpp"

#include <mutex>
#include <optional>

namespace kw::app::LauncherShutdown {
namespace {
template <class Work>
void ignoringErrors(Work&& work) {
    try {
        work();
    } catch (...) {
    }
}

// The runtime one step finds and later steps read; a step left behind at its limit may still
// write it while the next one reads.
class FoundRuntime {
public:
    void set(std::optional<WineRuntime> runtime) {
        std::lock_guard lock(mutex_);
        runtime_ = std::move(runtime);
    }
    // Returns a copy made under the lock, so the caller can go on using it while a late step calls
    // set.
    std::optional<WineRuntime> get() const {
        std::lock_guard lock(mutex_);
        return runtime_;
    }

private:
    mutable std::mutex mutex_;
    std::optional<WineRuntime> runtime_;
};
}  // namespace

std::vector<Step> steps(const Services& services) {
    // What one step learns (the runtime) the next ones read.
    auto found = std::make_shared<FoundRuntime>();
    std::vector<Step> result;
    // Each step captures the services by value, so its shared pointers keep them alive even if the
    // step outlasts the caller's Services.
    result.push_back({"launchers", std::chrono::seconds(120), [services] {
                          std::vector<WorkspaceServices::Entry> entries;
                          // If listing throws, entries stays empty and the loop below does
                          // nothing.
                          ignoringErrors([&] { entries = services.workspace->entries(); });
                          for (const auto& entry : entries) {
                              if (entry.isLegacyEpic) continue;
                              // Guarded per entry: if the second of three fails to stop, the third
                              // is still tried.
                              ignoringErrors([&] {
                                  if (services.workspace->isRunning(entry.id)) services.workspace->stop(entry.id);
                              });
                          }
                      }});
    result.push_back({"steam", std::chrono::seconds(60), [services, found] {
                          // A throw here leaves the holder empty, which also makes the main-bottle
                          // and epic steps return early.
                          ignoringErrors([&] { found->set(services.launch->locateRuntime()); });
                          auto runtime = found->get();
                          if (!runtime) return;
                          const Bottle bottle = AppState::mainBottle();
                          ignoringErrors([&] {
                              if (services.launch->isClientRunning(bottle)) {
                                  services.launch->shutdownSteam(services.launch->resolvedRuntime(*runtime, bottle),
                                                                 bottle, AppState::steamGracefulTimeout,
                                                                 AppState::steamRespawnWatch, {});
                              }
                          });
                      }});
    result.push_back({"main-bottle", std::chrono::seconds(30), [services, found] {
                          // The runtime serves only as a condition here; the kill itself takes
                          // just the bottle.
                          if (!found->get()) return;
                          ignoringErrors([&] { services.launch->hardKillBottle(AppState::mainBottle(), {}); });
                      }});
    result.push_back({"epic", std::chrono::seconds(45), [services, found] {
                          auto runtime = found->get();
                          if (!runtime) return;
                          ignoringErrors([&] {
                              const Bottle bottle = services.epic->launcherBottle();
                              if (!bottle.exists()) return;
                              services.epic->shutdownLauncher(services.launch->resolvedRuntime(*runtime, bottle),
                                                              bottle);
                          });
                      }});
    return result;
}

void runBlocking(const Services& services) {
    for (auto& step : steps(services)) step.run();
}

}  // namespace kw::app::LauncherShutdown
