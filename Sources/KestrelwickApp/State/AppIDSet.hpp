#pragma once

// An immutable, ordered set of app IDs whose copies share one sorted array. The library snapshot
// and the Steam state each hold the installed games' IDs: as a std::set each would keep a node of
// five words per game, and the state a copy of the snapshot's.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <vector>

namespace kw::app {

class AppIDSet {
public:
    using value_type = int64_t;
    using const_iterator = std::vector<int64_t>::const_iterator;
    using iterator = const_iterator;

    AppIDSet() = default;
    AppIDSet(std::initializer_list<int64_t> ids) : AppIDSet(std::vector<int64_t>(ids)) {}
    AppIDSet(const std::set<int64_t>& ids) : AppIDSet(std::vector<int64_t>(ids.begin(), ids.end())) {}  // NOLINT
    // Any order, repeats allowed.
    explicit AppIDSet(std::vector<int64_t> ids) {
        std::sort(ids.begin(), ids.end());
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        ids.shrink_to_fit();
        if (!ids.empty()) ids_ = std::make_shared<const std::vector<int64_t>>(std::move(ids));
    }

    bool contains(int64_t id) const { return std::binary_search(begin(), end(), id); }
    size_t count(int64_t id) const { return contains(id) ? 1 : 0; }
    size_t size() const { return ids_ ? ids_->size() : 0; }
    bool empty() const { return size() == 0; }
    const_iterator begin() const { return ids().begin(); }
    const_iterator end() const { return ids().end(); }

    // The same IDs; sets that share their array compare without reading it.
    friend bool operator==(const AppIDSet& a, const AppIDSet& b) { return a.ids_ == b.ids_ || a.ids() == b.ids(); }

private:
    const std::vector<int64_t>& ids() const {
        static const std::vector<int64_t> none;
        return ids_ ? *ids_ : none;
    }
    std::shared_ptr<const std::vector<int64_t>> ids_;
};

}  // namespace kw::app
