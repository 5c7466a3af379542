/*
 * Checks the JSON form and the equality of the records that describe a host: its architectures,
 * graphics stacks and runtimes, the probe's constraints and the identity of a launch backend.
 * Values are written with json(...) and read back through decoded, while failureKind turns a
 * refused document into the kind of error it raised. Required keys are tested by erasing one at a
 * time from a document known to be good, so a failure can only come from that key.
 */
#include "Foundation/JSONCoding.hpp"
#include "Probe/HostCapabilityInventory.hpp"

#include <gtest/gtest.h>

namespace kw {
namespace {

using json = nlohmann::json;
using Arch = WindowsExecutableArchitecture;

template <class T> T decoded(const std::string& text) { return jsoncoding::decodeDocument<T>(text); }

// Decodes text for its failure alone. Should the decoding succeed, the test is marked failed and a
// value-initialised kind is returned, so the caller's own comparison still runs on a defined
// value.
template <class T> DecodingError::Case failureKind(const std::string& text) {
    try {
        (void)decoded<T>(text);
    } catch (const DecodingError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "decoded: " << text;
    return {};
}

TEST(HostCapabilityInventory, ComponentIdentityKeepsItsTextsAsSupplied) {
    const CompatibilityComponentIdentity bare{"dxvk", std::nullopt, std::nullopt};
    EXPECT_EQ(json(bare).dump(), R"({"identifier":"dxvk"})");
    EXPECT_EQ(decoded<CompatibilityComponentIdentity>(R"({"identifier":"dxvk","version":null})"), bare);
    // The digest is carried as plain text: upper case, non-hex and empty strings are neither
    // refused nor normalised on the way through.
    for (const char* digest : {"ABCDEF", "not hex at all", ""}) {
        const CompatibilityComponentIdentity identity{"dxvk", "2.3", digest};
        EXPECT_EQ(json(identity)["sha256"], digest);
        EXPECT_EQ(decoded<CompatibilityComponentIdentity>(json(identity).dump()), identity);
    }
    EXPECT_NE((CompatibilityComponentIdentity{"dxvk", "2.3", "ab"}), (CompatibilityComponentIdentity{"dxvk", "2.3", "AB"}));
    // An empty version is a value and differs from an absent one, so the two must not be folded
    // together.
    EXPECT_NE((CompatibilityComponentIdentity{"dxvk", "", "ab"}), (CompatibilityComponentIdentity{"dxvk", std::nullopt, "ab"}));
    EXPECT_EQ(failureKind<CompatibilityComponentIdentity>(R"({"version":"1"})"), DecodingError::Case::keyNotFound);
}

TEST(HostCapabilityInventory, ArchitecturesAreASetWrittenInDeclarationOrder) {
    const auto read = decoded<HostCapabilityInventory>(
        R"({"supportedArchitectures":["arm64","x86_64","x86_64","x86"],"graphicsStacks":[],"runtimes":[]})");
    // The repeated x86_64 collapses and the input order is lost; writing follows the enum's order,
    // so arm64 moves from first to last.
    EXPECT_EQ(read.supportedArchitectures, (std::set<Arch>{Arch::x86, Arch::x86_64, Arch::arm64}));
    EXPECT_EQ(json(read)["supportedArchitectures"], json::array({"x86", "x86_64", "arm64"}));

    const auto once = decoded<HostCapabilityInventory>(
        R"({"supportedArchitectures":["x86_64","x86_64"],"graphicsStacks":[],"runtimes":[]})");
    EXPECT_EQ(json(once)["supportedArchitectures"], json::array({"x86_64"}));

    const HostCapabilityInventory empty;
    EXPECT_EQ(decoded<HostCapabilityInventory>(json(empty).dump()), empty);

    HostCapabilityInventory full{{Arch::x86_64},
                                 {{GraphicsStack::dxvk, {"dxvk", "2.3", "ab"}, "runtime-a"}},
                                 {{RuntimePreference::managed, {"runtime-a", std::nullopt, std::nullopt}}}};
    EXPECT_EQ(full.runtimes[0].identifier(), "runtime-a");
    const json written = full;
    // identifier() gives the text already held by the runtime's component, so a key of its own
    // would store it twice.
    EXPECT_FALSE(written["runtimes"][0].contains("identifier"));
    EXPECT_EQ(decoded<HostCapabilityInventory>(written.dump()), full);
    for (const char* key : {"supportedArchitectures", "graphicsStacks", "runtimes"}) {
        auto missing = written;
        missing.erase(key);
        EXPECT_EQ(failureKind<HostCapabilityInventory>(missing.dump()), DecodingError::Case::keyNotFound) << key;
    }
    auto unknownStack = written;
    // Ids are case-sensitive. A present key with an unknown id is corrupt data, unlike the missing
    // keys above.
    unknownStack["graphicsStacks"][0]["stack"] = "DXVK";
    EXPECT_EQ(failureKind<HostCapabilityInventory>(unknownStack.dump()), DecodingError::Case::dataCorrupted);
}

TEST(HostCapabilityInventory, AntiCheatAndConstraints) {
    EXPECT_EQ(allCases<AntiCheatDisposition>(),
              (std::vector<AntiCheatDisposition>{AntiCheatDisposition::none, AntiCheatDisposition::userSpace,
                                                 AntiCheatDisposition::kernelUnsupported}));
    EXPECT_EQ(toString(AntiCheatDisposition::userSpace), "userspace");
    EXPECT_EQ(toString(AntiCheatDisposition::kernelUnsupported), "kernel-unsupported");
    // Near misses of the real ids: a hyphen, the enumerator's own spelling, an underscore and a
    // capital are all refused.
    for (const char* id : {"user-space", "userSpace", "kernel_unsupported", "None"})
        EXPECT_THROW((void)jsoncoding::asId<AntiCheatDisposition>(json(id), "antiCheat"), DecodingError) << id;

    const CompatibilityProbeConstraints any{Arch::x86_64, AntiCheatDisposition::userSpace, std::nullopt};
    // No required stack means no key at all in the output, though an explicit null reads back as
    // the same value.
    EXPECT_EQ(json(any).dump(), R"({"antiCheat":"userspace","architecture":"x86_64"})");
    EXPECT_EQ(decoded<CompatibilityProbeConstraints>(R"({"antiCheat":"userspace","architecture":"x86_64","requiredStack":null})"),
              any);
    const CompatibilityProbeConstraints required{Arch::x86, AntiCheatDisposition::none, GraphicsStack::dxvkMacOS};
    EXPECT_EQ(decoded<CompatibilityProbeConstraints>(json(required).dump()), required);
    EXPECT_EQ(failureKind<CompatibilityProbeConstraints>(R"({"antiCheat":"none","architecture":"X86"})"),
              DecodingError::Case::dataCorrupted);
}

TEST(HostCapabilityInventory, BackendIdentityRoundTripsAndComparesEveryField) {
    const LaunchBackendIdentity identity{Arch::x86_64, GraphicsAPI::direct3D12, GraphicsStack::vkd3d,
                                         {"vkd3d", "2.12", "ab"},
                                         {RuntimePreference::crossOverDerived, {"cx", "24", std::nullopt}}};
    const json written = identity;
    EXPECT_EQ(decoded<LaunchBackendIdentity>(written.dump()), identity);
    for (const char* key : {"architecture", "graphicsAPI", "graphicsStack", "stackComponent", "runtime"}) {
        auto missing = written;
        missing.erase(key);
        EXPECT_EQ(failureKind<LaunchBackendIdentity>(missing.dump()), DecodingError::Case::keyNotFound) << key;
    }
    // Both changes sit inside the nested runtime. The versions "24" and "24.0" must count as
    // different, because they are compared as text and not as numbers.
    auto other = identity;
    other.runtime.component.version = "24.0";
    EXPECT_NE(other, identity);
    other = identity;
    other.runtime.preference = RuntimePreference::managed;
    EXPECT_NE(other, identity);
}

} // namespace
} // namespace kw
