#include "Preferences/PreferencesStore.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/Error.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/TextTrimming.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>

namespace kw::app {

using nlohmann::json;

struct PreferencesStore::Shared {
    std::string domain;
    std::filesystem::path file;
    PreferencesStore::Options options;

    mutable std::mutex mutex;
    std::condition_variable wake;      // the worker: a change, a flush or the stop
    std::condition_variable progress;  // flushes and close: a write ended, the worker left
    json document = json::object();
    std::set<std::string> changed;     // names this process changed and has not written yet
    uint64_t generation = 0;           // one more for every change
    uint64_t written = 0;              // every change up to this generation is on disk
    uint64_t writes = 0;
    int flushWaiters = 0;
    bool stopping = false;
    bool workerDone = false;
    std::string lastFailure;
    std::thread worker;

    void log(const std::string& line) const {
        if (options.log) {
            options.log(line);
        } else {
            std::fprintf(stderr, "kestrelwick: %s\n", line.c_str());
        }
    }
};

namespace {

struct StopRequested {};

std::string damagedLine(const std::filesystem::path& file, const std::string& reason,
                        const std::optional<std::filesystem::path>& aside, const std::string& moveFailure,
                        const char* consequence) {
    std::string line = "The preferences file " + file.string() + " cannot be used (" + reason + "); " + consequence;
    if (aside) {
        line += " It was kept as " + aside->string() + ".";
    } else {
        line += " It could not be moved aside (" + moveFailure + ") and was left in place.";
    }
    return line;
}

// The reason a read failed, without the file name the error's sentence repeats.
std::string readFailure(const UserDefaultsError& error) {
    std::string text = error.what();
    if (const auto colon = text.rfind(": "); colon != std::string::npos) text = text.substr(colon + 2);
    while (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// One locked read-modify-write of the names this process changed, merged into what is on disk so
// that other processes' names survive. False when nothing was written (the reason is logged).
bool persist(PreferencesStore::Shared& shared, const std::map<std::string, std::optional<json>>& changes) {
    const std::filesystem::path& file = shared.file;
    try {
        std::error_code ec;
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) throw FileError(file.parent_path(), ec.message(), "create");
        const FileLock lock(FileUserDefaultsStorage::lockFile(file, shared.domain), std::chrono::hours(24 * 365),
                            shared.options.retryInterval, [&shared] {
                                const std::lock_guard guard(shared.mutex);
                                if (shared.stopping) throw StopRequested{};
                            });
        json document;
        // Members of the file this store cannot read go back to it unchanged.
        FileUserDefaultsStorage::UnreadableMembers unreadable;
        bool bytesAfterDocument = false;
        try {
            document = FileUserDefaultsStorage::readDocument(file, &unreadable, &bytesAfterDocument);
        } catch (const UserDefaultsError& error) {
            // Damaged since the start (or by another program): kept aside, never merged into.
            std::string moveFailure;
            const auto aside =
                FileUserDefaultsStorage::keepAside(file, FileUserDefaultsStorage::Aside::move, moveFailure);
            // Left in place, it is tried again with the next write: said once, below.
            if (!aside) {
                throw std::runtime_error("the file cannot be used (" + readFailure(error) +
                                         ") and could not be moved aside (" + moveFailure + ")");
            }
            shared.log(damagedLine(file, readFailure(error), aside, moveFailure,
                                   "this application's preferences were written anew."));
            document = json::object();
            unreadable.clear();
        }
        for (const auto& [name, entry] : changes) {
            if (entry) {
                document[name] = *entry;
            } else {
                document.erase(name);
            }
            FileUserDefaultsStorage::forgetUnreadable(unreadable, name);
        }
        const std::string bytes = FileUserDefaultsStorage::encodeDocument(document, file, unreadable);
        // The rewrite drops what follows the document: a copy of the file keeps it first, once for
        // the file as it is (a retry after a failed write finds the copy it made).
        if (bytesAfterDocument && !FileUserDefaultsStorage::linkedAside(file)) {
            std::string linkFailure;
            const auto aside = FileUserDefaultsStorage::keepAside(file, FileUserDefaultsStorage::Aside::link, linkFailure);
            if (!aside) {
                throw std::runtime_error("the file holds bytes after its document that could not be kept aside (" +
                                         linkFailure + ")");
            }
            shared.log("The preferences file " + file.string() +
                       " holds bytes after its document, which saving drops; the file as it was is kept as " +
                       aside->string() + ".");
        }
        StepBoundary::reach("preferences.write.begin");
        writeFileAtomically(file, bytes, 0600);
        return true;
    } catch (const StopRequested&) {
        throw;
    } catch (const std::exception& error) {
        const std::string reason = error.what();
        bool fresh = false;
        {
            const std::lock_guard guard(shared.mutex);
            fresh = reason != shared.lastFailure;
            shared.lastFailure = reason;
        }
        if (fresh) shared.log("Could not save the preferences file " + file.string() + ": " + endingSentenceOnce(reason));
        return false;
    }
}

void runWorker(const std::shared_ptr<PreferencesStore::Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        shared->wake.wait(lock, [&] { return shared->stopping || !shared->changed.empty(); });
        if (shared->changed.empty()) break;  // stopping with nothing left
        // Let quick changes gather into one write, unless someone waits for them.
        shared->wake.wait_for(lock, shared->options.coalescing,
                              [&] { return shared->stopping || shared->flushWaiters > 0; });
        std::map<std::string, std::optional<json>> changes;
        for (const auto& name : shared->changed) {
            const auto found = shared->document.find(name);
            changes.emplace(name, found == shared->document.end() ? std::nullopt : std::optional<json>(*found));
        }
        const uint64_t generation = shared->generation;
        shared->changed.clear();
        lock.unlock();
        bool done = false;
        bool stopped = false;
        try {
            done = persist(*shared, changes);
        } catch (const StopRequested&) {
            stopped = true;
        }
        lock.lock();
        if (done) {
            shared->written = std::max(shared->written, generation);
            ++shared->writes;
            shared->lastFailure.clear();
        } else {
            // Written again with the next try (with the values memory holds then).
            for (const auto& [name, entry] : changes) shared->changed.insert(name);
        }
        shared->progress.notify_all();
        if (stopped || (!done && shared->stopping)) {
            const std::string reason = stopped ? "another program holds the preferences lock" : shared->lastFailure;
            lock.unlock();
            shared->log("Quitting without saving the latest preferences to " + shared->file.string() + ": " +
                        endingSentenceOnce(reason));
            lock.lock();
            break;
        }
        if (!done) {
            shared->wake.wait_for(lock, shared->options.failedWriteBackoff, [&] { return shared->stopping; });
        }
    }
    shared->workerDone = true;
    shared->progress.notify_all();
}

}  // namespace

PreferencesStore::PreferencesStore(std::string domain, std::filesystem::path file, Options options)
    : domain_(std::move(domain)), file_(std::move(file)), shared_(std::make_shared<Shared>()) {
    shared_->domain = domain_;
    shared_->file = file_;
    shared_->options = std::move(options);
}

std::shared_ptr<PreferencesStore> PreferencesStore::open(const std::string& domain, Options options) {
    const std::filesystem::path file = UserDefaults::fileFor(domain, options.folder);
    std::shared_ptr<PreferencesStore> store(new PreferencesStore(domain, file, std::move(options)));
    Shared& shared = *store->shared_;
    std::error_code ec;
    const auto status = std::filesystem::symlink_status(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
        // The folder itself cannot be read: nothing to set aside, the defaults hold.
        shared.log("Could not read the preferences file " + file.string() + " (" + ec.message() +
                   "); starting with default preferences.");
    } else if (status.type() != std::filesystem::file_type::not_found) {
        try {
            shared.document = FileUserDefaultsStorage::readDocument(file);
            store->loaded_ = Loaded::file;
        } catch (const UserDefaultsError& error) {
            std::string moveFailure;
            store->setAside_ = FileUserDefaultsStorage::keepAside(file, FileUserDefaultsStorage::Aside::move, moveFailure);
            store->loaded_ = Loaded::damaged;
            shared.document = json::object();
            shared.log(damagedLine(file, readFailure(error), store->setAside_, moveFailure,
                                   "starting with default preferences."));
        }
    }
    store->shared_->worker = std::thread(runWorker, store->shared_);
    return store;
}

PreferencesStore::~PreferencesStore() { close(closeTimeout); }

UserDefaults PreferencesStore::defaults() { return UserDefaults(domain_, shared_from_this()); }

std::optional<json> PreferencesStore::entry(std::string_view name) const {
    const std::lock_guard guard(shared_->mutex);
    const auto found = shared_->document.find(std::string(name));
    if (found == shared_->document.end()) return std::nullopt;
    return *found;
}

void PreferencesStore::store(std::string_view name, const std::optional<json>& entry) {
    {
        const std::lock_guard guard(shared_->mutex);
        // Checked here, on the caller's thread, as the worker will encode it: text that is not
        // UTF-8, or a document past what a reader takes in, is refused before memory changes.
        json changed = shared_->document;
        if (entry) {
            changed[std::string(name)] = *entry;
        } else {
            changed.erase(std::string(name));
        }
        (void)FileUserDefaultsStorage::encodeDocument(changed, file_);
        shared_->document = std::move(changed);
        shared_->changed.insert(std::string(name));
        ++shared_->generation;
    }
    shared_->wake.notify_one();
}

bool PreferencesStore::flush(std::chrono::milliseconds timeout) {
    std::unique_lock lock(shared_->mutex);
    const uint64_t target = shared_->generation;
    ++shared_->flushWaiters;
    shared_->wake.notify_one();
    const bool done = shared_->progress.wait_for(lock, timeout, [&] {
        return shared_->written >= target || shared_->workerDone;
    });
    --shared_->flushWaiters;
    return done && shared_->written >= target;
}

bool PreferencesStore::close(std::chrono::milliseconds timeout) {
    const bool written = flush(timeout);
    {
        std::unique_lock lock(shared_->mutex);
        shared_->stopping = true;
        shared_->wake.notify_all();
        // A worker trying for a busy lock notices the stop at its next try; one stuck in the
        // disk itself is left behind (it owns what it uses) rather than holding up the quit.
        shared_->progress.wait_for(lock, shared_->options.retryInterval * 4 + std::chrono::milliseconds(200),
                                   [&] { return shared_->workerDone; });
    }
    if (shared_->worker.joinable()) {
        if (shared_->workerDone) {
            shared_->worker.join();
        } else {
            shared_->worker.detach();
        }
    }
    return written;
}

uint64_t PreferencesStore::writesMade() const {
    const std::lock_guard guard(shared_->mutex);
    return shared_->writes;
}

}  // namespace kw::app
