/*
 * Works out whether a set of release notes is still due by comparing the installed version and
 * build with a small JSON history in the user defaults. Version and build texts are parsed
 * strictly, so one malformed value means no installation at all, while the stored history is read
 * leniently. pendingRelease and acknowledge each read the history afresh, change a local copy and
 * write it back, so nothing is cached between calls. Notes stop being due once their id is
 * acknowledged or once a higher build has been observed.
 */
#include "Updates/WhatsNewPresentationPolicy.hpp"

#include "Foundation/AsciiText.hpp"
#include "Platform/Bundle.hpp"

#include <nlohmann/json.hpp>

#include <limits>

namespace kw {

namespace {

using nlohmann::json;

constexpr size_t longestShownVersion = 100;

// One or more ASCII digits from `at`; false when there are none.
bool digits(std::string_view text, size_t& at) {
    const size_t start = at;
    while (at < text.size() && isAsciiDigit(text[at])) ++at;
    return at > start;
}

// Moves `at` past a run of ASCII letters and digits; with no such run it returns false and leaves
// `at` where it was.
bool alphanumerics(std::string_view text, size_t& at) {
    const size_t start = at;
    while (at < text.size() && isAsciiAlphanumeric(text[at])) ++at;
    return at > start;
}

// \A[0-9]+\.[0-9]+\.[0-9]+(?:-[0-9A-Za-z]+(?:[.-][0-9A-Za-z]+)*)?\z
bool isReleaseVersion(std::string_view text) {
    size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        // The bounds test comes before the read, and `at++` consumes the dot. "1.2" fails here:
        // the third part starts with `at` equal to the size, 3.
        if (part > 0 && (at >= text.size() || text[at++] != '.')) return false;
        if (!digits(text, at)) return false;
    }
    if (at == text.size()) return true;
    // Reading text[at] is in range because the line above returned at the end of the text.
    // "1.2.3-" fails, as no run follows the hyphen.
    if (text[at++] != '-' || !alphanumerics(text, at)) return false;
    // Each further separator must be followed by a run: "2.0.0-duro.29" passes with the runs
    // "duro" and "29", while "2.0.0-a..b" and "2.0.0-a-" fail.
    while (at < text.size()) {
        if (text[at] != '.' && text[at] != '-') return false;
        ++at;
        if (!alphanumerics(text, at)) return false;
    }
    return true;
}

// ASCII digits only, 1 to the 64-bit maximum.
std::optional<int64_t> positiveBuild(std::string_view text) {
    if (text.empty()) return std::nullopt;
    int64_t value = 0;
    for (char c : text) {
        if (!isAsciiDigit(c)) return std::nullopt;
        const int digit = c - '0';
        // Tested before multiplying, since signed overflow is undefined. With value
        // 922337203685477580 the digit 7 just reaches the 64-bit maximum and passes; the digit 8
        // lowers the limit to 922337203685477579 and is refused.
        if (value > (std::numeric_limits<int64_t>::max() - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    // Only zeros, such as "000", get this far with no value. Leading zeros are otherwise accepted:
    // "007" gives 7.
    if (value <= 0) return std::nullopt;
    return value;
}

bool isUsable(const WhatsNewRelease& release) { return !release.id.empty() && release.minimumBuild > 0; }

} // namespace

const WhatsNewRelease WhatsNewRelease::current{"halvorn-2.0.0-duro.29-controller-support", "2.0.0-duro.29", 2000072};

std::optional<WhatsNewInstallation> WhatsNewInstallation::make(const std::optional<std::string>& version,
                                                               const std::optional<std::string>& build) {
    if (!version || !build) return std::nullopt;
    // A release version is ASCII alone, a character a byte: its length is its size, with no text
    // segmentation to set up on the way to the first window.
    if (!isReleaseVersion(*version) || version->size() > longestShownVersion) return std::nullopt;
    const auto number = positiveBuild(*build);
    if (!number) return std::nullopt;
    return WhatsNewInstallation{*version, *number};
}

std::optional<WhatsNewInstallation> WhatsNewInstallation::fromBundle(const platform::Bundle& bundle) {
    return make(bundle.infoString("CFBundleShortVersionString"), bundle.infoString("CFBundleVersion"));
}

WhatsNewPresentationPolicy::History WhatsNewPresentationPolicy::History::fromStored(const json& stored) {
    History history;
    if (!stored.is_object()) return history;
    if (const auto build = stored.find("highestObservedBuild");
        build != stored.end() && (build->is_number_integer())) {
        // An unsigned value beyond the signed range is not a build this history could have written.
        if (build->is_number_unsigned()) {
            const auto value = build->get<uint64_t>();
            // An oversized value becomes 0, not the maximum, because a maximum would make every
            // later installation look like a downgrade and hide the notes for good.
            history.highestObservedBuild =
                value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ? 0 : static_cast<int64_t>(value);
        } else {
            history.highestObservedBuild = std::max<int64_t>(build->get<int64_t>(), 0);
        }
    }
    if (const auto ids = stored.find("acknowledgedReleaseIDs"); ids != stored.end() && ids->is_array()) {
        // Ids are gathered aside first, so one entry that is not a string drops all of them, while
        // the build read above is kept.
        std::set<std::string> read;
        for (const auto& id : *ids) {
            if (!id.is_string()) return history; // not an array of strings: no ids
            read.insert(id.get<std::string>());
        }
        history.acknowledgedReleaseIDs = std::move(read);
    }
    return history;
}

json WhatsNewPresentationPolicy::History::stored() const {
    json ids = json::array();
    for (const auto& id : acknowledgedReleaseIDs) ids.push_back(id); // a std::set is sorted ascending
    return json{{"highestObservedBuild", highestObservedBuild}, {"acknowledgedReleaseIDs", std::move(ids)}};
}

WhatsNewPresentationPolicy::WhatsNewPresentationPolicy(UserDefaults& defaults, std::string historyKey)
    : defaults_(defaults), historyKey_(std::move(historyKey)) {}

WhatsNewPresentationPolicy::History WhatsNewPresentationPolicy::readHistory() const {
    try {
        const auto stored = defaults_.dictionary(DictionaryPreferenceKey{historyKey_});
        return stored ? History::fromStored(*stored) : History{};
    } catch (const UserDefaultsError&) {
        // An unreadable preferences file: at worst the notes show again.
        return History{};
    }
}

void WhatsNewPresentationPolicy::writeHistory(const History& history) {
    try {
        defaults_.setDictionary(DictionaryPreferenceKey{historyKey_}, history.stored());
    } catch (const UserDefaultsError&) {
        // Nothing here may fail; a history that cannot be saved only shows the notes again.
    }
}

// The highest build is raised before the release is examined, so a new build is recorded even when
// these notes do not belong to it. Showing notes is not recorded here: they stay due at each call
// until acknowledge stores their id.
std::optional<WhatsNewRelease> WhatsNewPresentationPolicy::pendingRelease(
    const std::optional<WhatsNewInstallation>& installation, const WhatsNewRelease& release) {
    if (!installation) return std::nullopt;
    History history = readHistory();
    // Keeps the value from before the raise. With 2000071 stored and build 2000072 installed, the
    // history is written as 2000072 and the downgrade test below still compares against 2000071.
    const int64_t highest = history.highestObservedBuild;
    if (highest < installation->build) {
        history.highestObservedBuild = installation->build;
        writeHistory(history);
    }
    // An equal build passes, so restarting the same build can still show notes that were not
    // acknowledged.
    if (installation->build < highest) return std::nullopt;
    if (!isUsable(release)) return std::nullopt;
    if (release.version != installation->version) return std::nullopt;
    if (installation->build < release.minimumBuild) return std::nullopt;
    if (history.acknowledgedReleaseIDs.count(release.id) != 0) return std::nullopt;
    return release;
}

// Repeats the checks of pendingRelease, so an id is recorded only for an installation the notes
// apply to.
void WhatsNewPresentationPolicy::acknowledge(const WhatsNewRelease& release, const WhatsNewInstallation& installation) {
    if (!isUsable(release)) return;
    if (release.version != installation.version || installation.build < release.minimumBuild) return;
    History history = readHistory();
    if (installation.build < history.highestObservedBuild) return;
    // Taken before the build is overwritten below; together with the insert result it skips the
    // write when the history would not change.
    const bool raised = history.highestObservedBuild < installation.build;
    const bool added = history.acknowledgedReleaseIDs.insert(release.id).second;
    if (!added && !raised) return;
    // Never lowers the stored build, because a smaller one has already returned above.
    history.highestObservedBuild = installation.build;
    writeHistory(history);
}

} // namespace kw
