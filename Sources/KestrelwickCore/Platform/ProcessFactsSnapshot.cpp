/*
 * Answers process questions by asking the source once and keeping what it said for the snapshot's
 * life. A single mutex guards the shared table, the session scan and the maps. The public methods
 * here take the lock, while sharedTable and table expect it to be held already. The lock stays
 * held during the source's read, so threads asking at once wait for one result instead of starting
 * a second scan.
 */
#include "Platform/ProcessFactsSnapshot.hpp"

#include <algorithm>
#include <charconv>
#include <string_view>

namespace kw {

std::optional<std::string> ProcessFactsSnapshot::once(Scan& scan, std::optional<std::string> (ProcessFacts::*read)()) {
    std::lock_guard lock(mutex_);
    if (!scan.read) {
        // The flag is set only after the read returns, so a read that throws is tried again by the
        // next caller.
        scan.text = (source_.*read)();
        scan.read = true;
    }
    return scan.text;
}

// The caller must hold mutex_, which is not recursive. Once filled, table_ is never replaced, so
// references into it stay valid.
const std::shared_ptr<const ProcessFacts::ProcessTable>& ProcessFactsSnapshot::sharedTable() {
    if (!table_) table_ = ProcessTable::make(memo_ ? source_.wineProgramScans(*memo_) : source_.tableScans(winePrograms_));
    return table_;
}

// The returned pointer shares ownership, so the table can outlive the snapshot.
std::shared_ptr<const ProcessFacts::ProcessTable> ProcessFactsSnapshot::prefixTable(std::size_t) {
    std::lock_guard lock(mutex_);
    return sharedTable();
}

std::optional<std::string> ProcessFactsSnapshot::environmentScan() {
    std::lock_guard lock(mutex_);
    return table().environments;
}

std::optional<std::string> ProcessFactsSnapshot::nameScan() {
    std::lock_guard lock(mutex_);
    return table().names;
}

ProcessFacts::TableScans ProcessFactsSnapshot::tableScans(bool) {
    // The snapshot's own scope holds: it was chosen for all of its questions.
    std::lock_guard lock(mutex_);
    return table();
}

std::optional<std::string> ProcessFactsSnapshot::sessionScan() { return once(sessions_, &ProcessFacts::sessionScan); }

std::optional<std::string> ProcessFactsSnapshot::openFileScan(const std::vector<int32_t>& pids) {
    std::lock_guard lock(mutex_);
    // The list is compared in order: {1, 2} and {2, 1} are separate entries.
    if (const auto found = openFiles_.find(pids); found != openFiles_.end()) return found->second;
    return openFiles_.emplace(pids, source_.openFileScan(pids)).first->second;
}

bool ProcessFactsSnapshot::hasPrefixServer(const std::filesystem::path& prefix) {
    std::lock_guard lock(mutex_);
    if (const auto found = prefixServers_.find(prefix); found != prefixServers_.end()) return found->second;
    bool served = false;
    if (!winePrograms_) {
        served = source_.hasPrefixServer(prefix);
    } else if (const auto& environments = table().environments; !environments) {
        // With no environment text there are no lines to narrow by, so the source answers the
        // whole question.
        served = source_.hasPrefixServer(prefix);
    } else {
        // The server's command line names it; so does that of every program it serves.
        std::vector<int32_t> pids;
        std::string_view rest = *environments;
        while (!rest.empty()) {
            const std::size_t end = std::min(rest.find('\n'), rest.size());
            const std::string_view line = rest.substr(0, end);
            // The last line may lack a newline: for 7 characters left, end is 7 and end + 1 would
            // pass the view's end, hence the cap.
            rest.remove_prefix(std::min(end + 1, rest.size()));
            if (!mayRunWine(line)) continue;
            int32_t pid = 0;
            if (std::from_chars(line.data(), line.data() + line.size(), pid).ec == std::errc() && pid > 0)
                pids.push_back(pid);
        }
        served = !pids.empty() && source_.hasPrefixServerAmong(prefix, pids);
    }
    return prefixServers_.emplace(prefix, served).first->second;
}

bool ProcessFactsSnapshot::mayRunWineIn(const std::filesystem::path& prefix) {
    if (!memo_) return true;
    std::lock_guard lock(mutex_);
    if (const auto found = wineMayRun_.find(prefix); found != wineMayRun_.end()) return found->second;
    // Only absent rules Wine out; any other lock state counts as a possible run.
    return wineMayRun_.emplace(prefix, source_.prefixServerLock(prefix) != PrefixServer::absent).first->second;
}

} // namespace kw
