#pragma once

#include "Foundation/Error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Where a domain's entries live. An entry is the stored object of one name, {"<tag>": value};
// the typed reading and the tags are UserDefaults' own. The file-backed storage is the default;
// the application hands the core storage that answers from memory and persists elsewhere.
class UserDefaultsStorage {
public:
    virtual ~UserDefaultsStorage() = default;
    // The preferences file this storage reads or persists to.
    virtual const std::filesystem::path& file() const = 0;
    // The entry stored under `name`, none when absent. May throw UserDefaultsError.
    virtual std::optional<nlohmann::json> entry(std::string_view name) const = 0;
    // Stores `entry` under `name`, or removes the name when none. Throws UserDefaultsError
    // (writeFailed) when the entry cannot be stored, leaving what was stored unchanged.
    virtual void store(std::string_view name, const std::optional<nlohmann::json>& entry) = 0;
};

// The storage of one domain as one JSON file: every read reads the file again and every change is
// a locked read-modify-write of that one name, replaced atomically, so several instances (and
// processes) on one domain see each other's changes. Blocking; any thread.
class FileUserDefaultsStorage : public UserDefaultsStorage {
public:
    FileUserDefaultsStorage(std::string domain, std::filesystem::path file);
    const std::filesystem::path& file() const override { return file_; }
    std::optional<nlohmann::json> entry(std::string_view name) const override;
    void store(std::string_view name, const std::optional<nlohmann::json>& entry) override;

    // A top-level member of the file that cannot be read (its key or value holds text that is not
    // UTF-8, written by another program): kept as the file's bytes so that a write of other names
    // puts it back unchanged. `name` is its key when the key itself is UTF-8.
    struct UnreadableMember {
        std::optional<std::string> name;
        std::string bytes; // from the key's opening quote mark to the value's end
        bool operator==(const UnreadableMember&) const = default;
    };
    using UnreadableMembers = std::vector<UnreadableMember>;

    // The whole document: an empty object when the file is missing; UserDefaultsError (unreadable,
    // damaged) otherwise when it cannot be read as a JSON object of at most storedRecordLimitBytes.
    // A member whose key or value holds text that is not UTF-8 is left out (into `unreadable` when
    // given); the others are read. Reading ends at a NUL byte after the document: what follows it
    // (another program's bytes, the zeros a crash left at the file's end) belongs to no member, and
    // a rewrite drops it. `bytesAfterDocument`, when given, says whether the file holds such bytes.
    static nlohmann::json readDocument(const std::filesystem::path& file, UnreadableMembers* unreadable = nullptr,
                                       bool* bytesAfterDocument = nullptr);
    // How keepAside keeps a file: moved away (the file is gone after it), or linked (a copy of
    // the bytes it holds now, which a rewrite of the file by rename leaves alone).
    enum class Aside { move, link };
    // Keeps the entry at `file` (the entry itself, never what a link points at) beside it under the
    // first free name of "<file name>.damaged-<UTC date and time>", then "…-2", "…-3", never over an
    // existing entry. Returns where; none, with `failure` said, when it could not be kept.
    static std::optional<std::filesystem::path> keepAside(const std::filesystem::path& file, Aside how,
                                                          std::string& failure);
    // The entry beside `file` that keepAside linked to it as it is now (named as above, and the same
    // file), none when there is none. A save that kept the file and then failed (a full disk) finds
    // its copy here on the next try and makes no other: one copy for one state of the file.
    static std::optional<std::filesystem::path> linkedAside(const std::filesystem::path& file);
    // The lock every writer of the domain's file holds over its read-modify-write.
    static std::filesystem::path lockFile(const std::filesystem::path& file, const std::string& domain);
    // The document as it is written: two-space JSON and a line feed, the unreadable members after
    // the others byte for byte (but one whose name the document holds: the document's value is
    // newer). UserDefaultsError (writeFailed) when a text in it is not UTF-8, or when it would be
    // larger than storedRecordLimitBytes, the most readDocument takes in.
    static std::string encodeDocument(const nlohmann::json& document, const std::filesystem::path& file,
                                      const UnreadableMembers& unreadable = {});
    // Drops the unreadable member stored under `name`: a write or removal of the name replaces it.
    static void forgetUnreadable(UnreadableMembers& unreadable, std::string_view name);

private:
    std::string domain_;
    std::filesystem::path file_;
};

// A typed key-value store for one defaults domain, kept as one JSON file per domain
// ("<folder>/<domain>.json", see FileUserDefaultsStorage) unless built on other storage. Copies
// share their storage. Blocking as its storage is; any thread.
class UserDefaults {
public:
    // `folder` defaults to defaultFolder(); tests point it at a temporary folder. A domain that is
    // not a plain file name throws UserDefaultsError::Kind::invalidDomain.
    explicit UserDefaults(std::string domain, std::optional<std::filesystem::path> folder = {});
    // The domain's values kept by `storage` (never null).
    UserDefaults(std::string domain, std::shared_ptr<UserDefaultsStorage> storage);

    // Throws UserDefaultsError::Kind::invalidDomain unless `domain` is a plain file name.
    static void checkDomain(const std::string& domain);
    // "<folder>/<domain>.json" for a checked domain.
    static std::filesystem::path fileFor(const std::string& domain, const std::optional<std::filesystem::path>& folder);

    // $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config.
    static std::filesystem::path defaultFolder();

    const std::string& domain() const { return domain_; }
    const std::filesystem::path& file() const { return storage_->file(); }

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
    std::string domain_;
    std::shared_ptr<UserDefaultsStorage> storage_;
};

} // namespace kw
