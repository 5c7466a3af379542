#include "GraphicsActivation/StepDigests.hpp"

#include <sys/stat.h>
#include <time.h>

namespace kw::GraphicsStackActivator::detail {

namespace {

thread_local StepDigests* currentStepDigests = nullptr;

int64_t nanosecondsOf(const timespec& time) { return int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec; }

} // namespace

std::optional<FileIdentity> fileIdentity(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino, static_cast<int64_t>(info.st_size), nanosecondsOf(info.st_mtim)};
}

StepDigests::StepDigests() : outer_(currentStepDigests) { currentStepDigests = this; }

StepDigests::~StepDigests() { currentStepDigests = outer_; }

StepDigests* StepDigests::current() { return currentStepDigests; }

int64_t StepDigests::readingStarts() {
    // File times are taken from the coarse clock (or later, never earlier, than it).
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
    return nanosecondsOf(now);
}

void StepDigests::remember(const std::filesystem::path& file, const std::optional<FileIdentity>& identity,
                           int64_t startedAt, const std::string& digest) {
    // Written in the tick the reading began: a write after the reading in that same tick would
    // keep the same time, so the identity could not tell.
    if (!identity || identity->modifiedNanoseconds >= startedAt) {
        entries_.erase(file);
        return;
    }
    entries_[file] = Entry{*identity, digest};
}

std::optional<std::string> StepDigests::known(const std::filesystem::path& file) const {
    const auto entry = entries_.find(file);
    if (entry == entries_.end()) return std::nullopt;
    if (fileIdentity(file) != entry->second.identity) return std::nullopt;
    return entry->second.digest;
}

void StepDigests::moved(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto entry = entries_.extract(from);
    entries_.erase(to);
    if (!entry.empty()) {
        entry.key() = to;
        entries_.insert(std::move(entry));
    }
}

} // namespace kw::GraphicsStackActivator::detail
