#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace kw::platform {

// A folder of shipped resources, standing in for an application or resource bundle.
// On Linux the main bundle is the main executable's folder; its resource folder is the
// "Resources" folder beside the executable, else the build's resource folder.
class Bundle {
public:
    // Opens the bundle at `folder`; none when it is not an existing folder.
    static std::optional<Bundle> open(const std::filesystem::path& folder);
    // The application's own bundle; none when the executable cannot be located.
    static std::optional<Bundle> main();
    // The bundle holding the core library's code (the core is linked statically, so this is the
    // bundle of the binary the core's code lives in).
    static std::optional<Bundle> forCoreCode();

    const std::filesystem::path& bundlePath() const { return path_; }
    // Where the bundle keeps its resources, when it has such a folder.
    std::optional<std::filesystem::path> resourcePath() const;
    // The existing resource `name` (with `extension` appended after a "." when non-empty) in the
    // resource folder; none when absent.
    std::optional<std::filesystem::path> url(const std::string& name, const std::string& extension) const;

    bool operator==(const Bundle&) const = default;

private:
    explicit Bundle(std::filesystem::path path, std::optional<std::filesystem::path> resources)
        : path_(std::move(path)), resources_(std::move(resources)) {}

    std::filesystem::path path_;
    std::optional<std::filesystem::path> resources_;
};

// The main executable's path, when it can be found.
std::optional<std::filesystem::path> mainExecutablePath();

} // namespace kw::platform
