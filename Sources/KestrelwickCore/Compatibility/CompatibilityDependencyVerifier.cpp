/*
 * Refuses a launch when a required dependency cannot be shown to be present in the bottle.
 * launchBlocker takes the dependencies in order and stops at the first refusal: an unlisted
 * identifier, then a pinned version or checksum, then a runtime DLL that isInstalledRuntimeModule
 * turns down. That check reads the file's bytes, because Wine's own modules can sit under the same
 * file names.
 */
#include "Compatibility/CompatibilityDependencyVerifier.hpp"

#include "Foundation/UnicodeText.hpp"
#include "Foundation/TextTrimming.hpp"

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

namespace kw {

namespace {

constexpr std::array<std::string_view, 3> kVisualCppIdentifiers{"vcredist2022", "vcredist2015-2022", "vc-redist-2022"};
constexpr std::array<std::string_view, 2> kVisualCppFiles{"vcruntime140.dll", "msvcp140.dll"};

// Wine writes its module signature right after the 64-byte DOS header.
constexpr std::streamoff kWineSignatureOffset = 0x40;
constexpr std::array<std::string_view, 2> kWineSignatures{"Wine builtin DLL", "Wine placeholder DLL"};

// Applied to the dependency's id only, so the identifiers listed above must themselves be lower
// case and unpadded to match.
std::string normalizedIdentifier(const std::string& id) {
    return unicode::lowercased(trimmingWhitespaceAndNewlines(id));
}

} // namespace

bool CompatibilityDependencyVerifier::isInstalledRuntimeModule(const std::filesystem::path& file) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return false;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size == 0) return false;

    std::ifstream stream(file, std::ios::binary);
    if (!stream) return false;
    char head[1] = {};
    if (!stream.read(head, 1)) return false; // unreadable
    // Sized for the longer marker, 20 characters; the other has 16 and is compared with the start
    // of the buffer.
    std::string signature(kWineSignatures[1].size(), '\0');
    stream.seekg(kWineSignatureOffset);
    stream.read(signature.data(), static_cast<std::streamsize>(signature.size()));
    // A short file fills less of the buffer: one of 70 bytes has 6 past offset 64, so the
    // signature shrinks to 6 and matches neither marker.
    signature.resize(static_cast<size_t>(std::max<std::streamsize>(stream.gcount(), 0)));
    for (const auto marker : kWineSignatures)
        if (std::string_view(signature).substr(0, marker.size()) == marker) return false;
    return true;
}

std::optional<std::string> CompatibilityDependencyVerifier::launchBlocker(
    const std::vector<CompatibilityDependency>& dependencies, const Bottle& bottle) {
    for (const auto& dependency : dependencies) {
        if (!dependency.required) continue;
        const std::string identifier = normalizedIdentifier(dependency.id);
        if (std::find(kVisualCppIdentifiers.begin(), kVisualCppIdentifiers.end(), identifier) ==
            kVisualCppIdentifiers.end()) {
            return "Required dependency " + dependency.id +
                   " has no validated installer/verifier in this Duro. Halvorn refused to guess.";
        }
        // Refused even when the DLLs are there, since the check below compares neither version nor
        // hash.
        if (dependency.version || dependency.sha256) {
            return "Required dependency " + dependency.id +
                   " pins a version or checksum, but this Duro has no provenance verifier for that pin yet.";
        }
        const auto system32 = bottle.prefix / "drive_c" / "windows" / "system32";
        // Both DLLs must pass; one missing file is enough to block.
        for (const auto name : kVisualCppFiles) {
            if (!isInstalledRuntimeModule(system32 / name)) {
                return std::string("Required Microsoft Visual C++ 2015\u20132022 runtime is missing or incomplete in "
                                   "this game's bottle. Repair Windows essentials before launching.");
            }
        }
    }
    return std::nullopt;
}

} // namespace kw
