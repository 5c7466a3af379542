/*
 * Checks the strict JSON readers and the writer around them. Two small record types with from_json
 * functions stand in for real documents, so decoding runs from the whole text through nested lists
 * down to single fields. Every reading failure has to arrive as a DecodingError whose kind and key
 * tell what went wrong and where, and the failure helper turns that into a value the tables can
 * compare. The writer is held to exact bytes and to numbers that survive a round trip.
 */
#include "Foundation/JSONCoding.hpp"
#include "Foundation/WindowsExecutableArchitecture.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

namespace {

using namespace kw::jsoncoding;
using kw::DecodingError;
using Case = DecodingError::Case;

struct FileRecord {
    std::string path;
    std::string sha256;
};

// Found by the JSON library through argument-dependent lookup, so it has to live in the namespace
// of its record type. Both fields are required, and the first one missing ends the decoding.
void from_json(const json& in, FileRecord& record) {
    record.path = requiredString(in, "path");
    record.sha256 = requiredString(in, "sha256");
}

struct Listing {
    int version = 0;
    std::vector<FileRecord> files;
};

// The list reader decodes each element through the FileRecord function above, so an error raised
// there travels out through this one.
void from_json(const json& in, Listing& listing) {
    listing.version = asInt32(requiredValue(in, "version"), "version");
    listing.files = asRecordList<FileRecord>(requiredValue(in, "files"), "files");
}

// Runs `read` and answers the error it throws (none when it succeeds).
std::optional<std::pair<Case, std::string>> failure(const std::function<void()>& read) {
    // Only a DecodingError becomes an answer. Any other exception passes through and fails the
    // test that called.
    try {
        read();
    } catch (const DecodingError& error) {
        return std::pair{error.kind(), error.key()};
    }
    return std::nullopt;
}

TEST(JSONCoding, EveryFailureIsOneTypeNamingItsKey) {
    // One member for each way to fail. "big" is 2^64 - 1, past int64; "wide" is 2^32, which fits
    // int64 but not int32.
    const json object = json::parse(R"({"s":"x","n":null,"i":7,"f":1.5,"b":true,"big":18446744073709551615,
                                        "wide":4294967296,"list":["a",1],"id":"X86"})");
    struct Row {
        const char* what;
        std::function<void()> read;
        Case kind;
        const char* key;
    };
    // A value of the wrong JSON type is a typeMismatch, and so is a fraction read as an integer;
    // an integer out of range or an unknown id is dataCorrupted. Broken text has no key to name,
    // so its key is empty, and a bad list element is reported under the list's key.
    const Row rows[] = {
        {"not JSON", [] { (void)parseDocument("{\"s\":"); }, Case::dataCorrupted, ""},
        {"absent", [&] { (void)requiredString(object, "missing"); }, Case::keyNotFound, "missing"},
        {"null", [&] { (void)requiredString(object, "n"); }, Case::valueNotFound, "n"},
        {"number for text", [&] { (void)requiredString(object, "i"); }, Case::typeMismatch, "i"},
        {"fraction", [&] { (void)requiredInt64(object, "f"); }, Case::typeMismatch, "f"},
        {"past int64", [&] { (void)requiredInt64(object, "big"); }, Case::dataCorrupted, "big"},
        {"past int32", [&] { (void)asInt32(object["wide"], "wide"); }, Case::dataCorrupted, "wide"},
        {"text for Boolean", [&] { (void)requiredBool(object, "s"); }, Case::typeMismatch, "s"},
        {"mixed list", [&] { (void)asStringList(object["list"], "list"); }, Case::typeMismatch, "list"},
        {"unknown id", [&] { (void)requiredId<kw::WindowsExecutableArchitecture>(object, "id"); }, Case::dataCorrupted, "id"},
        {"record not an object", [&] { (void)asRecord<FileRecord>(object["s"], "s"); },
         Case::typeMismatch, "s"},
    };
    for (const auto& row : rows) EXPECT_EQ(failure(row.read), std::pair(row.kind, std::string(row.key))) << row.what;

    EXPECT_EQ(optionalString(object, "n"), std::nullopt); // null reads as absent
    EXPECT_EQ(optionalString(object, "missing"), std::nullopt);
    EXPECT_EQ(requiredInt64(object, "i"), 7);
}

TEST(JSONCoding, NestedRecordsReportTheInnermostKey) {
    // One file record lacks its digest: the error names "sha256", not "files".
    const std::string text = R"({"version":1,"files":[{"path":"a","sha256":"00"},{"path":"b"}]})";
    // The missing field is found three levels down, and the key set there must survive the way
    // back through the list and the document.
    EXPECT_EQ(failure([&] { (void)decodeDocument<Listing>(text); }), std::pair(Case::keyNotFound, std::string("sha256")));
    // An array at the top has no key of its own, so the key is empty.
    EXPECT_EQ(failure([] { (void)decodeDocument<Listing>("[]"); }), std::pair(Case::typeMismatch, std::string()));
    // Unknown members such as "extra" are ignored, not refused.
    EXPECT_EQ(decodeDocument<Listing>(R"({"version":2,"files":[],"extra":{}})").version, 2);
}

TEST(JSONCodingTests, PrettySortedEncoderEscapesSlashesAndKeepsNumbersExact) {
    const json value = json::parse(R"({"b": [1, -2, 18446744073709551615, {}], "a": "x/y\"\\\u0001\t\u00e9",
                                       "c": {"z": [], "y": true, "x": null}, "d": 0.1, "e": 767225410.123456,
                                       "f": 1e300, "g": 0.0})");
    // Keys come out sorted whatever their order in the input, slashes are escaped, and é stays as
    // its two UTF-8 bytes. Empty lists and objects stay on one line, and 0.0 is written as 0.
    EXPECT_EQ(encodePrettySorted(value), "{\n"
                                         "  \"a\": \"x\\/y\\\"\\\\\\u0001\\t\xC3\xA9\",\n"
                                         "  \"b\": [\n    1,\n    -2,\n    18446744073709551615,\n    {}\n  ],\n"
                                         "  \"c\": {\n    \"x\": null,\n    \"y\": true,\n    \"z\": []\n  },\n"
                                         "  \"d\": 0.1,\n"
                                         "  \"e\": 767225410.123456,\n"
                                         "  \"f\": 1e+300,\n"
                                         "  \"g\": 0\n"
                                         "}");
    // Every double reads back as itself.
    for (const double number : {0.1, 1.0 / 3.0, 767225410.123456789, -5e-324, 1.7976931348623157e308}) {
        // The values include the smallest subnormal and the largest finite double, where a writer
        // with too few digits would lose the number.
        const json parsed = json::parse(encodePrettySorted(json{{"n", number}}));
        EXPECT_EQ(parsed["n"].get<double>(), number);
    }
    // A lone 0xFF byte is not UTF-8, and infinity has no JSON form, so both are refused instead of
    // being replaced.
    EXPECT_THROW(encodePrettySorted(json("\xFF")), kw::Error);
    EXPECT_THROW(encodePrettySorted(json(std::numeric_limits<double>::infinity())), kw::Error);
}


TEST(JSONCoding, OneKeyEnumerationsNeedExactlyOneCaseKey) {
    constexpr std::string_view cases[] = {"promote", "reject"};
    const json decision = json::parse(R"({"reject":{"_0":"x"},"note":1})");
    const auto one = asOneKeyCase(decision, "decision", cases);
    // The index counts within `cases`, where "reject" is second. The unknown key "note" does not
    // count as a case.
    EXPECT_EQ(one.index, 1u);
    EXPECT_EQ(one.payload, json::parse(R"({"_0":"x"})"));
    EXPECT_EQ(oneKeyCase("promote").dump(), R"({"promote":{}})");

    // No key, only an unknown key, and two known keys: all three leave a number of cases other
    // than one.
    for (const char* text : {R"({})", R"({"note":1})", R"({"promote":{},"reject":{}})"}) {
        try {
            const json value = json::parse(text);
            (void)asOneKeyCase(value, "decision", cases);
            ADD_FAILURE() << text;
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), Case::typeMismatch) << text;
            EXPECT_STREQ(error.what(), "Invalid number of keys found, expected one.");
        }
    }
    const json notAnObject = json::parse(R"({"promote":[]})");
    // The payload must be an object. Here the error names the case key, while a wrong outer value,
    // as below, is reported under the caller's key.
    EXPECT_EQ(failure([&] { (void)asOneKeyCase(notAnObject, "decision", cases); }),
              std::pair(Case::typeMismatch, std::string("promote")));
    const json array = json::parse(R"(["promote"])");
    EXPECT_EQ(failure([&] { (void)asOneKeyCase(array, "decision", cases); }),
              std::pair(Case::typeMismatch, std::string("decision")));
}

} // namespace
