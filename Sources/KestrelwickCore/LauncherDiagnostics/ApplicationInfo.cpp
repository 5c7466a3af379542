#include "LauncherDiagnostics/ApplicationInfo.hpp"

#include "Platform/Bundle.hpp"

namespace kw {

ApplicationInfoLookup mainBundleInfo() {
    // The dictionary is read once here, so every answer of one lookup comes from the same file.
    auto bundle = platform::Bundle::main();
    platform::InfoDictionary info = bundle ? bundle->infoDictionary() : platform::InfoDictionary{};
    return [info = std::move(info)](const std::string& key) { return platform::infoString(info, key); };
}

} // namespace kw
