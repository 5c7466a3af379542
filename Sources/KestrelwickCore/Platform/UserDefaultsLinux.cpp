#include "Platform/UserDefaults.hpp"

#include "Foundation/AtomicFile.hpp"
#include "Foundation/Base64.hpp"
#include "Foundation/StepBoundary.hpp"
#include "Foundation/UnicodeText.hpp"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

namespace kw {

namespace {

using nlohmann::json;

// Tags under which each kind of value is stored: {"<name>": {"<tag>": value}}.
constexpr const char* kDataTag = "data";
constexpr const char* kDictionaryTag = "dictionary";
constexpr const char* kStringTag = "string";
constexpr const char* kBooleanTag = "bool";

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

// The length of the UTF-8 sequence that starts at `at`, 0 when the byte there starts none.
size_t utf8SequenceLength(std::string_view bytes, size_t at) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (at + length > bytes.size() || !unicode::isValidUTF8(bytes.substr(at, length))) return 0;
    return length;
}

// A top-level member's place in the file: from its key's opening quote mark to its value's end.
struct MemberSpan {
    size_t begin = 0;
    size_t keyEnd = 0; // just past the key's closing quote mark
    size_t end = 0;
};

// A document whose strings hold bytes that are not UTF-8 (written by another program, or damaged
// in one place): the positions (in file order) of the top-level members whose key or value holds
// such a byte, with `repaired` the document with those bytes replaced so that it parses, and
// `spans` every top-level member's place. None when such a byte stands anywhere else: then the
// document is damaged as a whole.
std::optional<std::set<size_t>> membersWithForeignBytes(std::string_view bytes, std::string& repaired,
                                                        std::vector<MemberSpan>& spans) {
    repaired.assign(bytes);
    spans.clear();
    std::set<size_t> members;
    std::optional<size_t> member;
    int depth = 0;
    bool inString = false;
    bool inKey = false;
    bool escaped = false;
    bool expectKey = false;
    // The last byte of the current member's value seen so far, outside white space.
    size_t lastSignificant = 0;
    const auto closeMember = [&] {
        if (member && *member < spans.size()) spans[*member].end = lastSignificant + 1;
    };
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
                if (inKey && member) spans[*member].keyEnd = i + 1;
                inKey = false;
            } else if (c >= 0x80) {
                const size_t length = utf8SequenceLength(bytes, i);
                if (length > 0) {
                    lastSignificant = i + length - 1;
                    i += length;
                    continue;
                }
                if (depth < 1 || !member) return std::nullopt;
                members.insert(*member);
                repaired[i] = '?';
            }
            lastSignificant = i;
        } else if (c == '"') {
            inString = true;
            if (depth == 1 && expectKey) {
                member = member ? *member + 1 : 0;
                spans.push_back({i, i, i + 1});
                inKey = true;
                expectKey = false;
            }
            lastSignificant = i;
        } else if (c == '{' || c == '[') {
            ++depth;
            if (depth == 1) expectKey = c == '{';
            lastSignificant = i;
        } else if (c == '}' || c == ']') {
            if (depth == 1) closeMember();
            --depth;
            lastSignificant = i;
            // The document ends here. What follows is the parser's to judge (it stops at a NUL
            // byte), never members of the document to keep.
            if (depth == 0) break;
        } else if (c == ',' && depth == 1) {
            closeMember();
            expectKey = true;
        } else if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
            lastSignificant = i;
        }
        ++i;
    }
    return members;
}

// The document's JSON; a member holding text that is not UTF-8 reads as absent (and goes to
// `unreadable` as the file's bytes), the others as written. Discarded when it is not JSON for other
// reasons.
json parseDocument(const std::string& bytes, FileUserDefaultsStorage::UnreadableMembers* unreadable) {
    json document = json::parse(bytes, nullptr, false);
    if (!document.is_discarded()) return document;
    std::string repaired;
    std::vector<MemberSpan> spans;
    const auto foreign = membersWithForeignBytes(bytes, repaired, spans);
    if (!foreign || foreign->empty()) return document;
    size_t member = 0;
    const json::parser_callback_t dropForeign = [&](int depth, json::parse_event_t event, json&) {
        if (event != json::parse_event_t::key || depth != 1) return true;
        return foreign->count(member++) == 0;
    };
    document = json::parse(repaired, dropForeign, false);
    if (document.is_discarded() || !unreadable) return document;
    for (const size_t index : *foreign) {
        if (index >= spans.size() || spans[index].end <= spans[index].begin) continue;
        const MemberSpan& span = spans[index];
        FileUserDefaultsStorage::UnreadableMember kept;
        kept.bytes = bytes.substr(span.begin, span.end - span.begin);
        const json key = json::parse(bytes.substr(span.begin, span.keyEnd - span.begin), nullptr, false);
        if (key.is_string()) kept.name = key.get<std::string>();
        unreadable->push_back(std::move(kept));
    }
    return document;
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

json FileUserDefaultsStorage::readDocument(const std::filesystem::path& file, UnreadableMembers* unreadable,
                                           bool* bytesAfterDocument) {
    if (unreadable) unreadable->clear();
    if (bytesAfterDocument) *bytesAfterDocument = false;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        if (ec && ec != std::errc::no_such_file_or_directory)
            throw UserDefaultsError(UserDefaultsError::Kind::unreadable, file, ec.message());
        return json::object();
    }
    std::string bytes;
    try {
        bytes = readRecordFile(file, storedRecordLimitBytes);
    } catch (const FileError& error) {
        throw UserDefaultsError(UserDefaultsError::Kind::unreadable, file, error.what());
    }
    json document = parseDocument(bytes, unreadable);
    if (document.is_discarded()) throw UserDefaultsError(UserDefaultsError::Kind::damaged, file, "not valid JSON");
    if (!document.is_object())
        throw UserDefaultsError(UserDefaultsError::Kind::damaged, file, "the top level is not an object");
    // A NUL byte is no JSON outside a string, nor inside one unescaped: in a document that parsed,
    // one stands only where the parser stopped, after the document.
    if (bytesAfterDocument) *bytesAfterDocument = bytes.find('\0') != std::string::npos;
    return document;
}

std::optional<std::filesystem::path> FileUserDefaultsStorage::keepAside(const std::filesystem::path& file, Aside how,
                                                                        std::string& failure) {
    // "2026-12-14T20-15-03" in UTC: sorts by time and is a plain file name everywhere.
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H-%M-%S", &parts);
    const std::string base = file.filename().string() + ".damaged-" + stamp;
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const std::filesystem::path target =
            file.parent_path() / (attempt == 1 ? base : base + "-" + std::to_string(attempt));
        const int result = how == Aside::move
                               ? ::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE)
                               : ::linkat(AT_FDCWD, file.c_str(), AT_FDCWD, target.c_str(), 0);
        if (result == 0) return target;
        if (errno != EEXIST) {
            failure = std::strerror(errno);
            return std::nullopt;
        }
    }
    failure = "too many damaged copies are kept already";
    return std::nullopt;
}

std::optional<std::filesystem::path> FileUserDefaultsStorage::linkedAside(const std::filesystem::path& file) {
    struct stat entry {};
    if (::lstat(file.c_str(), &entry) != 0 || entry.st_nlink < 2) return std::nullopt;
    // A link shares the file's bytes, whatever changed them since: it is a copy of this state.
    const std::string prefix = file.filename().string() + ".damaged-";
    std::error_code ec;
    for (std::filesystem::directory_iterator it(file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->path().filename().string().starts_with(prefix)) continue;
        struct stat kept {};
        if (::lstat(it->path().c_str(), &kept) == 0 && kept.st_dev == entry.st_dev && kept.st_ino == entry.st_ino)
            return it->path();
    }
    return std::nullopt;
}

std::filesystem::path FileUserDefaultsStorage::lockFile(const std::filesystem::path& file, const std::string& domain) {
    return file.parent_path() / ("." + domain + ".lock");
}

void FileUserDefaultsStorage::forgetUnreadable(UnreadableMembers& unreadable, std::string_view name) {
    std::erase_if(unreadable, [&](const UnreadableMember& member) { return member.name == name; });
}

std::string FileUserDefaultsStorage::encodeDocument(const json& document, const std::filesystem::path& file,
                                                    const UnreadableMembers& unreadable) {
    std::string bytes;
    try {
        bytes = document.dump(2);
    } catch (const json::exception&) {
        // A text that is not UTF-8 cannot be stored; the file stays as it was.
        throw UserDefaultsError(UserDefaultsError::Kind::writeFailed, file, "a value is not valid UTF-8 text");
    }
    // What could not be read goes back as it was, after the rest ("{}" or "…\n}").
    bool empty = document.empty();
    for (const UnreadableMember& member : unreadable) {
        if (member.name && document.contains(*member.name)) continue;
        bytes.erase(bytes.size() - (empty ? 1 : 2));
        bytes += (empty ? "\n  " : ",\n  ") + member.bytes + "\n}";
        empty = false;
    }
    bytes += "\n";
    // Written, a larger document could never be read again, and with it every other preference.
    if (bytes.size() > storedRecordLimitBytes) {
        throw UserDefaultsError(UserDefaultsError::Kind::writeFailed, file,
                                "the preferences would grow past the " +
                                    std::to_string(storedRecordLimitBytes / (1024 * 1024)) +
                                    " MiB that can be read back, so nothing was changed");
    }
    return bytes;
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
    UnreadableMembers unreadable;
    bool bytesAfterDocument = false;
    json document = readDocument(file_, &unreadable, &bytesAfterDocument);
    if (entry) {
        document[std::string(name)] = *entry;
    } else {
        document.erase(std::string(name));
    }
    forgetUnreadable(unreadable, name);
    const std::string bytes = encodeDocument(document, file_, unreadable);
    // The rewrite drops what follows the document: a copy of the file keeps it first (once: a
    // write that failed after it left the copy).
    if (bytesAfterDocument && !linkedAside(file_)) {
        std::string failure;
        if (!keepAside(file_, Aside::link, failure)) {
            throw UserDefaultsError(UserDefaultsError::Kind::writeFailed, file_,
                                    "the file holds bytes after its document that could not be kept aside (" +
                                        failure + "), so nothing was changed");
        }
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
    const auto entry = storage_->entry(key.name);
    const json* value = tagged(entry, kDataTag);
    if (!value || !value->is_string()) return std::nullopt;
    return base64::decode(value->get<std::string>());
}

void UserDefaults::setData(DataPreferenceKey key, std::string_view bytes) {
    const std::string encoded = base64::encode(bytes);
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
