#pragma once

// The preferences of one defaults domain, held in memory for the application. The file is read
// once, before the window; reads answer from memory and writes change memory at once, while one
// worker thread per store persists them in order, so the GUI thread never waits for the disk or
// for the file lock another process may hold.

#include "Platform/UserDefaults.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kw::app {

class PreferencesStore : public UserDefaultsStorage, public std::enable_shared_from_this<PreferencesStore> {
public:
    using LogLine = std::function<void(const std::string&)>;

    struct Options {
        // Defaults to UserDefaults::defaultFolder(); tests point it at a temporary folder.
        std::optional<std::filesystem::path> folder;
        // Where the store's few lines go (a damaged file, a write that failed); standard error
        // when empty. Called on the loading thread or on the worker.
        LogLine log;
        // Changes that arrive within this time of the first one go to disk in one write.
        std::chrono::milliseconds coalescing{30};
        // How often the worker tries again for a lock another process holds, and after a failed write.
        std::chrono::milliseconds retryInterval{50};
        std::chrono::milliseconds failedWriteBackoff{1000};
    };

    // What the load found.
    enum class Loaded {
        absent,   // no file: defaults
        file,     // the file's values
        damaged,  // unreadable or not a preferences document: defaults, the file set aside
    };

    // Reads the domain's file once (a regular file of at most 4 MiB, opened without blocking) and
    // starts the worker. Blocking; call it before the window. A damaged file never stops the start:
    // the store starts empty, says so in one log line and keeps the file aside as
    // "<domain>.json.damaged-<UTC date and time>". A file whose document is followed by more
    // bytes (after a NUL byte, where reading stops) is read; its first save, which drops those
    // bytes, keeps a copy of the file under such a name first and says so in one log line. Throws
    // UserDefaultsError only for a domain that is not a plain file name.
    static std::shared_ptr<PreferencesStore> open(const std::string& domain, Options options);
    static std::shared_ptr<PreferencesStore> open(const std::string& domain) { return open(domain, Options{}); }

    // Closes with closeTimeout when close() was not called.
    ~PreferencesStore() override;
    PreferencesStore(const PreferencesStore&) = delete;
    PreferencesStore& operator=(const PreferencesStore&) = delete;

    // The bound a quit waits for the last writes.
    static constexpr std::chrono::milliseconds closeTimeout{3000};

    // A UserDefaults that reads and writes this store; it keeps the store alive.
    UserDefaults defaults();

    const std::string& domain() const { return domain_; }
    const std::filesystem::path& file() const override { return file_; }
    Loaded loaded() const { return loaded_; }
    // Where a damaged file was kept; none when it was not damaged or could not be moved.
    const std::optional<std::filesystem::path>& setAside() const { return setAside_; }

    // From memory; never touches the disk. Any thread.
    std::optional<nlohmann::json> entry(std::string_view name) const override;
    // Into memory at once, then to disk by the worker. Throws UserDefaultsError (writeFailed) for
    // an entry that cannot be stored (text that is not UTF-8, or a document that would grow past
    // what a reader takes in), changing nothing. Any thread.
    void store(std::string_view name, const std::optional<nlohmann::json>& entry) override;

    // Waits until every change stored before the call is on disk, at most `timeout`; true when it
    // is. Blocking: never on the GUI thread while the application runs.
    bool flush(std::chrono::milliseconds timeout);
    // Flushes within `timeout`, then stops the worker (what it could not write by then is dropped
    // with a log line). Later changes stay in memory. Returns whether everything was written.
    bool close(std::chrono::milliseconds timeout = closeTimeout);

    // File writes made so far (several quick changes make one).
    uint64_t writesMade() const;

    struct Shared;

private:
    PreferencesStore(std::string domain, std::filesystem::path file, Options options);

    std::string domain_;
    std::filesystem::path file_;
    Loaded loaded_ = Loaded::absent;
    std::optional<std::filesystem::path> setAside_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace kw::app
