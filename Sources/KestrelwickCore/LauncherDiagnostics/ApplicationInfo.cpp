#include "LauncherDiagnostics/ApplicationInfo.hpp"

namespace kw {

ApplicationInfoLookup mainBundleInfo() {
    return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

} // namespace kw
