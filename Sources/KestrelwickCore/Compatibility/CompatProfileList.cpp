/*
 * Builds and compares the shared storage behind a profile list: plain profiles each move into an
 * entry of their own, and the constructors end in the one that wraps the entries in a shared const
 * vector.
 */
#include "Compatibility/CompatProfileList.hpp"

#include <algorithm>

namespace kw {

namespace {
std::vector<CompatProfileList::Entry> entriesOf(std::vector<CompatProfile>&& profiles) {
    std::vector<CompatProfileList::Entry> entries;
    entries.reserve(profiles.size());
    for (auto& profile : profiles) entries.push_back(std::make_shared<const CompatProfile>(std::move(profile)));
    return entries;
}
} // namespace

CompatProfileList::CompatProfileList(std::vector<CompatProfile> profiles)
    : CompatProfileList(entriesOf(std::move(profiles))) {}

// Elements of an initializer list are const, so the profiles are copied here before they are moved
// into entries.
CompatProfileList::CompatProfileList(std::initializer_list<CompatProfile> profiles)
    : CompatProfileList(std::vector<CompatProfile>(profiles)) {}

CompatProfileList::CompatProfileList(std::vector<Entry> entries)
    : entries_(std::make_shared<const std::vector<Entry>>(std::move(entries))) {}

const std::vector<CompatProfileList::Entry>& CompatProfileList::entries() const {
    // A default-constructed list has no storage; the static vector lets begin() and end() still
    // refer to one container.
    static const std::vector<Entry> none;
    return entries_ ? *entries_ : none;
}

bool operator==(const CompatProfileList& a, const CompatProfileList& b) {
    if (a.entries_ == b.entries_) return true;
    const auto& left = a.entries();
    const auto& right = b.entries();
    // Passing both ends makes lists of different length unequal.
    return std::equal(left.begin(), left.end(), right.begin(), right.end(),
                      [](const CompatProfileList::Entry& x, const CompatProfileList::Entry& y) { return x == y || *x == *y; });
}

} // namespace kw
