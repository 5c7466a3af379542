// Settings from a profile merged into an INI file found in the bottle: both sides are outside
// input. Settings the check accepts must never add lines or sections the drop does not name,
// applying the same drop again must leave the file as it is (drops are applied before every
// launch), and no drop path may write outside LocalAppData, also not through a link there.
#include "Compatibility/ConfigDropApplier.hpp"
#include "Foundation/AtomicFile.hpp"

#include "FuzzSupport.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <system_error>

namespace ConfigDropINIFuzzer {

namespace {

namespace fs = std::filesystem;

std::size_t lineFeeds(const std::string& text) {
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// <scratch>/LocalAppData holds Game/Settings.ini with `existing` and a link "out" to the
// empty sibling folder <scratch>/outside.
fs::path prepareLocalAppData(const std::string& existing) {
    const fs::path root = kwfuzz::scratchFolder();
    fs::remove_all(root / "LocalAppData");
    fs::remove_all(root / "outside");
    fs::create_directories(root / "LocalAppData" / "Game");
    fs::create_directories(root / "outside");
    fs::create_directory_symlink("../outside", root / "LocalAppData" / "out");
    kwfuzz::writeBytes(root / "LocalAppData" / "Game" / "Settings.ini", existing);
    return root / "LocalAppData";
}

// Every file below the folder with its bytes, in a stable order.
std::vector<std::pair<std::string, std::string>> snapshot(const fs::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        std::string bytes;
        if (it->is_regular_file() && !it->is_symlink()) {
            std::ifstream in(it->path(), std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        files.emplace_back(it->path().string(), std::move(bytes));
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Applies the drop; false when it was refused.
bool applied(const kw::CompatProfile::ConfigDrop& drop, const fs::path& localAppData) {
    try {
        kw::ConfigDropApplier::apply({drop}, localAppData);
        return true;
    } catch (const kw::ConfigDropError& error) {
        KW_FUZZ_CHECK(error.kind() != kw::ConfigDropError::Kind::localAppDataUnavailable);
    } catch (const fs::filesystem_error&) { // a name the file system refuses
    } catch (const kw::FileError&) {        // a folder where the file should be
    }
    return false;
}

} // namespace

KW_FUZZ_TARGET(ConfigDropINIFuzzer) {
    FuzzedDataProvider input(data, size);
    kw::CompatProfile::ConfigDrop drop;
    drop.relativePath = input.ConsumeRandomLengthString(48);
    kwfuzz::note("relative path", drop.relativePath);
    std::size_t settingCount = 0;
    const int sectionCount = input.ConsumeIntegralInRange(0, 3);
    for (int s = 0; s < sectionCount; ++s) {
        auto& keys = drop.sections[input.ConsumeRandomLengthString(24)];
        const int keyCount = input.ConsumeIntegralInRange(0, 3);
        for (int k = 0; k < keyCount; ++k) {
            std::string key = input.ConsumeRandomLengthString(24);
            keys[std::move(key)] = input.ConsumeRandomLengthString(48);
        }
        settingCount += keys.size();
    }
    const std::string text = input.ConsumeRemainingBytesAsString();
    for (const auto& [section, keys] : drop.sections) {
        kwfuzz::note("section", section);
        for (const auto& [key, value] : keys) {
            kwfuzz::note("  key", key);
            kwfuzz::note("  value", value);
        }
    }
    kwfuzz::note("existing file", text);

    bool accepted = true;
    try {
        kw::ConfigDropApplier::validateSections(drop.sections);
    } catch (const kw::ConfigDropError& error) {
        KW_FUZZ_CHECK(error.kind() == kw::ConfigDropError::Kind::unsafeSetting);
        accepted = false;
    }

    // Never fails, checked settings or not.
    const std::string merged = kw::ConfigDropApplier::mergeINI(text, drop.sections);
    if (!accepted) return 0;

    // At most: a final line break, and per section a blank line and a header, plus one line per setting.
    KW_FUZZ_CHECK(lineFeeds(merged) <= lineFeeds(text) + 1 + 2 * drop.sections.size() + settingCount);
    // A lone carriage return stays inside its line, so a file holding one may have its line ends
    // settled by one more rewrite; every other file is settled by the first merge.
    bool loneCR = false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\r' && (i + 1 == text.size() || text[i + 1] != '\n')) loneCR = true;
    if (!loneCR) KW_FUZZ_CHECK(kw::ConfigDropApplier::mergeINI(merged, drop.sections) == merged);

    // Settings always come from a decoded profile, so they are UTF-8 like every JSON string.
    for (const auto& [section, keys] : drop.sections) {
        if (!kwfuzz::isValidUTF8(section)) return 0;
        for (const auto& [key, value] : keys)
            if (!kwfuzz::isValidUTF8(key) || !kwfuzz::isValidUTF8(value)) return 0;
    }
    const fs::path localAppData = prepareLocalAppData(text);
    if (applied(drop, localAppData) && !loneCR) {
        const auto after = snapshot(localAppData);
        KW_FUZZ_CHECK(applied(drop, localAppData));
        KW_FUZZ_CHECK(snapshot(localAppData) == after);
    }
    KW_FUZZ_CHECK(fs::is_empty(kwfuzz::scratchFolder() / "outside"));
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(kwfuzz::scratchFolder())) ++entries;
    KW_FUZZ_CHECK(entries == 2);
    return 0;
}

} // namespace ConfigDropINIFuzzer
