// The preferences file is the user's to edit and may be damaged: reading it answers values or
// throws UserDefaultsError, kinds never leak into each other, and stored data written back
// reads the same.
#include "Compatibility/CompatibilityPreferences.hpp"
#include "Foundation/AtomicFile.hpp"
#include "Foundation/DecodingError.hpp"
#include "Platform/UserDefaults.hpp"

#include "FuzzSupport.hpp"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace UserDefaultsFuzzer {

namespace {

constexpr std::string_view names[] = {"a", "b", "compatibilityOverrides.v2"};

void readEverything(const kw::UserDefaults& defaults) {
    for (const auto name : names) {
        const auto data = defaults.data(kw::DataPreferenceKey{name});
        const auto dictionary = defaults.dictionary(kw::DictionaryPreferenceKey{name});
        const auto strings = defaults.stringDictionary(kw::DictionaryPreferenceKey{name});
        const auto string = defaults.string(kw::StringPreferenceKey{name});
        const auto boolean = defaults.booleanValue(kw::BoolPreferenceKey{name});
        const int kinds = int(data.has_value()) + int(dictionary.has_value()) + int(string.has_value()) +
                          int(boolean.has_value());
        KW_FUZZ_CHECK(kinds <= 1);
        KW_FUZZ_CHECK(kinds == 0 || defaults.contains(name));
        KW_FUZZ_CHECK(!strings || dictionary);
        KW_FUZZ_CHECK(!dictionary || dictionary->is_object());
        KW_FUZZ_CHECK(defaults.boolean(kw::BoolPreferenceKey{name}) == boolean.value_or(false));
    }
}

// The copies a write kept of the file before it dropped bytes after the document.
std::vector<std::filesystem::path> copiesKept(const std::filesystem::path& file) {
    std::vector<std::filesystem::path> copies;
    const std::string prefix = file.filename().string() + ".damaged-";
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().rfind(prefix, 0) == 0) copies.push_back(entry.path());
    return copies;
}

} // namespace

KW_FUZZ_TARGET(UserDefaultsFuzzer) {
    const kw::UserDefaults defaults("fuzz", kwfuzz::scratchFolder());
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (const auto& copy : copiesKept(defaults.file())) std::filesystem::remove(copy);
    kwfuzz::writeBytes(defaults.file(), input);
    try {
        readEverything(defaults);
    } catch (const kw::UserDefaultsError& error) {
        KW_FUZZ_CHECK(error.kind() == kw::UserDefaultsError::Kind::damaged);
        return 0;
    }

    try {
        (void)kw::CompatibilityPreferences::storedOverride(220, defaults);
    } catch (const kw::DecodingError&) {
    }

    // Stored data survives a write and a read.
    if (const auto bytes = defaults.data(kw::DataPreferenceKey{"a"})) {
        kw::UserDefaults writer("fuzz", kwfuzz::scratchFolder());
        writer.setData(kw::DataPreferenceKey{"fuzz.copy"}, *bytes);
        KW_FUZZ_CHECK(writer.data(kw::DataPreferenceKey{"fuzz.copy"}) == bytes);
        KW_FUZZ_CHECK(writer.data(kw::DataPreferenceKey{"a"}) == bytes);
    }

    // A write of another name leaves a file that reads as before: what could not be read is put
    // back as it was, and never damages the rest.
    std::vector<std::optional<nlohmann::json>> before;
    for (const auto name : names) before.push_back(defaults.dictionary(kw::DictionaryPreferenceKey{name}));
    const auto text = defaults.string(kw::StringPreferenceKey{"b"});
    try {
        kw::UserDefaults writer("fuzz", kwfuzz::scratchFolder());
        writer.setBoolean(kw::BoolPreferenceKey{"fuzz.marker"}, true);
    } catch (const kw::UserDefaultsError& error) {
        KW_FUZZ_CHECK(error.kind() == kw::UserDefaultsError::Kind::writeFailed);
        return 0;
    }
    KW_FUZZ_CHECK(defaults.boolean(kw::BoolPreferenceKey{"fuzz.marker"}));
    for (std::size_t i = 0; i < std::size(names); ++i)
        KW_FUZZ_CHECK(defaults.dictionary(kw::DictionaryPreferenceKey{names[i]}) == before[i]);
    KW_FUZZ_CHECK(defaults.string(kw::StringPreferenceKey{"b"}) == text);
    // A readable document ends before any NUL byte: the bytes from there on, which the writes
    // dropped, were kept in one copy of the file as it was.
    const auto copies = copiesKept(defaults.file());
    if (input.find('\0') == std::string_view::npos) {
        KW_FUZZ_CHECK(copies.empty());
    } else {
        KW_FUZZ_CHECK(copies.size() == 1);
        KW_FUZZ_CHECK(copies.size() != 1 || kw::readFile(copies[0]) == input);
    }
    return 0;
}

} // namespace UserDefaultsFuzzer
