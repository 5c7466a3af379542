#pragma once

#include "Compatibility/CompatProfile.hpp"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

namespace kw {

// An immutable list of profiles that owners and threads share instead of copying: a copy of the
// list is a reference count, and one profile may stand in several lists (a library shares the
// catalogue's profiles and the discovered ones its cache keeps). Reads from any thread.
class CompatProfileList {
public:
    using Entry = std::shared_ptr<const CompatProfile>;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = CompatProfile;
        using difference_type = std::ptrdiff_t;
        using pointer = const CompatProfile*;
        using reference = const CompatProfile&;

        const_iterator() = default;
        explicit const_iterator(std::vector<Entry>::const_iterator at) : at_(at) {}
        reference operator*() const { return **at_; }
        pointer operator->() const { return at_->get(); }
        reference operator[](difference_type offset) const { return *at_[offset]; }
        const_iterator& operator++() { ++at_; return *this; }
        const_iterator operator++(int) { return const_iterator(at_++); }
        const_iterator& operator--() { --at_; return *this; }
        const_iterator operator--(int) { return const_iterator(at_--); }
        const_iterator& operator+=(difference_type offset) { at_ += offset; return *this; }
        const_iterator& operator-=(difference_type offset) { at_ -= offset; return *this; }
        friend const_iterator operator+(const_iterator it, difference_type offset) { return it += offset; }
        friend const_iterator operator+(difference_type offset, const_iterator it) { return it += offset; }
        friend const_iterator operator-(const_iterator it, difference_type offset) { return it -= offset; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) { return a.at_ - b.at_; }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.at_ == b.at_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.at_ <=> b.at_; }

    private:
        std::vector<Entry>::const_iterator at_;
    };
    using iterator = const_iterator;
    using value_type = CompatProfile;
    using size_type = size_t;

    CompatProfileList() = default;
    // Takes the profiles over, each into an entry of its own.
    CompatProfileList(std::vector<CompatProfile> profiles);  // NOLINT: a list of values reads as one
    CompatProfileList(std::initializer_list<CompatProfile> profiles);
    explicit CompatProfileList(std::vector<Entry> entries);

    size_t size() const { return entries_ ? entries_->size() : 0; }
    bool empty() const { return size() == 0; }
    const CompatProfile& operator[](size_t index) const { return *(*entries_)[index]; }
    const_iterator begin() const { return const_iterator(entries().begin()); }
    const_iterator end() const { return const_iterator(entries().end()); }
    // The shared entries, for a list that takes some of them over.
    const std::vector<Entry>& entries() const;

    // The same profiles in the same order; lists that share their storage compare without reading it.
    friend bool operator==(const CompatProfileList& a, const CompatProfileList& b);

private:
    std::shared_ptr<const std::vector<Entry>> entries_;
};

} // namespace kw
