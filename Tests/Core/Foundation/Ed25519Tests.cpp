#include "Foundation/Ed25519.hpp"

#include "Foundation/Base64.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kw {
namespace {

std::string bytesOfHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The eight points of order 1, 2, 4 and 8, canonically encoded.
const std::vector<std::string>& smallOrderPoints() {
    static const std::vector<std::string> points = {
        "0100000000000000000000000000000000000000000000000000000000000000", // identity
        "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f", // order 2
        "0000000000000000000000000000000000000000000000000000000000000000", // order 4
        "0000000000000000000000000000000000000000000000000000000000000080", // order 4
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05", // order 8
        "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc85", // order 8
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a", // order 8
        "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac03fa", // order 8
    };
    return points;
}

// RFC 8032, section 7.1, tests 1 to 3: they verify, and a changed message or signature does not.
TEST(Ed25519, TheStandardVectorsVerify) {
    struct Vector {
        std::string key, message, signature;
    };
    const std::vector<Vector> vectors = {
        {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
         "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
        {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
         "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
        {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
         "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
    };
    for (const Vector& vector : vectors) {
        SCOPED_TRACE(vector.key);
        const auto key = ed25519::rawPublicKey(base64::encode(bytesOfHex(vector.key)));
        ASSERT_TRUE(key);
        const std::string message = bytesOfHex(vector.message);
        const std::string signature = bytesOfHex(vector.signature);
        EXPECT_TRUE(ed25519::verify(*key, signature, message));
        EXPECT_FALSE(ed25519::verify(*key, signature, message + "x"));
        std::string changed = signature;
        changed[40] ^= 0x01;
        EXPECT_FALSE(ed25519::verify(*key, changed, message));
    }
}

// Under a key of small order the check no longer depends on the message: each row is a signature
// with S = 0 and an R of small order that a check without the order test accepts. Such a key (the
// all-zero placeholder among them) is not a key at all.
TEST(Ed25519, KeysOfSmallOrderAreRefused) {
    struct Forgery {
        std::string key, message, r;
    };
    const auto& points = smallOrderPoints();
    const std::vector<Forgery> forgeries = {
        {points[0], "update 0", points[0]}, {points[1], "update 0", points[1]}, {points[2], "update 0", points[2]},
        {points[3], "update 0", points[0]}, {points[4], "update 1", points[5]}, {points[5], "update 1", points[2]},
        {points[6], "update 0", points[1]}, {points[7], "update 0", points[3]},
    };
    for (const Forgery& forgery : forgeries) {
        SCOPED_TRACE(forgery.key);
        const std::string key = bytesOfHex(forgery.key);
        EXPECT_EQ(ed25519::rawPublicKey(base64::encode(key)), std::nullopt);
        EXPECT_FALSE(ed25519::verify(key, bytesOfHex(forgery.r) + std::string(32, '\0'), forgery.message));
    }
    // The identity as key with R = identity and S = 0 would pass for any message at all.
    for (const std::string message : {"", "a feed", "an archive of any size"})
        EXPECT_FALSE(ed25519::verify(bytesOfHex(points[0]), bytesOfHex(points[0]) + std::string(32, '\0'), message));

    // The same points written with the other sign or with y out of range (p, p + 1) are refused too.
    for (const std::string hex : {"0100000000000000000000000000000000000000000000000000000000000080",
                                  "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
                                  "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"})
        EXPECT_EQ(ed25519::rawPublicKey(base64::encode(bytesOfHex(hex))), std::nullopt) << hex;
}

// A key that is not of small order but carries a small-order part (a key of order 8L): its owner
// can make signatures whose R is of small order, one for each of the eight points. A strict check
// refuses every one of them.
TEST(Ed25519, SignaturesWithAnROfSmallOrderAreRefused) {
    const std::string key = bytesOfHex("413cf78db463c07fd122e373fa0a727b47f49fdd095bdab9d442f17abd82a71c");
    ASSERT_TRUE(ed25519::rawPublicKey(base64::encode(key)));
    struct Signed {
        std::string message, s;
    };
    // In the order of smallOrderPoints(): the message and the S that go with that point as R.
    const std::vector<Signed> rows = {
        {"update 1", "b8ab99020be1a000c543c2ebc1e33a8aa20406a87f0f1008c1eb268ce4fa8303"},
        {"update 10", "81f35fdc5884e1568a4e61125ab789ee2658e95ab58d9ecddb93a5e1ba3a9008"},
        {"update 13", "09cc4dd0f10fc7770503345eb9328e9d95fd140d69d0eb87798371608ebdd30c"},
        {"update 4", "e9d12a8be964cc3e6f26b5f014708b8bfd8f31a5fac4dcd628a8eec90ffe090c"},
        {"update 6", "89cbb7435d2977364957f9a4b6f540098fd55437086c48251bf1048a08778005"},
        {"update 0", "f6c565a3b63d0724d0a099526f9a75ae25c81ad66e3d2e66a5107fe52a35ee01"},
        {"update 1", "a1894bfbfc3d5887a41c11fea6d88f4b580641c238a8f65a166686bef409c900"},
        {"update 1", "6069af0f961818e297b07b9065c368473f3b5b4577cdcce5c2a4f4f47dc81706"},
    };
    ASSERT_EQ(rows.size(), smallOrderPoints().size());
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(smallOrderPoints()[i]);
        EXPECT_FALSE(ed25519::verify(key, bytesOfHex(smallOrderPoints()[i]) + bytesOfHex(rows[i].s), rows[i].message));
    }
}

} // namespace
} // namespace kw
