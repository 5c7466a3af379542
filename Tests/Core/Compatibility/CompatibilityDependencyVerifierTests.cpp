/*
 * Checks when a launch is refused because a required dependency cannot be confirmed in the game's
 * bottle, and with which exact text. The verifier takes a list of dependencies and a bottle, and
 * answers with the text of the first refusal or with nothing. The bottle is a temporary folder
 * filled with small made-up DLL files, so Wine need not be installed. Tests overwrite those files
 * step by step, which makes the order of writes within a test matter.
 */
#include "Compatibility/CompatibilityDependencyVerifier.hpp"

#include "Support/TempDir.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kw {
namespace {

// The literal is split after the dash because a hex escape takes in every hex digit that follows.
// Unsplit, "\x93" would run on into "2022".
const std::string kVisualCppText =
    "Required Microsoft Visual C++ 2015\xE2\x80\x93" "2022 runtime is missing or incomplete in this game's bottle. "
    "Repair Windows essentials before launching.";

// The id goes into the text exactly as the profile spells it, with its spaces and capitals.
std::string otherText(const std::string& id) {
    return "Required dependency " + id + " has no validated installer/verifier in this Duro. Halvorn refused to guess.";
}

std::string pinText(const std::string& id) {
    return "Required dependency " + id +
           " pins a version or checksum, but this Duro has no provenance verifier for that pin yet.";
}

// A DOS header followed by `stub` at offset 0x40, padded to a plausible size.
std::string peImage(const std::string& stub) {
    std::string bytes(0x40, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes += stub;
    bytes.resize(4096, '\0');
    return bytes;
}

// The length of 9 is given explicitly because the fifth byte is zero. Without it the string would
// end after four bytes.
const std::string kRealStub = std::string("\x0e\x1f\xba\x0e\x00\xb4\x09\xcd\x21", 9) + "This program cannot be run in DOS mode.";

// The defaults describe a required dependency with no pin, so a test spells out just what differs
// from that.
CompatibilityDependency dependency(std::string id, std::optional<std::string> version = {}, bool required = true,
                                   std::optional<std::string> sha256 = {}) {
    return CompatibilityDependency{std::move(id), std::move(version), required, std::move(sha256)};
}

class CompatibilityDependencyVerifierTests : public ::testing::Test {
protected:
    // Must stay above the bottle, whose initializer uses this folder's path. Members are
    // initialized in the order they are declared.
    test::TempDir dir{"depverify"};
    Bottle bottle{"game", dir.path()};
    const std::string system32 = "drive_c/windows/system32/";
};

TEST_F(CompatibilityDependencyVerifierTests, NothingRequiredNeedsNoBottle) {
    // Since the folder does not exist, any look into the bottle for a required file would fail. An
    // empty list and optional entries must pass regardless, even where an optional entry carries a
    // version or a malformed digest.
    const Bottle missing{"missing", dir / "does-not-exist"};
    EXPECT_EQ(CompatibilityDependencyVerifier::launchBlocker({}, missing), std::nullopt);
    EXPECT_EQ(CompatibilityDependencyVerifier::launchBlocker(
                  {dependency("dotnet48", "4.8", false), dependency("vcredist2022", "", false, "not-a-digest")},
                  missing),
              std::nullopt);
}

TEST_F(CompatibilityDependencyVerifierTests, RefusalsComeInListOrderWithTheIdentifierAsWritten) {
    // Both runtime files are genuine here, so each refusal below comes from an identifier or a pin
    // and not from the files.
    dir.write(system32 + "vcruntime140.dll", peImage(kRealStub));
    dir.write(system32 + "msvcp140.dll", peImage(kRealStub));
    struct Case {
        std::vector<CompatibilityDependency> dependencies;
        std::optional<std::string> expected;
    };
    // Identifiers are matched without regard to case or surrounding white space, including the
    // no-break space U+00A0 and the ideographic space U+3000. A version that is present but empty
    // still counts as a pin. The first refusal in the list wins: dotnet48 is reported, and the
    // pinned entry after it is not.
    const Case cases[] = {
        {{dependency("VCREDIST2022")}, std::nullopt},
        {{dependency("  vcredist2015-2022\n")}, std::nullopt},
        {{dependency("\u00A0vc-redist-2022\u3000")}, std::nullopt},
        {{dependency("vc-redist-2022"), dependency("vcredist2022")}, std::nullopt},
        {{dependency(" DirectX June 2010 ")}, otherText(" DirectX June 2010 ")},
        {{dependency("dotnet48"), dependency("vcredist2022", "")}, otherText("dotnet48")},
        {{dependency("VCRedist2022", "")}, pinText("VCRedist2022")},
        {{dependency("vcredist2022", std::nullopt, true, std::string(64, 'a'))}, pinText("vcredist2022")},
        {{dependency("vcredist2022"), dependency("physx")}, otherText("physx")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompatibilityDependencyVerifier::launchBlocker(c.dependencies, bottle), c.expected)
            << c.dependencies.front().id;
}

TEST_F(CompatibilityDependencyVerifierTests, MissingEmptyOrWineBuiltinRuntimeFilesBlock) {
    const auto vc = std::vector<CompatibilityDependency>{dependency("vcredist2022")};
    // No prefix at all.
    EXPECT_EQ(CompatibilityDependencyVerifier::launchBlocker(vc, Bottle{"x", dir / "nowhere"}), kVisualCppText);

    // Only vcruntime140.dll present.
    dir.write(system32 + "vcruntime140.dll", peImage(kRealStub));
    EXPECT_EQ(CompatibilityDependencyVerifier::launchBlocker(vc, bottle), kVisualCppText);

    // An empty vcruntime140.dll beside a real msvcp140.dll.
    dir.write(system32 + "vcruntime140.dll", "");
    dir.write(system32 + "msvcp140.dll", peImage(kRealStub));
    EXPECT_EQ(CompatibilityDependencyVerifier::launchBlocker(vc, bottle), kVisualCppText);

    // Wine's own modules fill these names in every prefix without being the runtime.
    for (const std::string marker : {"Wine builtin DLL", "Wine placeholder DLL"}) {
        // The marker is put in one file while the other is genuine, and then the two are swapped,
        // so a check that looked at just one of the names would fail.
        dir.write(system32 + "vcruntime140.dll", peImage(kRealStub));
        dir.write(system32 + "msvcp140.dll", peImage(marker));
        EXPECT_EQ(CompatibilityDependencyVerifier::launchBlocker(vc, bottle), kVisualCppText) << marker;
        dir.write(system32 + "vcruntime140.dll", peImage(marker));
        dir.write(system32 + "msvcp140.dll", peImage(kRealStub));
        EXPECT_EQ(CompatibilityDependencyVerifier::launchBlocker(vc, bottle), kVisualCppText) << marker;
    }

    // Both real and non-empty.
    dir.write(system32 + "vcruntime140.dll", peImage(kRealStub));
    // The last pass of the loop left a genuine msvcp140.dll behind, so replacing vcruntime140.dll
    // alone completes the pair.
    EXPECT_EQ(CompatibilityDependencyVerifier::launchBlocker(vc, bottle), std::nullopt);
}

} // namespace
} // namespace kw
