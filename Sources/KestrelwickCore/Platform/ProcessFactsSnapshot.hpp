#pragma once

#include "Platform/ProcessFacts.hpp"

#include <map>
#include <mutex>

namespace kw {

// One look at the process table shared by several questions asked at the same moment (a status
// poll asks whether the Steam client runs and whether two bottles are in use): each table scan
// is read from the underlying facts once and answered from memory afterwards; the environment
// and name scans come from one pass (tableScans). Whether a process has exited is always asked
// afresh. Keep one only as long as the questions it answers: it never notices a process that
// starts or ends after its first scan. Safe to use from any thread.
class ProcessFactsSnapshot final : public ProcessFacts {
public:
    // Whose environments the environment scan shows: every process's, or, for questions about
    // Wine programs alone, only those of processes that may run Wine (see tableScans).
    enum class Environments { everyProcess, winePrograms };

    explicit ProcessFactsSnapshot(ProcessFacts& source, Environments environments = Environments::everyProcess)
        : source_(source), winePrograms_(environments == Environments::winePrograms) {}
    // For a question asked over and over about Wine programs alone: the table comes from the
    // source's wineProgramScans with `memo`, which the asker keeps from one snapshot to the next.
    ProcessFactsSnapshot(ProcessFacts& source, PassMemo& memo) : source_(source), winePrograms_(true), memo_(&memo) {}

    std::optional<std::string> environmentScan() override;
    std::optional<std::string> nameScan() override;
    std::optional<std::string> sessionScan() override;
    TableScans tableScans(bool winePrograms) override;
    std::optional<std::string> openFileScan(const std::vector<int32_t>& pids) override;
    bool hasExited(int32_t pid) override { return source_.hasExited(pid); }
    // Within the Wine programs' scope, asks only the processes whose command line may run Wine.
    bool hasPrefixServer(const std::filesystem::path& prefix) override;
    // The given processes are asked, as the question says; no second pass over the table.
    bool hasPrefixServerAmong(const std::filesystem::path& prefix, const std::vector<int32_t>& pids) override {
        return source_.hasPrefixServerAmong(prefix, pids);
    }
    // The snapshot's own table, shared: every question of the poll reads the one pass, on the
    // thread of the question that comes first (the readers asked for are not used).
    std::shared_ptr<const ProcessTable> prefixTable(std::size_t readers) override;

    std::optional<std::string> argumentBlock(int32_t pid) override { return source_.argumentBlock(pid); }
    std::optional<ProcessStart> startIdentity(int32_t pid) override { return source_.startIdentity(pid); }
    std::optional<std::filesystem::path> currentFolder(int32_t pid) override { return source_.currentFolder(pid); }
    std::optional<std::filesystem::path> executablePath(int32_t pid) override { return source_.executablePath(pid); }
    std::optional<std::vector<UnixSocket>> unixSockets(int32_t pid) override { return source_.unixSockets(pid); }
    std::optional<std::string> imageScan(const std::vector<int32_t>& pids) override { return source_.imageScan(pids); }
    std::optional<std::filesystem::path> serverDirectory(const std::filesystem::path& prefix) override {
        return source_.serverDirectory(prefix);
    }
    std::vector<std::string> serverProgramNames() override { return source_.serverProgramNames(); }
    PrefixServer prefixServerLock(const std::filesystem::path& prefix) override {
        return source_.prefixServerLock(prefix);
    }
    // The snapshot of a question asked over and over (one made with a memo) tells that no Wine
    // program runs in a prefix whose server's lock is free, without a look at the table, so a
    // poll of idle bottles costs the same however many processes the machine runs; a program
    // that is about to start its prefix's server is seen at the next poll. Asked once a prefix.
    // Any other snapshot answers true.
    bool mayRunWineIn(const std::filesystem::path& prefix) override;

private:
    // A scan read once; none when the source could not read it (asked once all the same: a
    // table that cannot be read now will not be readable a moment later in the same poll).
    struct Scan {
        bool read = false;
        std::optional<std::string> text;
    };
    std::optional<std::string> once(Scan& scan, std::optional<std::string> (ProcessFacts::*read)());
    // The environment and name scans, read together at the first question for either.
    const TableScans& table() { return sharedTable()->scans(); }
    const std::shared_ptr<const ProcessTable>& sharedTable();

    ProcessFacts& source_;
    const bool winePrograms_;
    PassMemo* const memo_ = nullptr;
    std::mutex mutex_;
    std::shared_ptr<const ProcessTable> table_;
    Scan sessions_;
    std::map<std::vector<int32_t>, std::optional<std::string>> openFiles_;
    std::map<std::filesystem::path, bool> prefixServers_;
    std::map<std::filesystem::path, bool> wineMayRun_;
};

} // namespace kw
