#pragma once

#include "Platform/InfoDictionary.hpp"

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
    // The application's own bundle; none when the executable cannot be located. Found and read on
    // the first call; later calls return copies of that reading.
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

    // The bundle's information dictionary, read once when the bundle is opened: "Contents/Info.plist"
    // of a macOS-style bundle, else "Info.plist" in the resource folder (the build generates the
    // main bundle's, with the build number and the update settings). Empty when there is none or
    // it cannot be read.
    const InfoDictionary& infoDictionary() const { return info_; }
    // The value under `key`, of whatever kind; none when absent.
    std::optional<InfoValue> object(std::string_view key) const;
    // The value under `key` when it is text; none when absent or of another kind.
    std::optional<std::string> infoString(std::string_view key) const;
    // The same bundle with another information dictionary (tests and the motion lab inject theirs).
    Bundle withInfoDictionary(InfoDictionary info) const;

    bool operator==(const Bundle&) const = default;

private:
    Bundle(std::filesystem::path path, std::optional<std::filesystem::path> resources);

    std::filesystem::path path_;
    std::optional<std::filesystem::path> resources_;
    InfoDictionary info_;
};

// The main executable's path, when it can be found.
std::optional<std::filesystem::path> mainExecutablePath();

} // namespace kw::platform
