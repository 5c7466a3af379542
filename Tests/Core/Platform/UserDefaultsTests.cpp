/*
 * Exercises a preferences store that keeps one JSON file per domain in a given folder, where each
 * value is stored under a name together with its kind. Typed keys write and read through temporary
 * folders, and many tests also put raw bytes in the file, or read them back, to fix the exact
 * behaviour on disk. Three rules run through the tests: a value read as the wrong kind is absent,
 * a file that cannot be understood raises an error and is left alone, and a refused write changes
 * nothing. Bytes the store cannot represent are either put back unchanged or copied aside before
 * the first rewrite. The last group covers the full disk, strict Base64, the default folder and
 * arguments refused with typed errors.
 */
#include "Platform/UserDefaults.hpp"

#include "Foundation/AtomicFile.hpp"

#include "Support/FullFileSystem.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kw {
namespace {

// Several keys share a name on purpose: "blob" is declared as data, string and boolean, "name" as
// string, data and dictionary. Writing through one and reading through another shows that the kind
// stored with the value decides, not the name alone.
constexpr DataPreferenceKey kBlob{"blob"};
constexpr StringPreferenceKey kBlobAsString{"blob"};
constexpr BoolPreferenceKey kBlobAsBool{"blob"};
constexpr StringPreferenceKey kName{"name"};
constexpr DataPreferenceKey kNameAsData{"name"};
constexpr BoolPreferenceKey kFlag{"flag"};
constexpr DictionaryPreferenceKey kTable{"table"};
constexpr DictionaryPreferenceKey kNameAsDictionary{"name"};

// The copies kept beside the domain's file.
std::vector<std::filesystem::path> keptCopies(const std::filesystem::path& folder) {
    // Searching from position 0 only makes rfind a test for a leading prefix. The order of a
    // directory listing is unspecified, so a caller that compares several copies has to sort them
    // first.
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("org.example.test.json.damaged-", 0) == 0)
            found.push_back(entry.path());
    return found;
}

// Changes one environment variable for the length of a scope and puts the earlier state back on
// exit; a null value unsets it. Only the pointer to the name is kept, so the name must outlive the
// object, as the string literals used here do.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copied into a string before the change, because setenv or unsetenv may invalidate the
        // pointer getenv returned. An empty optional means the variable was not set, which differs
        // from being set to an empty value.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        // Unsetting when there was no earlier value matters: restoring an empty string instead
        // would leave later code with a variable that exists.
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(UserDefaultsTests, ValuesRoundTripAndKindsStayApart) {
    test::TempDir dir("defaults");
    UserDefaults defaults("org.example.test", dir.path());

    // Before anything is written there is no file at all, and that is no error. The plain boolean
    // read falls back to false, while booleanValue tells "never set" from "set to false".
    EXPECT_EQ(defaults.data(kBlob), std::nullopt);
    EXPECT_FALSE(defaults.boolean(kFlag));
    EXPECT_EQ(defaults.booleanValue(kFlag), std::nullopt);

    // Every length modulo 3 (base64 padding), NUL and high bytes included.
    for (const std::string& bytes : {std::string(), std::string("a"), std::string("ab"), std::string("abc"),
                                    std::string("\0\xff\x80{\"x\":1}", 9)}) {
        // The lengths 0, 1, 2, 3 and 9 leave remainders 0, 1, 2, 0 and 0, so "a" needs two padding
        // signs ("YQ=="), "ab" one ("YWI=") and "abc" none ("YWJj"). The empty string must come
        // back as a stored empty value and not as nullopt. The explicit length 9 is needed because
        // the bytes begin with a NUL.
        defaults.setData(kBlob, bytes);
        EXPECT_EQ(defaults.data(kBlob), bytes);
    }
    defaults.setString(kName, "Duro");
    defaults.setBoolean(kFlag, true);
    defaults.setDictionary(kTable, nlohmann::json{{"42", "dxvk"}, {"7", "wined3d"}});

    EXPECT_EQ(defaults.string(kName), "Duro");
    EXPECT_TRUE(defaults.boolean(kFlag));
    EXPECT_EQ(defaults.stringDictionary(kTable), (std::map<std::string, std::string>{{"42", "dxvk"}, {"7", "wined3d"}}));

    // A value of one kind never reads as another.
    EXPECT_EQ(defaults.string(kBlobAsString), std::nullopt);
    EXPECT_EQ(defaults.booleanValue(kBlobAsBool), std::nullopt);
    // "Duro" happens to be four characters of the Base64 alphabet and would decode, so only the
    // stored kind keeps it from being read as data.
    EXPECT_EQ(defaults.data(kNameAsData), std::nullopt);
    EXPECT_EQ(defaults.dictionary(kNameAsDictionary), std::nullopt);

    // Removal takes the bare name, so it needs no kind and drops whatever is stored there, leaving
    // the other names in place.
    defaults.remove("name");
    EXPECT_FALSE(defaults.contains("name"));
    EXPECT_TRUE(defaults.contains("flag"));
}

// One value that is not a string makes the whole string dictionary absent; the readable entries
// are not handed out as a partial result. The general dictionary read still returns it, so the
// stored table itself is intact.
TEST(UserDefaultsTests, StringDictionaryNeedsEveryValueToBeAString) {
    test::TempDir dir("defaults");
    UserDefaults defaults("org.example.test", dir.path());
    defaults.setDictionary(kTable, nlohmann::json{{"42", "dxvk"}, {"7", 3}});
    EXPECT_EQ(defaults.stringDictionary(kTable), std::nullopt);
    EXPECT_TRUE(defaults.dictionary(kTable).has_value());
}

// Both instances exist before the first write, and each writes a different name. Each must then
// see the other's value, so an instance may not answer from, or write back, a private copy taken
// when it was constructed.
TEST(UserDefaultsTests, InstancesOfOneDomainShareTheFileAndDomainsAreSeparate) {
    test::TempDir dir("defaults");
    UserDefaults first("org.example.one", dir.path());
    UserDefaults second("org.example.one", dir.path());
    UserDefaults other("org.example.two", dir.path());

    first.setString(kName, "a");
    second.setBoolean(kFlag, true);
    EXPECT_EQ(second.string(kName), "a");
    EXPECT_TRUE(first.boolean(kFlag));
    EXPECT_FALSE(other.contains("name"));
    EXPECT_EQ(first.file(), dir.path() / "org.example.one.json");
    EXPECT_TRUE(nlohmann::json::parse(test::slurp(first.file())).is_object());
}

// The text stops before its closing braces, so it does not parse. Reading reports the damage with
// the file's path, and writing is refused too: saving only the new value would destroy whatever
// could still be recovered by hand.
TEST(UserDefaultsTests, DamagedFileIsReportedAndNeverOverwritten) {
    test::TempDir dir("defaults");
    const auto file = dir.write("org.example.test.json", "{\"name\": {\"string\": \"a\"");
    UserDefaults defaults("org.example.test", dir.path());

    try {
        (void)defaults.string(kName);
        FAIL() << "expected a damaged-file error";
    } catch (const UserDefaultsError& error) {
        EXPECT_EQ(error.kind(), UserDefaultsError::Kind::damaged);
        EXPECT_NE(std::string(error.what()).find(file.string()), std::string::npos);
    }
    EXPECT_THROW(defaults.setBoolean(kFlag, true), UserDefaultsError);
    EXPECT_EQ(test::slurp(file), "{\"name\": {\"string\": \"a\"");

    // Valid JSON whose top level is an array is refused just like broken JSON. The same instance
    // notices it, so the file's new content is looked at again after the replacement.
    dir.write("org.example.test.json", "[1, 2]");
    EXPECT_THROW((void)defaults.boolean(kFlag), UserDefaultsError);
}

// The bad value is given to a name that already holds a good one, so a write that failed halfway
// would show as a lost or altered "kept". The file is compared byte for byte.
TEST(UserDefaultsTests, TextThatIsNotUTF8IsRefusedAndTheFileKept) {
    test::TempDir dir("defaults");
    UserDefaults defaults("org.example.test", dir.path());
    defaults.setString(kName, "kept");
    const std::string before = test::slurp(defaults.file());
    try {
        defaults.setString(kName, "bad \xFF byte");
        FAIL() << "expected a write error";
    } catch (const UserDefaultsError& error) {
        EXPECT_EQ(error.kind(), UserDefaultsError::Kind::writeFailed);
    }
    EXPECT_EQ(test::slurp(defaults.file()), before);
    EXPECT_EQ(defaults.string(kName), "kept");
}

// A document larger than readers take in would lock every preference of the domain out; such a
// write is refused whole, and writes up to the bound still read back.
TEST(UserDefaultsTests, AWriteThatCouldNotBeReadBackIsRefusedAndChangesNothing) {
    test::TempDir dir("defaults");
    UserDefaults defaults("org.example.test", dir.path());
    // Fills the file to just under the limit: 200 bytes remain for the JSON around the name and
    // for the flag. Each refused write below then goes over it, by 300 characters or more.
    defaults.setString(kName, std::string(storedRecordLimitBytes - 200, 'n'));
    defaults.setBoolean(kFlag, true);
    const std::string before = test::slurp(defaults.file());
    ASSERT_LE(before.size(), storedRecordLimitBytes);

    // One case per setter that takes a value of free length, so the bound has to hold on each of
    // these paths. The 3 MiB of data would be too large even alone: Base64 turns every 3 bytes
    // into 4 characters, which makes exactly 4 MiB before the name and quotes are added.
    const std::vector<std::pair<const char*, std::function<void()>>> refused = {
        {"data", [&] { defaults.setData(kBlob, std::string(3 * 1024 * 1024, 'x')); }},
        {"string", [&] { defaults.setString(kBlobAsString, std::string(300, 's')); }},
        {"dictionary", [&] { defaults.setDictionary(kTable, nlohmann::json{{"k", std::string(300, 'd')}}); }},
    };
    for (const auto& [name, write] : refused) {
        try {
            write();
            ADD_FAILURE() << name << ": stored";
        } catch (const UserDefaultsError& error) {
            EXPECT_EQ(error.kind(), UserDefaultsError::Kind::writeFailed) << name;
            EXPECT_EQ(std::string(error.what()), "Could not save the preferences file " + defaults.file().string() +
                                                     ": the preferences would grow past the 4 MiB that can be read "
                                                     "back, so nothing was changed")
                << name;
        }
        EXPECT_EQ(test::slurp(defaults.file()), before) << name;
    }
    EXPECT_TRUE(defaults.boolean(kFlag));
    // Removing the long string makes room again, so a refusal does not block later writes. The 1
    // MiB of data takes 1,398,104 Base64 characters, well within the bound.
    defaults.remove("name");
    defaults.setData(kBlob, std::string(1024 * 1024, 'x'));
    EXPECT_EQ(defaults.data(kBlob)->size(), 1024u * 1024u);
    EXPECT_TRUE(defaults.boolean(kFlag));
}

// Bytes that are not UTF-8 in one value (another program wrote them, or the disk damaged one
// place) cost that value alone, and only for reading: a write of another name puts it back byte for
// byte, a write or removal of its own name replaces it. A byte outside any value still makes the
// document damaged.
TEST(UserDefaultsTests, AValueWithBytesThatAreNotUTF8ReadsAsAbsentAndIsKeptByteForByte) {
    test::TempDir dir("defaults");
    const std::string blob = "\"blob\": {\"string\": \"bad \xff byte\"}";
    // The byte C3 opens a two-byte sequence, but 28 is a plain "(" and cannot continue it, so here
    // the name is undecodable and not the value. No key can address such a member; it can only be
    // carried along.
    const std::string badKey = "\"n\xc3\x28me\": {\"string\": \"bad key\"}";
    // ED A0 80 would encode a surrogate, which UTF-8 forbids. It sits inside a nested array, and
    // the line break with its indentation belongs to the value, so keeping the member means
    // keeping its inner whitespace as well.
    const std::string table = "\"table\": {\"dictionary\": {\"a\": \"ok\",\n    \"b\": [\"\xed\xa0\x80\"]}}";
    const auto file = dir.write("org.example.test.json",
                                "{\n  " + blob + ",\n"
                                "  \"flag\": {\"bool\": true},\n  " + badKey + " ,\n  " + table + ",\n"
                                "  \"name\": {\"string\": \"H\xc3\xa9llo \\\" \\\\ \xf0\x9f\x8e\xae\"}\n}\n");
    UserDefaults defaults("org.example.test", dir.path());
    EXPECT_FALSE(defaults.contains("blob"));
    EXPECT_FALSE(defaults.contains("table"));
    // Valid multi-byte characters and escaped quotes or backslashes beside the bad members must
    // decode as usual; an escaped quote must not be mistaken for the end of a string when members
    // are told apart.
    EXPECT_EQ(defaults.string(kName), "H\xc3\xa9llo \" \\ \xf0\x9f\x8e\xae");
    EXPECT_TRUE(defaults.boolean(kFlag));

    // The next write keeps every readable value, and the others as the file held them.
    defaults.setBoolean(kFlag, false);
    EXPECT_EQ(defaults.string(kName), "H\xc3\xa9llo \" \\ \xf0\x9f\x8e\xae");
    EXPECT_FALSE(defaults.boolean(kFlag));
    EXPECT_FALSE(defaults.contains("blob"));
    for (const std::string& kept : {blob, badKey, table}) {
        EXPECT_NE(test::slurp(file).find(kept), std::string::npos) << kept;
    }
    // A removal and a second rewrite follow, because members kept once must survive being read
    // back and written again.
    defaults.remove("flag");
    defaults.setString(kName, "again");
    for (const std::string& kept : {blob, badKey, table}) {
        EXPECT_NE(test::slurp(file).find(kept), std::string::npos) << kept;
    }

    // Its own name replaces it, or removes it.
    defaults.setString(kBlobAsString, "new");
    EXPECT_EQ(defaults.string(kBlobAsString), "new");
    EXPECT_EQ(test::slurp(file).find(blob), std::string::npos);
    // The table reads as absent, yet removing it by name still has to delete its bytes from the
    // file.
    defaults.remove("table");
    EXPECT_EQ(test::slurp(file).find("table"), std::string::npos);
    EXPECT_NE(test::slurp(file).find(badKey), std::string::npos);
    EXPECT_EQ(defaults.string(kName), "again");

    // Only undecodable members left: still an object.
    defaults.remove("blob");
    defaults.remove("name");
    // The exact text shows how a kept member is written out: its original bytes, in the two-space
    // layout of the rest, with no comma left over from the members that went.
    EXPECT_EQ(test::slurp(file), "{\n  " + badKey + "\n}\n");
    EXPECT_FALSE(defaults.contains("name"));
    defaults.setBoolean(kFlag, true);
    EXPECT_TRUE(defaults.boolean(kFlag));
    EXPECT_NE(test::slurp(file).find(badKey), std::string::npos);

    // What follows the document is no member of it: after a NUL byte, where reading stops, text
    // shaped like a member holding such bytes is never put back into the document as one.
    const std::string kept = "\"blob\": {\"string\": \"bad \xff\"}";
    // The explicit length 15 covers the NUL and all the text after it; without it the string would
    // end at the NUL and the tail would never reach the file.
    dir.write("org.example.test.json", "{" + kept + "}" + std::string("\0,\"b\": {\"x\xff\":}}", 15));
    EXPECT_FALSE(defaults.contains("blob"));
    defaults.setBoolean(kFlag, true);
    EXPECT_TRUE(defaults.boolean(kFlag));
    EXPECT_FALSE(defaults.contains("b"));
    EXPECT_NE(test::slurp(file).find(kept), std::string::npos);

    // In turn: a stray byte between members, a top-level array, a bare string, and a stray byte
    // after the document with no NUL before it. In none of them does the bad byte lie within a
    // member of a top-level object, so there is no single value to give up.
    for (const std::string damaged : {"{\"a\": {\"bool\": true}, \xff}", "[\"\xff\"]", "\"\xff\"",
                                      "{\"a\": {\"bool\": true}} \xff"}) {
        dir.write("org.example.test.json", damaged);
        try {
            (void)defaults.contains("a");
            ADD_FAILURE() << "read " << damaged;
        } catch (const UserDefaultsError& error) {
            EXPECT_EQ(error.kind(), UserDefaultsError::Kind::damaged) << damaged;
        }
    }
}

// Reading stops at a NUL byte after the document, so what follows it belongs to no member and a
// rewrite drops it: the first write keeps the file as it was beside it, and the rewritten file
// needs no copy again. Reading alone copies nothing.
TEST(UserDefaultsTests, BytesAfterTheDocumentAreKeptAsideBeforeTheFirstWrite) {
    using namespace std::string_literals;
    const std::string document = "{\"name\": {\"string\": \"kept\"}}";
    for (const std::string& after :
         {"\0notes another program wrote"s, std::string(4096, '\0'), "\n\0,\"b\": {\"x\xff\":}}"s}) {
        // Names the failing case by its length, since the texts themselves contain NUL bytes and
        // do not print well.
        SCOPED_TRACE(after.size());
        test::TempDir dir("defaults");
        const auto file = dir.write("org.example.test.json", document + after);
        const auto copies = [&] { return keptCopies(dir.path()); };
        UserDefaults defaults("org.example.test", dir.path());
        EXPECT_EQ(defaults.string(kName), "kept");
        EXPECT_TRUE(copies().empty());

        defaults.setBoolean(kFlag, true);
        ASSERT_EQ(copies().size(), 1u);
        // The copy is the whole earlier file, document included, and not just the tail the rewrite
        // drops.
        EXPECT_EQ(test::slurp(copies()[0]), document + after);
        EXPECT_EQ(test::slurp(file).find('\0'), std::string::npos);
        EXPECT_EQ(defaults.string(kName), "kept");
        EXPECT_TRUE(defaults.boolean(kFlag));

        defaults.setString(kName, "again");
        EXPECT_EQ(copies().size(), 1u);
        EXPECT_EQ(test::slurp(copies()[0]), document + after);
    }
}

// On a full disk the write fails and changes nothing. The copy that keeps a file's bytes after its
// document is made once for one state of the file, however often the write is tried again; a file
// another program has replaced since is another state, with its own copy.
TEST(UserDefaultsTests, AFullDiskKeepsOneCopyForEachStateOfTheFile) {
    using namespace std::string_literals;
    test::FullFileSystem disk;
    if (disk.unavailable()) GTEST_SKIP() << *disk.unavailable();
    // The s suffix builds the string with its full length, so the text behind the NUL is part of
    // it. Both versions hold the same document and differ only after it, so telling them apart
    // takes more than the readable content.
    const std::string first = "{\"name\": {\"string\": \"kept\"}}\0notes another program wrote"s;
    const std::string second = "{\"name\": {\"string\": \"kept\"}}\0other notes"s;
    const auto file = disk.path() / "org.example.test.json";
    // The order matters: space is freed so that the replacement itself succeeds, and the disk is
    // filled again so that the store's next write is the one that fails.
    const auto replaceFile = [&](const std::string& bytes) {
        disk.release();
        writeFileAtomically(file, bytes);
        disk.fill();
    };
    replaceFile(first);
    UserDefaults defaults("org.example.test", disk.path());
    const auto refusedFor = [&](const char* what) {
        try {
            defaults.setBoolean(kFlag, true);
            ADD_FAILURE() << what << ": saved on a full disk";
        } catch (const UserDefaultsError& error) {
            EXPECT_EQ(error.kind(), UserDefaultsError::Kind::writeFailed) << what;
            const std::string sentence = error.what();
            EXPECT_TRUE(sentence.ends_with(": No space left on device.")) << what << ": " << sentence;
        }
    };
    // The copy is expected although the save fails, and repeating the attempt must find it and not
    // add another. Otherwise each retry would use up more of a disk that is already full.
    for (const char* attempt : {"first try", "second try", "third try"}) refusedFor(attempt);
    ASSERT_EQ(keptCopies(disk.path()).size(), 1u);
    EXPECT_EQ(test::slurp(keptCopies(disk.path())[0]), first);
    EXPECT_EQ(test::slurp(file), first);

    replaceFile(second);
    for (const char* attempt : {"first try after the change", "second try after the change"}) refusedFor(attempt);
    std::vector<std::string> kept;
    for (const auto& copy : keptCopies(disk.path())) kept.push_back(test::slurp(copy));
    // Sorting gives the expected order because the two texts first differ after the NUL, where "n"
    // comes before "o".
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{first, second}));

    disk.release();
    defaults.setBoolean(kFlag, true);
    EXPECT_TRUE(defaults.boolean(kFlag));
    EXPECT_EQ(defaults.string(kName), "kept");
    // The write that succeeds at last still drops the bytes after the document, but this state of
    // the file already has its copy from the failed tries, so the count stays at two.
    EXPECT_EQ(keptCopies(disk.path()).size(), 2u);
}

// Stored data is read only in canonical Base64: "====" is no value, not one zero byte.
TEST(UserDefaultsTests, StoredDataThatIsNotCanonicalBase64ReadsAsAbsent) {
    test::TempDir dir("defaults");
    UserDefaults defaults("org.example.test", dir.path());
    // Each text breaks one rule: "QQ" lacks its padding, "QR==" decodes to "A" but leaves unused
    // bits that are not zero, "Q===" carries only 6 bits, "QQ==QQ==" goes on after its padding,
    // and the last two hold a space and a "-" from outside the standard alphabet. "QQ==" is the
    // one accepted spelling of "A".
    for (const std::string text : {"====", "QQ", "QR==", "Q===", "QQ==QQ==", "QQ ==", "Q-=="}) {
        dir.write("org.example.test.json", nlohmann::json{{"blob", {{"data", text}}}}.dump());
        EXPECT_EQ(defaults.data(kBlob), std::nullopt) << text;
    }
    dir.write("org.example.test.json", R"({"blob": {"data": "QQ=="}})");
    EXPECT_EQ(defaults.data(kBlob), "A");
}

TEST(UserDefaultsTests, DefaultFolderFollowsXdgConfigHomeThenHome) {
    {
        ScopedEnv xdg("XDG_CONFIG_HOME", "/custom/config");
        EXPECT_EQ(UserDefaults::defaultFolder(), std::filesystem::path("/custom/config"));
    }
    // Declared outside the loop so that it stays in force while XDG_CONFIG_HOME changes. Unset,
    // empty and relative values are all ignored in favour of .config under HOME.
    ScopedEnv home("HOME", "/home/someone");
    for (const char* value : {static_cast<const char*>(nullptr), "", "relative/config"}) {
        ScopedEnv xdg("XDG_CONFIG_HOME", value);
        EXPECT_EQ(UserDefaults::defaultFolder(), std::filesystem::path("/home/someone/.config"));
    }
}

// Collects the calls first and runs them in one loop, so each is checked for its kind and its
// exact description. A bad domain already fails in the constructor; a bad dictionary fails in the
// setter.
TEST(UserDefaultsTests, ArgumentsThatCannotBeStoredAreTypedErrors) {
    test::TempDir dir("defaults");
    struct Case {
        std::string label;
        std::function<void()> call;
        UserDefaultsError::Kind kind;
        std::string text;
    };
    std::vector<Case> cases;
    for (const char* domain : {"", ".", "..", "a/b", "../escape"}) {
        cases.push_back({std::string("domain '") + domain + "'",
                         [&dir, domain] { UserDefaults(domain, dir.path()); },
                         UserDefaultsError::Kind::invalidDomain,
                         std::string("A defaults domain must be a plain file name: '") + domain + "'"});
    }
    for (const nlohmann::json& value : {nlohmann::json::array(), nlohmann::json("text"), nlohmann::json()}) {
        // The value is captured by copy because the calls run after this loop, when the list it
        // came from is gone.
        cases.push_back({"dictionary " + value.dump(),
                         [&dir, value] { UserDefaults("org.example.test", dir.path()).setDictionary(kTable, value); },
                         UserDefaultsError::Kind::notADictionary, "A dictionary preference must be a JSON object"});
    }
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        try {
            item.call();
            ADD_FAILURE() << "accepted";
        } catch (const UserDefaultsError& error) {
            EXPECT_EQ(error.kind(), item.kind);
            EXPECT_EQ(error.description(), item.text);
        }
    }
    // Nothing was written for a refused dictionary.
    EXPECT_FALSE(std::filesystem::exists(dir / "org.example.test.json"));
}

} // namespace
} // namespace kw
