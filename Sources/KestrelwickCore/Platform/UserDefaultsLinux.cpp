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

const json* tagged(const std::optional<json>& entry, const char* tag) {
    if (!entry || !entry->is_object()) return nullptr;
    const auto value = entry->find(tag);
    if (value == entry->end()) return nullptr;
    return &*value;
}

} // namespace

UserDefaultsError::UserDefaultsError(Kind kind, std::filesystem::path file, const std::string& reason)
    : Error(describe(kind, file, reason)), kind_(kind), file_(std::move(file)) {}

void UserDefaults::checkDomain(const std::string& domain) {
    if (domain.empty() || domain == "." || domain == ".." || domain.find('/') != std::string::npos ||
        domain.find('\0') != std::string::npos) {
        throw UserDefaultsError(UserDefaultsError::Kind::invalidDomain, {}, domain);
    }
}

std::filesystem::path UserDefaults::fileFor(const std::string& domain,
                                            const std::optional<std::filesystem::path>& folder) {
    checkDomain(domain);
    return folder.value_or(defaultFolder()) / (domain + ".json");
}

UserDefaults::UserDefaults(std::string domain, std::optional<std::filesystem::path> folder)
    : domain_(std::move(domain)) {
    const std::filesystem::path file = fileFor(domain_, folder);
    storage_ = std::make_shared<FileUserDefaultsStorage>(domain_, file);
}

UserDefaults::UserDefaults(std::string domain, std::shared_ptr<UserDefaultsStorage> storage)
    : domain_(std::move(domain)), storage_(std::move(storage)) {
    checkDomain(domain_);
}

std::filesystem::path UserDefaults::defaultFolder() {
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') return std::filesystem::path(xdg);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / ".config";
    std::error_code ec;
    const std::filesystem::path temporary = std::filesystem::temp_directory_path(ec);
    return (ec ? std::filesystem::path("/tmp") : temporary) / ".config";
}

FileUserDefaultsStorage::FileUserDefaultsStorage(std::string domain, std::filesystem::path file)
    : domain_(std::move(domain)), file_(std::move(file)) {}

json FileUserDefaultsStorage::readDocument(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw UserDefaultsError(UserDefaultsError::Kind::unreadable, file, ec.message());
        return json::object();
    }
    std::string bytes;
    try {
        bytes = readRecordFile(file);
    } catch (const FileError& error) {
        throw UserDefaultsError(UserDefaultsError::Kind::unreadable, file, error.what());
    }
    json document = json::parse(bytes, nullptr, false);
    if (document.is_discarded()) throw UserDefaultsError(UserDefaultsError::Kind::damaged, file, "not valid JSON");
    if (!document.is_object())
        throw UserDefaultsError(UserDefaultsError::Kind::damaged, file, "the top level is not an object");
    return document;
}

std::filesystem::path FileUserDefaultsStorage::lockFile(const std::filesystem::path& file, const std::string& domain) {
    return file.parent_path() / ("." + domain + ".lock");
}

std::string FileUserDefaultsStorage::encodeDocument(const json& document, const std::filesystem::path& file) {
    try {
        return document.dump(2) + "\n";
    } catch (const json::exception&) {
        // A text that is not UTF-8 cannot be stored; the file stays as it was.
        throw UserDefaultsError(UserDefaultsError::Kind::writeFailed, file, "a value is not valid UTF-8 text");
    }
}

std::optional<json> FileUserDefaultsStorage::entry(std::string_view name) const {
    const json document = readDocument(file_);
    const auto found = document.find(std::string(name));
    if (found == document.end()) return std::nullopt;
    return *found;
}

void FileUserDefaultsStorage::store(std::string_view name, const std::optional<json>& entry) {
    std::error_code ec;
    std::filesystem::create_directories(file_.parent_path(), ec);
    if (ec) throw UserDefaultsError(UserDefaultsError::Kind::writeFailed, file_, ec.message());
    // The lock serialises writers across instances and processes; readers see either file.
    std::optional<FileLock> lock;
    try {
        lock.emplace(lockFile(file_, domain_));
    } catch (const FileError& error) {
        throw UserDefaultsError(UserDefaultsError::Kind::writeFailed, file_, error.what());
    }
    json document = readDocument(file_);
    if (entry) {
        document[std::string(name)] = *entry;
    } else {
        document.erase(std::string(name));
    }
    const std::string bytes = encodeDocument(document, file_);
    StepBoundary::reach("userDefaults.write.begin");
    try {
        writeFileAtomically(file_, bytes, 0600);
    } catch (const FileError& error) {
        throw UserDefaultsError(UserDefaultsError::Kind::writeFailed, file_, error.what());
    }
    StepBoundary::reach("userDefaults.write.end");
}

std::optional<std::string> UserDefaults::data(DataPreferenceKey key) const {
    const auto entry = storage_->entry(key.name);
    const json* value = tagged(entry, kDataTag);
    if (!value || !value->is_string()) return std::nullopt;
    return base64Decode(value->get<std::string>());
}

void UserDefaults::setData(DataPreferenceKey key, std::string_view bytes) {
    const std::string encoded = base64Encode(bytes);
    storage_->store(key.name, json{{kDataTag, encoded}});
}

std::optional<json> UserDefaults::dictionary(DictionaryPreferenceKey key) const {
    const auto entry = storage_->entry(key.name);
    const json* value = tagged(entry, kDictionaryTag);
    if (!value || !value->is_object()) return std::nullopt;
    return *value;
}

void UserDefaults::setDictionary(DictionaryPreferenceKey key, const json& value) {
    if (!value.is_object()) throw UserDefaultsError(UserDefaultsError::Kind::notADictionary, file(), {});
    storage_->store(key.name, json{{kDictionaryTag, value}});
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
    const auto entry = storage_->entry(key.name);
    const json* value = tagged(entry, kStringTag);
    if (!value || !value->is_string()) return std::nullopt;
    return value->get<std::string>();
}

void UserDefaults::setString(StringPreferenceKey key, std::string_view value) {
    storage_->store(key.name, json{{kStringTag, std::string(value)}});
}

std::optional<bool> UserDefaults::booleanValue(BoolPreferenceKey key) const {
    const auto entry = storage_->entry(key.name);
    const json* value = tagged(entry, kBooleanTag);
    if (!value || !value->is_boolean()) return std::nullopt;
    return value->get<bool>();
}

bool UserDefaults::boolean(BoolPreferenceKey key) const { return booleanValue(key).value_or(false); }

void UserDefaults::setBoolean(BoolPreferenceKey key, bool value) {
    storage_->store(key.name, json{{kBooleanTag, value}});
}

bool UserDefaults::contains(std::string_view name) const { return storage_->entry(name).has_value(); }

void UserDefaults::remove(std::string_view name) { storage_->store(name, std::nullopt); }

} // namespace kw
