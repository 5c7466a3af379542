// The in-use check reads process-table text (ps, lsof) that other programs shape: a Windows
// program chooses its own name and environment. The readers must never crash, and the check
// must fail closed: missing or unreadable facts count as "in use", and learning less about a
// process can never make the bottle look idle.
#include "Bottles/LauncherUninstallActivity.hpp"
#include "Platform/ProcessFacts.hpp"

#include "FuzzSupport.hpp"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>

namespace LauncherUninstallActivityFuzzer {

namespace {

namespace Activity = kw::LauncherUninstallActivity;

// Nothing here exists, so resolving links leaves the paths as they are.
const kw::Bottle bottle{"fuzz", "/b"};
const std::filesystem::path server = "/s";

std::optional<std::string> maybeText(FuzzedDataProvider& input) {
    if (!input.ConsumeBool()) return std::nullopt;
    return input.ConsumeRandomLengthString(512);
}

class FuzzedFacts : public kw::ProcessFacts {
public:
    std::optional<std::string> environments, names, sessions, openFiles;
    bool exited = false;

    std::optional<std::string> environmentScan() override { return environments; }
    std::optional<std::string> nameScan() override { return names; }
    std::optional<std::string> sessionScan() override { return sessions; }
    std::optional<std::string> openFileScan(const std::vector<int32_t>& pids) override {
        KW_FUZZ_CHECK(!pids.empty() && pids.size() <= Activity::maximumCandidates);
        return openFiles;
    }
    bool hasExited(int32_t) override { return exited; }
    bool hasPrefixServer(const std::filesystem::path&) override { return false; }
};

} // namespace

KW_FUZZ_TARGET(LauncherUninstallActivityFuzzer) {
    FuzzedDataProvider input(data, size);
    FuzzedFacts facts;
    facts.environments = maybeText(input);
    facts.names = maybeText(input);
    facts.sessions = maybeText(input);
    facts.openFiles = maybeText(input);
    facts.exited = input.ConsumeBool();
    const std::string line = input.ConsumeRandomLengthString(64);
    kwfuzz::note("environment scan", facts.environments.value_or("(none)"));
    kwfuzz::note("name scan", facts.names.value_or("(none)"));
    kwfuzz::note("session scan", facts.sessions.value_or("(none)"));
    kwfuzz::note("open-file scan", facts.openFiles.value_or("(none)"));
    kwfuzz::note("line", line);

    (void)Activity::processID(line);
    std::string upper = line;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    KW_FUZZ_CHECK(Activity::isWineCandidate(line) == Activity::isWineCandidate(upper));
    if (facts.openFiles) (void)Activity::parseOpenFileScan(*facts.openFiles);

    // The pure readers.
    KW_FUZZ_CHECK(Activity::hasActivity(std::nullopt, bottle, [](int32_t) { return std::vector<std::string>{}; }));
    const auto idle = [](int32_t) -> std::optional<std::vector<std::string>> { return std::vector<std::string>{}; };
    const auto unknown = [](int32_t) -> std::optional<std::vector<std::string>> { return std::nullopt; };
    const auto inside = [](int32_t) -> std::optional<std::vector<std::string>> {
        return std::vector<std::string>{"/b/drive_c/game.exe"};
    };
    const bool busyWhenIdle = Activity::hasActivity(facts.names, bottle, idle);
    KW_FUZZ_CHECK(!busyWhenIdle || Activity::hasActivity(facts.names, bottle, unknown));
    KW_FUZZ_CHECK(!busyWhenIdle || Activity::hasActivity(facts.names, bottle, inside));

    if (facts.environments && facts.sessions) {
        if (const auto session = Activity::wineSession(*facts.environments, *facts.sessions, bottle, server)) {
            KW_FUZZ_CHECK(Activity::hasScopedEnvironment(*facts.environments, bottle));
            const nlohmann::json json = *session;
            KW_FUZZ_CHECK(json.get<Activity::SessionIdentity>() == *session);
        }
    }

    // The whole check over the fuzzed tables.
    const bool active = Activity::isActive(bottle, facts);
    if (!facts.environments || !facts.names) KW_FUZZ_CHECK(active);
    if (facts.environments && Activity::hasScopedEnvironment(*facts.environments, bottle)) KW_FUZZ_CHECK(active);
    return 0;
}

} // namespace LauncherUninstallActivityFuzzer
