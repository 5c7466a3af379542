#include "Wine/WineRuntime.hpp"

#include "Foundation/AsciiText.hpp"
#include "Foundation/FilePaths.hpp"
#include "Foundation/KWPaths.hpp"
#include "Foundation/ShellRunner.hpp"
#include "Foundation/TextTrimming.hpp"
#include "Foundation/UnicodeText.hpp"
#include "Platform/UserFolders.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace kw {
namespace {

// Bundle identifier of the other Wine front-end whose bundled Wine library is the last
// fixed candidate.
constexpr const char* otherFrontEndBundleIdentifier = "org.winefrontend.app";

// The suffix of a rollback slot kept beside the folder it can restore.
constexpr std::string_view rollbackSuffix = ".previous";

// The entry's name in canonical composed form (NFC), so that a name written decomposed sorts
// like its composed spelling. Comparing the UTF-8 bytes then compares code points.
std::string nameOf(const fs::path& entry) { return unicode::composed(entry.filename().string()); }

// Code point order, no locale, no case folding.
bool byteLess(const std::string& a, const std::string& b) { return a < b; }

// A rollback slot ("X.previous") sorts as X, just after it: with a plain descending sort it
// would precede X and discovery would hand out the previous engine whenever one is kept.
struct RuntimeFolderKey {
    std::string base;
    bool isRollbackSlot = false;
};

RuntimeFolderKey runtimeFolderKey(const std::string& name) {
    if (name.size() > rollbackSuffix.size() &&
        std::string_view(name).substr(name.size() - rollbackSuffix.size()) == rollbackSuffix)
        return {name.substr(0, name.size() - rollbackSuffix.size()), true};
    return {name, false};
}

// Entries of `folder`; none when it cannot be listed.
std::vector<fs::directory_entry> listFolder(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return {};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return entries;
        entries.push_back(*it);
    }
    return entries;
}

bool hasAppExtension(const fs::path& entry) {
    return asciiEqualIgnoringCase(entry.extension().string(), ".app");
}

} // namespace

bool WineRuntime::operator==(const WineRuntime& other) const {
    return kind == other.kind && binDirectory.native() == other.binDirectory.native() &&
           wineBinary.native() == other.wineBinary.native();
}

std::optional<fs::path> WineRuntime::wineserverBinary() const {
    fs::path server = binDirectory / "wineserver";
    if (isExecutableFile(server)) return server;
    return std::nullopt;
}

std::optional<WineRuntime> WineRuntime::runtime(const fs::path& binDir, Kind kind) {
    for (const char* name : {"wine64", "wine"}) {
        fs::path candidate = binDir / name;
        if (isExecutableFile(candidate)) return WineRuntime{kind, binDir, candidate};
    }
    return std::nullopt;
}

std::vector<std::pair<WineRuntime::Kind, fs::path>> WineRuntime::defaultCandidateBinDirs() {
    const fs::path home = platform::homeDirectory().value_or(fs::path("/"));
    const fs::path runtimeFolder = KWPaths::runtime();

    std::vector<std::pair<RuntimeFolderKey, fs::path>> keyed;
    for (const auto& entry : listFolder(runtimeFolder)) {
        std::string name = nameOf(entry.path());
        if (name.rfind('.', 0) == 0) continue; // hidden: locks, staging folders
        keyed.emplace_back(runtimeFolderKey(name), entry.path());
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        if (a.first.base != b.first.base) return byteLess(b.first.base, a.first.base); // descending
        return !a.first.isRollbackSlot && b.first.isRollbackSlot;                      // the live folder first
    });
    std::vector<fs::path> entries;
    for (auto& [key, path] : keyed) entries.push_back(std::move(path));

    std::vector<std::pair<Kind, fs::path>> bundles; // every wswine.bundle candidate comes first
    std::vector<std::pair<Kind, fs::path>> others;
    for (const auto& entry : entries) {
        bundles.emplace_back(Kind::crossover, entry / "wswine.bundle/bin");
        others.emplace_back(Kind::wine, entry / "bin");
        others.emplace_back(Kind::wine, entry / "Contents/Resources/wine/bin");

        std::vector<std::pair<std::string, fs::path>> apps;
        for (const auto& child : listFolder(entry)) {
            if (!hasAppExtension(child.path())) continue;
            std::error_code ec;
            // A link to a folder is not an application folder.
            auto status = child.symlink_status(ec);
            if (ec || !fs::is_directory(status)) continue;
            apps.emplace_back(nameOf(child.path()), child.path());
        }
        std::stable_sort(apps.begin(), apps.end(),
                         [](const auto& a, const auto& b) { return byteLess(a.first, b.first); });
        for (const auto& app : apps) others.emplace_back(Kind::wine, app.second / "Contents/Resources/wine/bin");
    }

    std::vector<std::pair<Kind, fs::path>> list = std::move(bundles);
    list.insert(list.end(), others.begin(), others.end());
    list.emplace_back(Kind::wine, "/Applications/Wine Devel.app/Contents/Resources/wine/bin");
    list.emplace_back(Kind::wine, "/Applications/Wine Staging.app/Contents/Resources/wine/bin");
    list.emplace_back(Kind::wine, "/Applications/Wine Stable.app/Contents/Resources/wine/bin");
    list.emplace_back(Kind::gptk, "/Applications/Game Porting Toolkit.app/Contents/Resources/wine/bin");
    list.emplace_back(Kind::crossover,
                      home / "Library/Application Support" / otherFrontEndBundleIdentifier / "Libraries/Wine/bin");
    return list;
}

std::vector<WineRuntime> WineRuntime::allCandidates() {
    std::vector<WineRuntime> runtimes;
    for (const auto& [kind, binDir] : defaultCandidateBinDirs())
        if (auto found = runtime(binDir, kind)) runtimes.push_back(std::move(*found));
    return runtimes;
}

std::optional<WineRuntime> WineRuntime::locate() {
    for (const auto& [kind, binDir] : defaultCandidateBinDirs())
        if (auto found = runtime(binDir, kind)) return found;
    return std::nullopt;
}

std::string WineRuntime::version(double timeoutSeconds) const {
    try {
        // The application's own environment, not a bottle's: this is the one Wine run outside
        // a bottle. The time-out keeps a wedged loader from hanging the caller.
        ShellResult result = ShellRunner::run(wineBinary, {"--version"}, {.timeoutSeconds = timeoutSeconds});
        return trimmingWhitespaceAndNewlines(result.output);
    } catch (const ShellError&) {
        return "unknown";
    }
}

bool WineRuntime::isCrossOverDerived(const fs::path& binDir) {
    for (const char* name : {"cxbottle", "cxntlm_auth", "cxps2pdf", "wineloader"}) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(binDir / name, ec))) return true;
    }
    return false;
}

} // namespace kw
