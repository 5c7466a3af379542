#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kw::AuthenticodeSignature {

// Checks a Windows program's Authenticode signature with `tool` ("osslsigncode verify"): the
// signature must be intact, match the file and chain to `trustedRoot` (its time stamp too).
// With `signerOrganization`, the primary signature's signing certificate must name exactly that
// organisation (its one "O" attribute, compared exactly), so a certificate of any other holder
// under the same root is refused. Revocation lists are not fetched. Blocks for at most
// `timeoutSeconds`. Throws DownloadError::invalidContent naming the file when the signature does
// not hold or cannot be checked.
void verify(const std::filesystem::path& file, const std::filesystem::path& trustedRoot,
            const std::filesystem::path& tool, double timeoutSeconds,
            const std::optional<std::string>& signerOrganization = std::nullopt);

// The organisation ("O" attribute) of the primary signer in the output of `osslsigncode
// verify`; none when the output names no signer, or a subject with no or several "O" values.
std::optional<std::string> primarySignerOrganization(const std::string& verifyOutput);

} // namespace kw::AuthenticodeSignature
