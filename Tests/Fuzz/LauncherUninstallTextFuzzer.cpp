// What uninstall planning and the main-Steam receipt read from disk: Steam's library list, Epic's
// install manifests and the receipt. Library paths must be exactly what the regular expression
// "path"\s*"([^"]+)" captures, an accepted launch executable never climbs with "..", and a receipt
// that reads back writes back to the same values.
#include "LauncherOperations/LauncherUninstall.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>

namespace LauncherUninstallTextFuzzer {

KW_FUZZ_TARGET(LauncherUninstallTextFuzzer) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    kwfuzz::note("text", text);
    namespace T = kw::LauncherUninstallText;

    const auto paths = T::steamLibraryPaths(text);
    // The engine recurses per character; compare on inputs it handles.
    if (size <= 2048) {
        static const std::regex pattern("\"path\"\\s*\"([^\"]+)\"");
        std::vector<std::string> expected;
        for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
            expected.push_back((*it)[1].str());
        KW_FUZZ_CHECK(paths == expected);
    }
    for (const auto& path : paths) KW_FUZZ_CHECK(!path.empty() && path.find('"') == std::string::npos);

    if (const auto item = T::epicItem(text))
        if (item->launchExecutable) KW_FUZZ_CHECK(item->launchExecutable->find("..") == std::string::npos);

    if (const auto receipt = T::decodeReceipt(text)) {
        const auto again = T::decodeReceipt(T::encodeReceipt(*receipt));
        KW_FUZZ_CHECK(again && *again == *receipt);
    }
    return 0;
}

} // namespace LauncherUninstallTextFuzzer
