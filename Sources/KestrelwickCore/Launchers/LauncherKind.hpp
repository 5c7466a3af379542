#pragma once

#include "Foundation/Vocabulary.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <optional>
#include <string>

namespace kw {

// The launcher vendors a launcher environment can hold. The raw value is the stored form.
enum class LauncherKind { epic, rockstar, steam, gog, ubisoft, ea, battlenet, custom };

KW_VOCABULARY_TRAITS(LauncherKind, "LauncherKind", "epic", "rockstar", "steam", "gog", "ubisoft", "ea", "battlenet",
                     "custom")
KW_VOCABULARY_JSON(LauncherKind)

// Display name ("Epic Games", "GOG GALAXY", …).
const std::string& title(LauncherKind kind);
// The vendor's public download page; none for custom.
std::optional<std::string> downloadPage(LauncherKind kind);
// The vendor's official installer download (https); none for custom. Records never store it.
std::optional<std::string> installerURL(LauncherKind kind);
// "<raw value>-installer.msi" for epic, "<raw value>-installer.exe" for the others; none for custom.
std::optional<std::string> installerFileName(LauncherKind kind);

// Who must have signed a kind's downloaded installer before it runs: the roots its Authenticode
// chain must reach (a PEM file among the shipped resources) and the organisation its signing
// certificate names. `confirmed` is false for rows not yet checked against a vendor's current
// installer; those rows are configuration and listed in the README.
struct LauncherInstallerSigner {
    std::string rootCertificateResource;
    std::string organization;
    bool confirmed = false;

    bool operator==(const LauncherInstallerSigner&) const = default;
};

// The signer row of every kind that has an installer download (custom has none).
const std::map<LauncherKind, LauncherInstallerSigner>& installerSigners();
std::optional<LauncherInstallerSigner> installerSigner(LauncherKind kind);

} // namespace kw
