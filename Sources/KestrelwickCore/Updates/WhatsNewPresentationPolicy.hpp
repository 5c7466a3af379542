#pragma once

#include "Platform/UserDefaults.hpp"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>

namespace kw {

namespace platform {
class Bundle;
}

// One set of release notes the application carries.
struct WhatsNewRelease {
    std::string id;           // what the history records as read
    std::string version;      // the marketing version the notes belong to
    int64_t minimumBuild = 0; // the lowest build of that version that carries them

    // The only release this application knows.
    static const WhatsNewRelease current;

    bool operator==(const WhatsNewRelease&) const = default;
};

// The running application's version and build, when both are well formed.
struct WhatsNewInstallation {
    std::string version;
    int64_t build = 0; // above 0

    // None unless the version is "N.N.N" with an optional "-label" (ASCII letters and digits in
    // runs joined by "." or "-"), at most 100 characters, and the build is ASCII digits only with
    // a value from 1 to the 64-bit maximum.
    static std::optional<WhatsNewInstallation> make(const std::optional<std::string>& version,
                                                    const std::optional<std::string>& build);
    // From the bundle's "CFBundleShortVersionString" and "CFBundleVersion" (text values only).
    static std::optional<WhatsNewInstallation> fromBundle(const platform::Bundle& bundle);

    bool operator==(const WhatsNewInstallation&) const = default;
};

// Decides whether the release notes are still due to be shown on their own, from a small history
// kept in the user defaults. Never throws for what it reads: a stored value of the wrong shape reads
// as an empty history. Not synchronised; the main thread uses it.
class WhatsNewPresentationPolicy {
public:
    static constexpr char defaultHistoryKey[] = "Halvorn.WhatsNew.history.v1";

    struct History {
        int64_t highestObservedBuild = 0; // never negative
        std::set<std::string> acknowledgedReleaseIDs;

        // The stored dictionary read leniently (wrong shapes give the defaults).
        static History fromStored(const nlohmann::json& stored);
        // The dictionary written: both keys, ids sorted ascending.
        nlohmann::json stored() const;

        bool operator==(const History&) const = default;
    };

    WhatsNewPresentationPolicy(UserDefaults& defaults, std::string historyKey = defaultHistoryKey);

    // The release whose notes are due for an automatic showing, or none; raises the highest
    // observed build as it goes. A downgraded installation writes nothing.
    std::optional<WhatsNewRelease> pendingRelease(const std::optional<WhatsNewInstallation>& installation,
                                                  const WhatsNewRelease& release);
    // Records that the user dismissed these notes on this installation.
    void acknowledge(const WhatsNewRelease& release, const WhatsNewInstallation& installation);

private:
    History readHistory() const;
    void writeHistory(const History& history);

    UserDefaults& defaults_;
    std::string historyKey_;
};

} // namespace kw
