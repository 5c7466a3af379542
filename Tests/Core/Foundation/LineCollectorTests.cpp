#include "Foundation/LineCollector.hpp"
#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kw;

namespace {

const std::string replacement = "\xEF\xBF\xBD";

struct Recorder {
    std::vector<std::string> lines;
    LineCollector::LineHandler handler() {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

} // namespace

TEST(LineCollector, LinesAndCharactersSplitAcrossChunksAreJoined) {
    Recorder recorder;
    LineCollector collector({}, recorder.handler());
    // "é" (C3 A9) and "€" (E2 82 AC) arrive split between reads.
    for (std::string chunk : {"ab\xC3", "\xA9", "c\nx\xE2\x82", "\xAC", "\r", "\ny", "z"}) collector.append(chunk);
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"ab\xC3\xA9" "c", "x\xE2\x82\xAC"}));
    collector.finish();
    EXPECT_EQ(recorder.lines.back(), "yz");
    EXPECT_EQ(collector.collected(), "ab\xC3\xA9" "c\nx\xE2\x82\xAC\nyz\n");
}

// Standard output and standard error read from pipes of their own: a piece of one that arrives
// while the other's line is unfinished (even a character cut in two) goes to its own line, and
// whole lines take turns as they are ended. Each stream's unfinished rest ends as a line of its
// own, at endLine and at finish; the log keeps the bytes as they came.
TEST(LineCollector, TwoStreamsNeverShareALine) {
    using Stream = LineCollector::Stream;
    test::TempDir dir("line-streams");
    Recorder recorder;
    LineCollector collector(dir / "process.log", recorder.handler());
    const std::pair<const char*, Stream> chunks[] = {
        {"line-1\nli", Stream::output}, {"err-1\nerr-\xE2\x82", Stream::errors}, {"ne-2\nline-3", Stream::output},
        {"\xAC" "2\n", Stream::errors}, {"\n", Stream::output},          {"err-3", Stream::errors},
    };
    std::string raw;
    for (const auto& [bytes, stream] : chunks) {
        collector.append(bytes, stream);
        raw += bytes;
    }
    EXPECT_EQ(recorder.lines,
              (std::vector<std::string>{"line-1", "err-1", "line-2", "err-\xE2\x82\xAC" "2", "line-3"}));
    collector.endLine();
    EXPECT_EQ(recorder.lines.back(), "err-3");
    collector.append("out-4", Stream::output);
    collector.append("err-4", Stream::errors);
    collector.finish();
    raw += "out-4err-4";
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"line-1", "err-1", "line-2", "err-\xE2\x82\xAC" "2", "line-3",
                                                        "err-3", "out-4", "err-4"}));
    EXPECT_EQ(collector.collected(), "line-1\nerr-1\nline-2\nerr-\xE2\x82\xAC" "2\nline-3\nerr-3\nout-4\nerr-4\n");
    const std::string log = test::slurp(dir / "process.log");
    ASSERT_GE(log.size(), raw.size());
    EXPECT_EQ(log.substr(log.size() - raw.size()), raw);
}

TEST(LineCollector, NewlineCharactersAreTrimmedAtBothEndsOnly) {
    struct Case {
        std::string line;
        std::string collected;
    };
    std::vector<Case> cases{
        {"\r\x0B\x0C" "a\rb\r", "a\rb"},
        {"\xC2\x85" "mid\xE2\x80\xA8" "dle\xE2\x80\xA9", "mid\xE2\x80\xA8" "dle"},
        {"\t tabs stay \t", "\t tabs stay \t"},
        {"\r\r", ""},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        LineCollector collector({}, recorder.handler());
        collector.append(c.line + "\n");
        EXPECT_EQ(collector.collected(), c.collected + "\n") << c.line;
        EXPECT_EQ(recorder.lines, c.collected.empty() ? std::vector<std::string>{}
                                                      : std::vector<std::string>{c.collected});
    }
}

TEST(LineCollector, InvalidSequencesBecomeOneReplacementEach) {
    struct Case {
        std::string bytes;
        std::string decoded;
    };
    const std::string& r = replacement;
    std::vector<Case> cases{
        {"plain", "plain"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},             // a valid four-byte character
        {"a\xFF" "b", "a" + r + "b"},                           // a byte that never starts a character
        {"\xC0\x80", r + r},                                    // overlong NUL
        {"\xED\xA0\x80", r + r + r},                            // a surrogate
        {"\xE2\x82" "x", r + "x"},                              // a truncated sequence is one replacement
        {"\xF4\x90\x80\x80", r + r + r + r},                    // beyond U+10FFFF
        {"\xE2\x82", r},                                        // truncated at the very end
        {"\x80\x80", r + r},                                    // stray continuation bytes
    };
    for (const Case& c : cases) EXPECT_EQ(LineCollector::decodeLossy(c.bytes), c.decoded) << c.bytes;
}

TEST(LineCollector, CollectedTextIsCutBackToACharacterBoundedTail) {
    LineCollector collector;
    // Lines of 99 two-byte characters: 199 bytes each with the newline.
    std::string line;
    for (int i = 0; i < 99; ++i) line += "\xC3\xA9";
    line += "\n";
    std::size_t total = 0;
    while (total <= LineCollector::collectedLimitBytes + line.size()) {
        collector.append(line);
        total += line.size();
    }
    collector.append("end\n");
    std::string collected = collector.collected();
    EXPECT_LE(collected.size(), LineCollector::collectedLimitBytes);
    EXPECT_TRUE(collected.ends_with("end\n"));
    // It starts on a character boundary: decoding it changes nothing.
    EXPECT_EQ(LineCollector::decodeLossy(collected), collected);
    EXPECT_NE(static_cast<unsigned char>(collected.front()) & 0xC0, 0x80);
}

TEST(LineCollector, ALineWithoutEndIsEmittedInBoundedPiecesOnCharacterBoundaries) {
    Recorder recorder;
    LineCollector collector({}, recorder.handler());
    // "xy" then three-byte characters, so the limit falls inside a character.
    std::string chunk = "xy";
    while (chunk.size() < 300'000) chunk += "\xE2\x82\xAC";
    for (int i = 0; i < 5; ++i) collector.append(chunk);
    ASSERT_GE(recorder.lines.size(), 1u);
    EXPECT_EQ(recorder.lines[0].size(), LineCollector::maxLineBytes - 2);
    for (const auto& piece : recorder.lines) {
        EXPECT_LE(piece.size(), LineCollector::maxLineBytes);
        EXPECT_EQ(LineCollector::decodeLossy(piece), piece);
        EXPECT_EQ(piece.find(replacement), std::string::npos);
    }
    collector.finish();
    std::string joined;
    for (const auto& piece : recorder.lines) joined += piece;
    std::string expected;
    for (int i = 0; i < 5; ++i) expected += chunk;
    EXPECT_EQ(joined, expected);
}

TEST(LineCollector, FinishActsOnceAndThenIgnoresInput) {
    Recorder recorder;
    LineCollector collector({}, recorder.handler());
    collector.append("one\ntwo");
    collector.finish();
    collector.finish();
    collector.append("three\n");
    EXPECT_TRUE(collector.isFinished());
    EXPECT_EQ(recorder.lines, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(collector.collected(), "one\ntwo\n");

    LineCollector silent;
    silent.finish();
    EXPECT_EQ(silent.collected(), ""); // nothing buffered, no empty last line
}

TEST(LineCollector, LogReplacesAnOldFileAndIsSkippedWhenItCannotBeOpened) {
    test::TempDir dir;
    fs::path log = dir.write("old.log", "stale content that must go\n");
    {
        LineCollector collector(log);
        EXPECT_TRUE(collector.hasLog());
        collector.append("raw\r\n\xFF");
        collector.finish();
        collector.append("after\n");
    }
    std::string text = test::slurp(log);
    EXPECT_TRUE(text.starts_with("# Halvorn process log\n# Started: ")) << text;
    EXPECT_TRUE(text.ends_with("Z\nraw\r\n\xFF")) << text;
    EXPECT_EQ(text.find("stale"), std::string::npos);

    // A file where the log's folder should be: the collector runs without a log.
    fs::path blocked = dir.write("blocker", "") / "Logs" / "x.log";
    LineCollector collector(blocked);
    EXPECT_FALSE(collector.hasLog());
    collector.append("still collected\n");
    EXPECT_EQ(collector.collected(), "still collected\n");
}

TEST(LineCollector, LastCharactersCountsCodePoints) {
    EXPECT_EQ(LineCollector::lastCharacters("a\xC3\xA9" "b", 2), "\xC3\xA9" "b");
    EXPECT_EQ(LineCollector::lastCharacters("abc", 10), "abc");
    EXPECT_EQ(LineCollector::lastCharacters("abc", 0), "");
}
