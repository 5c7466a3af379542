/*
 * Works out where the support folder is, names the folders and logs below it, creates the folders
 * and deletes old logs. appSupport() takes the first root it finds among the override, the
 * environment variable and the platform's folder. The folder functions go through it on each call,
 * so a new override takes effect at once. The override is the only shared state, and a mutex
 * guards it.
 */
#include "Foundation/KWPaths.hpp"

#include "Foundation/FileDescriptor.hpp"
#include "Foundation/FileError.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/ISO8601.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Platform/UserFolders.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <system_error>

namespace fs = std::filesystem;

namespace kw::KWPaths {

namespace {

// Guards overrideRoot. The two accessors below copy out or move in under the lock, so no reference
// to the path leaves it.
std::mutex overrideLock;
std::optional<fs::path> overrideRoot;

// A variable that is not set leaves the map empty, which diagnosticRoot reads as no root.
std::map<std::string, std::string> supportRootEnvironment() {
    std::map<std::string, std::string> environment;
    if (const char* value = std::getenv("HALVORN_SUPPORT_ROOT")) environment.emplace("HALVORN_SUPPORT_ROOT", value);
    return environment;
}

} // namespace

std::optional<fs::path> rootOverride() {
    std::lock_guard guard(overrideLock);
    return overrideRoot;
}

void setRootOverride(std::optional<fs::path> root) {
    std::lock_guard guard(overrideLock);
    overrideRoot = std::move(root);
}

std::optional<fs::path> diagnosticRoot(const std::map<std::string, std::string>& environment) {
    auto found = environment.find("HALVORN_SUPPORT_ROOT");
    if (found == environment.end()) return std::nullopt;
    std::string value = trimmingWhitespaceAndNewlines(found->second);
    // " /tmp/kw/../a " trims to "/tmp/kw/../a" and is returned as "/tmp/a". A relative or blank
    // value gives none, so appSupport falls back to the platform's folder.
    if (value.empty() || value.front() != '/' || value.find('\0') != std::string::npos) return std::nullopt;
    return fs::path(standardized(fs::path(value)));
}

fs::path appSupport() {
    if (auto root = rootOverride()) return *root;
    if (auto root = diagnosticRoot(supportRootEnvironment())) return *root;
    // Without any home folder the root is relative to nothing sensible; "/" keeps paths absolute.
    fs::path base = platform::applicationSupportDirectory().value_or(fs::path("/"));
    return base / "Kestrelwick";
}

fs::path bottles() { return appSupport() / "Bottles"; }
fs::path runtime() { return appSupport() / "Runtime"; }
fs::path downloads() { return appSupport() / "Downloads"; }
fs::path updates() { return appSupport() / "Updates"; }
fs::path logs() { return appSupport() / "Logs"; }
fs::path profiles() { return appSupport() / "Profiles"; }
fs::path gptk() { return appSupport() / "GPTK"; }

std::vector<fs::path> ensureAll() {
    // Read once, so that all the paths share one root even if the override changes on another
    // thread meanwhile.
    const fs::path root = appSupport();
    std::vector<fs::path> folders{root};
    for (const char* name : {"Bottles", "Runtime", "Downloads", "Updates", "Logs", "Profiles", "GPTK"})
        folders.push_back(root / name);
    // Made durably: a bottle or an engine published inside a folder made here must not lose the
    // folder itself to a power cut.
    for (const auto& folder : folders) createFoldersDurably(folder);
    return folders;
}

fs::path logFile(const std::string& name) {
    std::string safe = name;
    std::replace(safe.begin(), safe.end(), '/', '_');
    std::replace(safe.begin(), safe.end(), '\0', '_');
    std::string stamp = iso8601::format(iso8601::Clock::now());
    std::replace(stamp.begin(), stamp.end(), ':', '-');
    return logs() / (safe + "-" + stamp + ".log");
}

void pruneLogs(int keep) {
    struct Entry {
        fs::path path;
        std::optional<std::chrono::nanoseconds> modified; // none sorts as the distant past
    };
    std::vector<Entry> entries;
    std::error_code ec;
    // A Logs folder that does not exist yet reports an error here, and there is nothing to prune.
    fs::directory_iterator it(logs(), ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const fs::path& path = it->path();
        const std::string name = path.filename().string();
        if (name.empty() || name.front() == '.') continue;
        if (path.extension() != ".log") continue;
        Entry entry{path, std::nullopt};
        struct stat info {};
        // lstat gives a link's own time, not that of the file it points to.
        if (::lstat(path.c_str(), &info) == 0)
            entry.modified = std::chrono::seconds(info.st_mtim.tv_sec) + std::chrono::nanoseconds(info.st_mtim.tv_nsec);
        entries.push_back(std::move(entry));
    }
    // Newest first; entries with the same time keep the order in which the folder listed them.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // A dated entry goes before an undated one. Two undated ones compare false both ways, as
        // the sort needs for equals.
        if (!a.modified || !b.modified) return a.modified.has_value() && !b.modified.has_value();
        return *a.modified > *b.modified;
    });
    // Clamped before the cast: -1 would become a huge unsigned number and nothing would be
    // deleted.
    const std::size_t kept = static_cast<std::size_t>(std::max(keep, 0));
    for (std::size_t i = kept; i < entries.size(); ++i) {
        std::error_code removeError;
        // An entry ending in ".log" may be a folder, hence remove_all. A failure is dropped so
        // that the remaining entries still get their turn.
        fs::remove_all(entries[i].path, removeError);
    }
}

} // namespace kw::KWPaths
