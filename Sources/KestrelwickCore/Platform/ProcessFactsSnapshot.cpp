#include "Platform/ProcessFactsSnapshot.hpp"

namespace kw {

std::optional<std::string> ProcessFactsSnapshot::once(Scan& scan, std::optional<std::string> (ProcessFacts::*read)()) {
    std::lock_guard lock(mutex_);
    if (!scan.read) {
        scan.text = (source_.*read)();
        scan.read = true;
    }
    return scan.text;
}

std::optional<std::string> ProcessFactsSnapshot::environmentScan() { return once(environments_, &ProcessFacts::environmentScan); }

std::optional<std::string> ProcessFactsSnapshot::nameScan() { return once(names_, &ProcessFacts::nameScan); }

std::optional<std::string> ProcessFactsSnapshot::sessionScan() { return once(sessions_, &ProcessFacts::sessionScan); }

std::optional<std::string> ProcessFactsSnapshot::openFileScan(const std::vector<int32_t>& pids) {
    std::lock_guard lock(mutex_);
    if (const auto found = openFiles_.find(pids); found != openFiles_.end()) return found->second;
    return openFiles_.emplace(pids, source_.openFileScan(pids)).first->second;
}

bool ProcessFactsSnapshot::hasPrefixServer(const std::filesystem::path& prefix) {
    std::lock_guard lock(mutex_);
    if (const auto found = prefixServers_.find(prefix); found != prefixServers_.end()) return found->second;
    return prefixServers_.emplace(prefix, source_.hasPrefixServer(prefix)).first->second;
}

} // namespace kw
