/*
 * Pins the exact text of each resolver error and the rules for comparing two errors. Errors are
 * made by one factory function per case, which takes the values that the sentence quotes. The same
 * sentence must come out of description() and of what(), so callers that catch a plain
 * std::exception see the full text.
 */
#include "Values/CompatibilityResolverError.hpp"

#include <gtest/gtest.h>

using namespace kw;
using E = CompatibilityResolverError;

TEST(CompatibilityResolverError, Sentences) {
    // Text payloads appear unaltered, so the leading space of " dx11" stays visible between the
    // quotes. Enum payloads appear as their ids: direct3D12 becomes d3d12 and steamClient becomes
    // steam-client.
    const std::vector<std::pair<E, std::string>> cases = {
        {E::unknownGraphicsBackend(" dx11"),
         "Unknown graphics backend ' dx11'. Refusing to select a different renderer silently."},
        {E::unknownLaunchStrategy("Direct"), "Unknown launch strategy 'Direct'."},
        {E::invalidDirectExecutable("../game.exe"),
         "Direct executable '../game.exe' is not a safe path relative to the game's install directory."},
        {E::invalidExecutableRule("C:\\x.exe"), "Invalid executable compatibility rule 'C:\\x.exe'."},
        {E::duplicateExecutableRule("game.EXE"), "Duplicate executable compatibility rule 'game.EXE'."},
        {E::invalidDependency(" "), "Invalid compatibility dependency ' '."},
        {E::duplicateDependency("VCRedist2022"), "Duplicate compatibility dependency 'VCRedist2022'."},
        {E::invalidDependencyChecksum("vc", "sha256:ab"), "Dependency 'vc' has invalid SHA-256 checksum 'sha256:ab'."},
        {E::unsupportedGraphicsAPIForProfile("Halo", GraphicsAPI::direct3D12),
         "Halo has no verified launch configuration for d3d12. Choose one of this profile's mapped graphics APIs."},
        {E::incompatibleGraphicsStack(LaunchRole::game, GraphicsAPI::direct3D12, GraphicsStack::dxmt),
         "The game role requests d3d12 through dxmt, an incompatible API/stack pair."},
        {E::ambiguousPrimaryRole(LaunchRole::steamClient),
         "More than one steam-client rule was declared. The current executor requires one unambiguous primary role."},
        {E::gameRuleDoesNotMatchDirectExecutable("a.exe", "b.exe"),
         "The game rule 'a.exe' does not match the direct executable 'b.exe'."},
        {E::directLaunchNotAllowedWithAntiCheat("EasyAntiCheat"),
         "Direct launch is disabled for titles using EasyAntiCheat anti-cheat. Use the authenticated Steam launch "
         "path or the curated streaming fallback."},
        {E::directExecutableRequired(), "Direct launch requires an official game executable path."},
    };
    for (const auto& [error, sentence] : cases) {
        EXPECT_EQ(error.description(), sentence);
        // Compares characters, since what() returns a C string and plain equality would compare
        // pointers.
        EXPECT_STREQ(error.what(), sentence.c_str());
    }
}

TEST(CompatibilityResolverError, EqualityComparesCaseAndPayload) {
    EXPECT_EQ(E::unknownLaunchStrategy("a"), E::unknownLaunchStrategy("a"));
    EXPECT_NE(E::unknownLaunchStrategy("a"), E::unknownLaunchStrategy("b"));
    // Both errors carry the same payload "a", so the difference must come from the case.
    EXPECT_NE(E::invalidDependency("a"), E::duplicateDependency("a"));
}
