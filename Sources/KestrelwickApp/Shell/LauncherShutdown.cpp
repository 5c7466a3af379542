/*
 * Lists the steps that stop the launchers, Steam, the main bottle and Epic, in that order, and can
 * run them one after another on the calling thread. Each step holds its own copy of the services
 * and swallows its errors, so a failure in one does not keep the next from running. The order
 * matters: the Steam step finds the Wine runtime that the two after it read.
 */
#include "Shell/LauncherShutdown.hpp"

#include "State/AppState.hpp"

#include <optional>

namespace kw::app::LauncherShutdown {
namespace {
// Swallows whatever `work` throws; what it had assigned before the throw stays, and the rest of it
// is skipped.
template <class Work>
void ignoringErrors(Work&& work) {
    try {
        work();
    } catch (...) {
    }
}
}  // namespace

// Only builds the list; nothing is stopped until a step's function is called. The shared pointer
// keeps the runtime alive between steps after this function has returned.
std::vector<Step> steps(const Services& services) {
    // What one step learns (the runtime) the next ones read.
    auto runtime = std::make_shared<std::optional<WineRuntime>>();
    auto located = std::make_shared<bool>(false);
    std::vector<Step> result;
    result.push_back({"launchers", std::chrono::seconds(120), [services] {
                          std::vector<WorkspaceServices::Entry> entries;
                          // If the listing throws, `entries` stays empty and the loop has nothing
                          // to do.
                          ignoringErrors([&] { entries = services.workspace->entries(); });
                          for (const auto& entry : entries) {
                              if (entry.isLegacyEpic) continue;
                              // Guarded entry by entry, so one that cannot be stopped does not
                              // spare those after it.
                              ignoringErrors([&] {
                                  if (services.workspace->isRunning(entry.id)) services.workspace->stop(entry.id);
                              });
                          }
                      }});
    result.push_back({"steam", std::chrono::seconds(60), [services, runtime, located] {
                          // When this throws, the runtime stays empty, and this step and the next
                          // two return without doing anything.
                          ignoringErrors([&] { *runtime = services.launch->locateRuntime(); });
                          *located = true;
                          if (!*runtime) return;
                          const Bottle bottle = AppState::mainBottle();
                          ignoringErrors([&] {
                              if (services.launch->isClientRunning(bottle)) {
                                  services.launch->shutdownSteam(services.launch->resolvedRuntime(**runtime, bottle),
                                                                 bottle, AppState::steamGracefulTimeout,
                                                                 AppState::steamRespawnWatch, {});
                              }
                          });
                      }});
    result.push_back({"main-bottle", std::chrono::seconds(30), [services, runtime] {
                          if (!*runtime) return;
                          // Does not depend on how the Steam step went: it also runs when no
                          // client was running or the shutdown threw.
                          ignoringErrors([&] { services.launch->hardKillBottle(AppState::mainBottle(), {}); });
                      }});
    result.push_back({"epic", std::chrono::seconds(45), [services, runtime] {
                          if (!*runtime) return;
                          ignoringErrors([&] {
                              const Bottle bottle = services.epic->launcherBottle();
                              if (!bottle.exists()) return;
                              services.epic->shutdownLauncher(services.launch->resolvedRuntime(**runtime, bottle),
                                                              bottle);
                          });
                      }});
    return result;
}

void runBlocking(const Services& services) {
    // Calls the steps without looking at their durations, so nothing here cuts a slow one short.
    for (auto& step : steps(services)) step.run();
}

}  // namespace kw::app::LauncherShutdown
