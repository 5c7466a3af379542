#include "Platform/Bundle.hpp"

#include "Foundation/FileSystemChecks.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace kw::platform {

namespace {

// The folder that stands for the main bundle's resources: "Resources" beside the executable
// (an installed layout), else, running from a build tree, the build's resource folder: the
// "Resources" of the nearest folder above the executable that holds CMakeCache.txt. Found from
// the executable rather than compiled in, so that no object depends on where the tree lies.
std::optional<fs::path> mainResourceFolder(const fs::path& executableFolder) {
    if (isFolderAt(executableFolder / "Resources")) return executableFolder / "Resources";
    for (fs::path folder = executableFolder; !folder.empty(); folder = folder.parent_path()) {
        if (existsAt(folder / "CMakeCache.txt")) {
            if (isFolderAt(folder / "Resources")) return folder / "Resources";
            break;
        }
        if (folder == folder.parent_path()) break;
    }
    return std::nullopt;
}

} // namespace

std::optional<fs::path> mainExecutablePath() {
    std::vector<char> buffer(4096);
    ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::nullopt;
    return fs::path(std::string(buffer.data(), static_cast<std::size_t>(length)));
}

std::optional<Bundle> Bundle::open(const fs::path& folder) {
    if (!isFolderAt(folder)) return std::nullopt;
    // A macOS-style bundle keeps its resources in Contents/Resources; a flat one in itself.
    if (isFolderAt(folder / "Contents" / "Resources")) return Bundle(folder, folder / "Contents" / "Resources");
    return Bundle(folder, folder);
}

std::optional<Bundle> Bundle::main() {
    // Neither the executable nor its information dictionary changes while the program runs: the
    // folder is searched and Info.plist parsed once, not on every caller's behalf (the start has
    // several, all before the window shows).
    static const std::optional<Bundle> found = []() -> std::optional<Bundle> {
        auto executable = mainExecutablePath();
        if (!executable) return std::nullopt;
        fs::path folder = executable->parent_path();
        return Bundle(folder, mainResourceFolder(folder));
    }();
    return found;
}

std::optional<Bundle> Bundle::forCoreCode() {
    // Any object of the core names the binary that carries the core's code.
    static const char anchor = 0;
    Dl_info info{};
    if (::dladdr(&anchor, &info) == 0 || !info.dli_fname || info.dli_fname[0] != '/') return main();
    fs::path binary = info.dli_fname;
    std::error_code ec;
    if (auto executable = mainExecutablePath(); executable && fs::equivalent(*executable, binary, ec)) return main();
    return open(binary.parent_path());
}

Bundle::Bundle(fs::path path, std::optional<fs::path> resources)
    : path_(std::move(path)), resources_(std::move(resources)) {
    const fs::path macInfo = path_ / "Contents" / "Info.plist";
    std::optional<InfoDictionary> info;
    if (existsAt(macInfo)) {
        info = readInfoDictionary(macInfo);
    } else if (resources_) {
        info = readInfoDictionary(*resources_ / "Info.plist");
    }
    if (info) info_ = std::move(*info);
}

std::optional<InfoValue> Bundle::object(std::string_view key) const {
    const auto found = info_.find(key);
    if (found == info_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::string> Bundle::infoString(std::string_view key) const { return platform::infoString(info_, key); }

Bundle Bundle::withInfoDictionary(InfoDictionary info) const {
    Bundle copy = *this;
    copy.info_ = std::move(info);
    return copy;
}

std::optional<fs::path> Bundle::resourcePath() const { return resources_; }

std::optional<fs::path> Bundle::url(const std::string& name, const std::string& extension) const {
    if (!resources_) return std::nullopt;
    fs::path candidate = *resources_ / (extension.empty() ? name : name + "." + extension);
    if (existsAt(candidate)) return candidate;
    return std::nullopt;
}

} // namespace kw::platform
