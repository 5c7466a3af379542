#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kw::AuthenticodeSignature {

// Checks a Windows program's Authenticode signature with `tool` ("osslsigncode verify"): the
// signature must be intact, match the file and chain to `trustedRoot` (its time stamp too).
// With `signerOrganization`, the primary signature's signing certificate must name exactly that
// organisation (its one "O" attribute, compared exactly), so a certificate of any other holder
// under the same root is refused. Revocation lists are not fetched. The tool runs confined
// (ShellRunOptions::confined). Blocks for at most `timeoutSeconds` (twice, the first time a tool
// is asked its version). Throws DownloadError::invalidContent naming the file when the signature does
// not hold or cannot be checked.
void verify(const std::filesystem::path& file, const std::filesystem::path& trustedRoot,
            const std::filesystem::path& tool, double timeoutSeconds,
            const std::optional<std::string>& signerOrganization = std::nullopt);

// The organisation ("O" attribute) of the primary signer in the output of `osslsigncode
// verify`; none when the output names no signer, or a subject with no or several "O" values.
std::optional<std::string> primarySignerOrganization(const std::string& verifyOutput);

// Whether the tool whose `--version` output this is takes "-ignore-cdp" (osslsigncode 2.8 and
// later); false for any output that does not name a version.
bool takesIgnoreCdp(const std::string& versionOutput);

} // namespace kw::AuthenticodeSignature
