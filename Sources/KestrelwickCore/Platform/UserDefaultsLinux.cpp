#include "Platform/UserDefaults.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/StepBoundary.hpp"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <cstdlib>

namespace kw {

namespace {

using nlohmann::json;

// Tags under which each kind of value is stored: {"<name>": {"<tag>": value}}.
constexpr const char* kDataTag = "data";
constexpr const char* kDictionaryTag = "dictionary";
constexpr const char* kStringTag = "string";
constexpr const char* kBooleanTag = "bool";

std::string base64Encode(std::string_view bytes) {
    if (bytes.empty()) return {};
    std::string out(4 * ((bytes.size() + 2) / 3), '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

std::optional<std::string> base64Decode(const std::string& text) {
    if (text.empty()) return std::string();
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) return std::nullopt;
    size_t length = static_cast<size_t>(n);
    // EVP_DecodeBlock counts the padding as zero bytes.
    if (text.size() >= 1 && text[text.size() - 1] == '=') --length;
    if (text.size() >= 2 && text[text.size() - 2] == '=') --length;
    out.resize(length);
    return out;
}

std::string describe(UserDefaultsError::Kind kind, const std::filesystem::path& file, const std::string& reason) {
    switch (kind) {
    case UserDefaultsError::Kind::unreadable:
        return "Could not read the preferences file " + file.string() + ": " + reason;
    case UserDefaultsError::Kind::damaged:
        return "The preferences file " + file.string() + " is damaged and was left unchanged: " + reason;
    case UserDefaultsError::Kind::writeFailed:
        return "Could not save the preferences file " + file.string() + ": " + reason;
    case UserDefaultsError::Kind::invalidDomain:
        return "A defaults domain must be a plain file name: '" + reason + "'";
    case UserDefaultsError::Kind::notADictionary:
        return "A dictionary preference must be a JSON object";
    }
    return reason;
}

const json* tagged(const json& document, std::string_view name, const char* tag) {
    const auto entry = document.find(std::string(name));
    if (entry == document.end() || !entry->is_object()) return nullptr;
    const auto value = entry->find(tag);
    if (value == entry->end()) return nullptr;
    return &*value;
}

} // namespace

UserDefaultsError::UserDefaultsError(Kind kind, std::filesystem::path file, const std::string& reason)
    : Error(describe(kind, file, reason)), kind_(kind), file_(std::move(file)) {}

UserDefaults::UserDefaults(std::string domain, std::optional<std::filesystem::path> folder)
    : domain_(std::move(domain)) {
    if (domain_.empty() || domain_ == "." || domain_ == ".." || domain_.find('/') != std::string::npos ||
        domain_.find('\0') != std::string::npos) {
        throw UserDefaultsError(UserDefaultsError::Kind::invalidDomain, {}, domain_);
    }
    file_ = folder.value_or(defaultFolder()) / (domain_ + ".json");
}

std::filesystem::path UserDefaults::defaultFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / ".config";
    std::error_code ec;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
    return (ec ? std::filesystem::path("/tmp") : temporary) / ".config";
}

json UserDefaults::load() const {
    std::error_code ec;
    if (!std::filesystem::exists(file_, ec)) {
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw UserDefaultsError(UserDefaultsError::Kind::unreadable, file_, ec.message());
        return json::object();
    }
    std::string bytes;
    try {
        bytes = readRecordFile(file_);
    } catch (const FileError& error) {
        throw UserDefaultsError(UserDefaultsError::Kind::unreadable, file_, error.what());
    }
    json document = json::parse(bytes, nullptr, false);
    if (document.is_discarded()) throw UserDefaultsError(UserDefaultsError::Kind::damaged, file_, "not valid JSON");
    if (!document.is_object())
        throw UserDefaultsError(UserDefaultsError::Kind::damaged, file_, "the top level is not an object");
    return document;
}

template <typename Mutation>
void UserDefaults::update(Mutation&& mutate) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) throw UserDefaultsError(UserDefaultsError::Kind::writeFailed, file_, ec.message());
    // The lock serialises writers across instances and processes; readers see either file.
    std::optional<FileLock> lock;
    try {
        lock.emplace(file_.parent_path() / ("." + domain_ + ".lock"));
    } catch (const FileError& error) {
        throw UserDefaultsError(UserDefaultsError::Kind::writeFailed, file_, error.what());
    }
    json document = load();
    mutate(document);
    std::string bytes;
    try {
        bytes = document.dump(2) + "\n";
    } catch (const json::exception&) {
        // A text that is not UTF-8 cannot be stored; the file stays as it was.
        throw UserDefaultsError(UserDefaultsError::Kind::writeFailed, file_, "a value is not valid UTF-8 text");
    }
    StepBoundary::reach("userDefaults.write.begin");
    try {
        writeFileAtomically(file_, bytes, 0600);
    } catch (const FileError& error) {
        throw UserDefaultsError(UserDefaultsError::Kind::writeFailed, file_, error.what());
    }
    StepBoundary::reach("userDefaults.write.end");
}

std::optional<std::string> UserDefaults::data(DataPreferenceKey key) const {
    const json document = load();
    const json* value = tagged(document, key.name, kDataTag);
    if (!value || !value->is_string()) return std::nullopt;
    return base64Decode(value->get<std::string>());
}

void UserDefaults::setData(DataPreferenceKey key, std::string_view bytes) {
    const std::string encoded = base64Encode(bytes);
    update([&](json& document) { document[std::string(key.name)] = json{{kDataTag, encoded}}; });
}

std::optional<json> UserDefaults::dictionary(DictionaryPreferenceKey key) const {
    const json document = load();
    const json* value = tagged(document, key.name, kDictionaryTag);
    if (!value || !value->is_object()) return std::nullopt;
    return *value;
}

void UserDefaults::setDictionary(DictionaryPreferenceKey key, const json& value) {
    if (!value.is_object()) throw UserDefaultsError(UserDefaultsError::Kind::notADictionary, file_, {});
    update([&](json& document) { document[std::string(key.name)] = json{{kDictionaryTag, value}}; });
}

std::optional<std::map<std::string, std::string>> UserDefaults::stringDictionary(DictionaryPreferenceKey key) const {
    const auto value = dictionary(key);
    if (!value) return std::nullopt;
    std::map<std::string, std::string> result;
    for (const auto& [name, member] : value->items()) {
        if (!member.is_string()) return std::nullopt;
        result.emplace(name, member.get<std::string>());
    }
    return result;
}

std::optional<std::string> UserDefaults::string(StringPreferenceKey key) const {
    const json document = load();
    const json* value = tagged(document, key.name, kStringTag);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

void UserDefaults::setString(StringPreferenceKey key, std::string_view value) {
    const std::string text(value);
    update([&](json& document) { document[std::string(key.name)] = json{{kStringTag, text}}; });
}

std::optional<bool> UserDefaults::booleanValue(BoolPreferenceKey key) const {
    const json document = load();
    const json* value = tagged(document, key.name, kBooleanTag);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

bool UserDefaults::boolean(BoolPreferenceKey key) const { return booleanValue(key).value_or(false); }

void UserDefaults::setBoolean(BoolPreferenceKey key, bool value) {
    update([&](json& document) { document[std::string(key.name)] = json{{kBooleanTag, value}}; });
}

bool UserDefaults::contains(std::string_view name) const { return load().contains(std::string(name)); }

void UserDefaults::remove(std::string_view name) {
    update([&](json& document) { document.erase(std::string(name)); });
}

} // namespace kw
