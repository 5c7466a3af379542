/*
 * Checks how a bundle's Info.plist becomes typed values, using bundles written to temporary
 * folders, and then that the test program's own main bundle carries the entries the build should
 * have given it.
 */
#include "Platform/Bundle.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

using namespace kw;
using namespace kw::platform;
using namespace kw::test;

TEST(BundleInfoDictionary, KeepsTextNumbersAndBooleansApart) {
    TempDir folder("bundle");
    folder.write("Contents/Resources/readme.txt", "x");
    folder.write("Contents/Info.plist", R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
<key>text</key><string>1</string>
<key>whole</key><integer>1</integer>
<key>negative</key><integer>-5</integer>
<key>real</key><real>1.5</real>
<key>yes</key><true/>
<key>no</key><false/>
<key>list</key><array><string>a</string></array>
</dict></plist>)");
    const auto bundle = Bundle::open(folder.path());
    ASSERT_TRUE(bundle);
    // The types are written out because the text 1 and the whole number 1 must stay different
    // values. The array is kept only as a marker that something else was there.
    const InfoDictionary expected{{"text", std::string("1")}, {"whole", int64_t{1}}, {"negative", int64_t{-5}},
                                  {"real", 1.5},              {"yes", true},         {"no", false},
                                  {"list", InfoOtherValue{}}};
    EXPECT_EQ(bundle->infoDictionary(), expected);
    EXPECT_EQ(bundle->infoString("text"), "1");
    // infoString does not convert: a number gives no text.
    EXPECT_FALSE(bundle->infoString("whole"));
    EXPECT_FALSE(bundle->object("absent"));

    // The result is a second bundle with the given dictionary and the same path.
    const Bundle injected = bundle->withInfoDictionary({{"CFBundleVersion", std::string("7")}});
    EXPECT_EQ(injected.infoString("CFBundleVersion"), "7");
    EXPECT_EQ(injected.bundlePath(), bundle->bundlePath());

    // A damaged or absent Info.plist is an empty dictionary.
    TempDir plain("bundle-plain");
    // The XML breaks off inside a key, yet the bundle must still open.
    plain.write("Info.plist", "<plist><dict><key>");
    EXPECT_TRUE(Bundle::open(plain.path())->infoDictionary().empty());
}

TEST(BundleInfoDictionary, TheBuildGeneratesTheMainBundlesDictionary) {
    const auto bundle = Bundle::main();
    ASSERT_TRUE(bundle);
    EXPECT_TRUE(bundle->infoString("CFBundleVersion"));
    EXPECT_TRUE(bundle->infoString("CFBundleShortVersionString"));
    // Compared as a number and a boolean, so the same entries generated as text would fail.
    EXPECT_EQ(bundle->object("HalvornUpdateSignedFeedFailureExpiration"), InfoValue(int64_t{1'728'000}));
    EXPECT_EQ(bundle->object("HalvornUpdateRequireSignedFeed"), InfoValue(true));
}
