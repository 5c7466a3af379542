#pragma once

#include "Foundation/Error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kw {

// The kind of value a preference holds. Values of different kinds are kept apart: a string is
// never read back as data, a dictionary never as a Boolean.
enum class PreferenceType { data, dictionary, string, boolean };

// A preference key declared once, with the kind of value it holds. Call sites name these
// constants, never bare strings.
template <PreferenceType Type>
struct PreferenceKey {
    std::string_view name;
};

using DataPreferenceKey = PreferenceKey<PreferenceType::data>;
using DictionaryPreferenceKey = PreferenceKey<PreferenceType::dictionary>;
using StringPreferenceKey = PreferenceKey<PreferenceType::string>;
using BoolPreferenceKey = PreferenceKey<PreferenceType::boolean>;

// The preferences file could not be read, parsed or written (the file is never replaced while it
// cannot be parsed, so a damaged file loses nothing), or a caller passed what cannot be stored.
class UserDefaultsError : public Error {
public:
    enum class Kind {
        unreadable,
        damaged,
        writeFailed,
        invalidDomain,  // `reason` is the domain; no file
        notADictionary, // a dictionary preference given something other than a JSON object
    };

    UserDefaultsError(Kind kind, std::filesystem::path file, const std::string& reason);

    Kind kind() const { return kind_; }
    const std::filesystem::path& file() const { return file_; }

private:
    Kind kind_;
    std::filesystem::path file_;
};

// A typed key-value store for one defaults domain, kept as one JSON file per domain
// ("<folder>/<domain>.json"). Every read reads the file again and every change is a locked
// read-modify-write replaced atomically, so several instances (and processes) on one domain see
// each other's changes. Blocking; any thread.
class UserDefaults {
public:
    // `folder` defaults to defaultFolder(); tests point it at a temporary folder. A domain that is
    // not a plain file name throws UserDefaultsError::Kind::invalidDomain.
    explicit UserDefaults(std::string domain, std::optional<std::filesystem::path> folder = {});

    // $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
    static std::filesystem::path defaultFolder();

    const std::string& domain() const { return domain_; }
    const std::filesystem::path& file() const { return file_; }

    // Raw bytes; none when absent or when the value is of another kind.
    std::optional<std::string> data(DataPreferenceKey key) const;
    void setData(DataPreferenceKey key, std::string_view bytes);

    // A JSON object; none when absent or of another kind.
    std::optional<nlohmann::json> dictionary(DictionaryPreferenceKey key) const;
    // Throws UserDefaultsError::Kind::notADictionary when `value` is not a JSON object.
    void setDictionary(DictionaryPreferenceKey key, const nlohmann::json& value);
    // The dictionary when every one of its values is a string; none otherwise.
    std::optional<std::map<std::string, std::string>> stringDictionary(DictionaryPreferenceKey key) const;

    std::optional<std::string> string(StringPreferenceKey key) const;
    void setString(StringPreferenceKey key, std::string_view value);

    // Absent, or a value of another kind, reads as false.
    bool boolean(BoolPreferenceKey key) const;
    std::optional<bool> booleanValue(BoolPreferenceKey key) const;
    void setBoolean(BoolPreferenceKey key, bool value);

    // Whether any value, of any kind, is stored under the name.
    bool contains(std::string_view name) const;
    void remove(std::string_view name);

private:
    nlohmann::json load() const;
    template <typename Mutation>
    void update(Mutation&& mutate);

    std::string domain_;
    std::filesystem::path file_;
};

} // namespace kw
