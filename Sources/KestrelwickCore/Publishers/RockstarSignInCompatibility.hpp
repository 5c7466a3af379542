#pragma once

// The Rockstar Social Club sign-in helper of a bottle: classified by the digests of its files, and
// replaced by the shipped wrapper (quillshim) that starts the vendor's helper, kept beside it as
// "SocialClubHelper_real.exe". An older verified vendor helper stays as a rollback checkpoint.
// Nothing is installed over a helper that is neither a verified vendor version nor our wrapper.
// Blocking; runs on the caller's thread; no lock, nothing cached between calls.

#include "Foundation/Error.hpp"
#include "Values/Bottle.hpp"
#include "Values/LauncherHelperState.hpp"

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace kw::RockstarSignInCompatibility {

inline constexpr LauncherCompatibilityRecipeID recipeID = LauncherCompatibilityRecipeID::rockstarSocialClubVisibleSignIn;
inline constexpr char wrapperFileName[] = "quillshim.exe";

// The digest of the wrapper this build ships (taken from the built program); empty in a build
// without the Windows programs, so that no wrapper passes.
const std::string& wrapperSHA256();
// The wrapper an earlier release installed in the same place.
const std::set<std::string>& legacyManagedWrapperSHA256();
// The vendor helper versions verified to work behind the wrapper.
const std::set<std::string>& verifiedVendorSHA256();

// The order is relied on by the recipe coordinator.
enum class Outcome { helperNotInstalled, installed, migrated, alreadyInstalled };

class CompatibilityError : public Error {
public:
    enum class Case {
        bundledWrapperInvalid,
        unknownVendorHelper,
        invalidExistingBackup,
        fileOperation,
        bundledWrapperMissing,
        requiresIdleBottle,
        incompleteInstallation,
    };

    static CompatibilityError bundledWrapperInvalid(std::string actual);
    static CompatibilityError unknownVendorHelper(std::string actual);
    static CompatibilityError invalidExistingBackup(std::string actual);
    static CompatibilityError fileOperation(std::string reason);
    static CompatibilityError bundledWrapperMissing();
    static CompatibilityError requiresIdleBottle();
    static CompatibilityError incompleteInstallation();

    Case errorCase() const { return case_; }
    // The digest found, or the reason of a failed file operation; empty for the other cases.
    const std::string& payload() const { return payload_; }

    bool operator==(const CompatibilityError& other) const {
        return case_ == other.case_ && payload_ == other.payload_;
    }

private:
    CompatibilityError(Case errorCase, std::string payload, const std::string& description);
    Case case_;
    std::string payload_;
};

// The fixed reasons of CompatibilityError::fileOperation.
namespace reasons {
inline constexpr char stagedFailed[] = "the staged helper failed verification";
inline constexpr char preservedFailed[] = "the preserved vendor helper failed verification";
inline constexpr char checkpointFailed[] = "the vendor rollback checkpoint failed verification";
inline constexpr char postInstallFailed[] = "post-install integrity verification failed";
inline constexpr char restoreFailed[] =
    "restoring the previous helper state failed; the verified vendor rollback checkpoint was retained";
} // namespace reasons

using LineHandler = std::function<void(const std::string&)>;
// Puts the bytes at the path; may throw.
using PublishFile = std::function<void(std::string_view bytes, const std::filesystem::path& destination)>;

// The folder "drive_c/Program Files/Rockstar Games/Social Club" of the bottle.
std::filesystem::path socialClubFolder(const Bottle& bottle);

// Classifies with the built-in pins. Read-only; throws only fileOperation when a file that exists
// cannot be read.
LauncherHelperState inspect(const Bottle& bottle);
LauncherHelperState inspect(const Bottle& bottle, const std::set<std::string>& acceptedVendorHashes,
                            const std::string& expectedWrapperHash, const std::set<std::string>& legacyWrapperHashes);

// The entry every caller uses: the shipped wrapper, the built-in pins and the bottle-in-use check,
// asked once before and again before each group of writes. `onLine` receives exactly one line
// on success.
Outcome prepare(const Bottle& bottle, const LineHandler& onLine = {});

// The full form. `bottleIsActiveNow` (optional) is asked again before each group of writes;
// `publishFile` puts the wrapper in place of the vendor's helper (default: the atomic writer).
Outcome prepare(const Bottle& bottle, const std::filesystem::path& wrapperURL, bool bottleIsActive,
                const std::set<std::string>& acceptedVendorHashes, const std::string& expectedWrapperHash,
                const std::set<std::string>& legacyWrapperHashes, const std::function<bool()>& bottleIsActiveNow,
                const PublishFile& publishFile, const LineHandler& onLine);

} // namespace kw::RockstarSignInCompatibility
