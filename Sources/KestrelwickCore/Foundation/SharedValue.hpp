#pragma once

// An immutable container whose copies share one buffer: a pointer's size in the record that holds
// it, and no buffer at all while it is empty. For a list or map that records held by the thousand
// mostly leave empty (a profile's arguments, its environment) or repeat word for word (the notes
// every automatic profile carries). Read as a const T, replaced whole; copies are a reference
// count, and comparisons are by value, an empty one equal to every other empty one.

#include <atomic>
#include <cstddef>
#include <initializer_list>
#include <utility>

namespace kw {

template <typename T>
class SharedValue {
public:
    using value_type = typename T::value_type;
    using const_iterator = typename T::const_iterator;
    using iterator = const_iterator;
    using size_type = typename T::size_type;

    SharedValue() noexcept = default;
    SharedValue(T value) : block_(value.empty() ? nullptr : new Block(std::move(value))) {}  // NOLINT: reads as a T
    SharedValue(std::initializer_list<value_type> items) : SharedValue(T(items)) {}
    SharedValue(const SharedValue& other) noexcept : block_(other.block_) {
        if (block_) block_->references.fetch_add(1, std::memory_order_relaxed);
    }
    SharedValue(SharedValue&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    // One assignment for a copy, a move, a T and a braced list: each makes the parameter first.
    SharedValue& operator=(SharedValue other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~SharedValue() { release(); }

    // A reference, pointer or iterator into the held T is handed out by a value that outlives the
    // expression only: a temporary's buffer may be freed at the end of the line (it was its last
    // copy), so a reference bound to it, `const T& read = makeValue();` or
    // `const auto& first = makeValue()[0];`, would read freed memory. The compiler refuses those; a
    // temporary is kept in a variable first. (A range-for over a temporary keeps it alive, and
    // reads it as a variable.)
    const T& get() const& noexcept { return block_ ? block_->value : none(); }
    const T& get() const&& = delete;
    operator const T&() const& noexcept { return get(); }  // NOLINT: reads as a T
    operator const T&() const&& = delete;
    const T& operator*() const& noexcept { return get(); }
    const T& operator*() const&& = delete;
    const T* operator->() const& noexcept { return &get(); }
    const T* operator->() const&& = delete;

    bool empty() const noexcept { return block_ == nullptr; }
    size_type size() const noexcept { return get().size(); }
    const_iterator begin() const& noexcept { return get().begin(); }
    const_iterator begin() const&& = delete;
    const_iterator end() const& noexcept { return get().end(); }
    const_iterator end() const&& = delete;
    decltype(auto) operator[](size_type index) const&
        requires requires(const T& held, size_type at) { held[at]; }
    {
        return get()[index];
    }
    void operator[](size_type index) const&& = delete;

    friend bool operator==(const SharedValue& a, const SharedValue& b) {
        return a.block_ == b.block_ || a.get() == b.get();
    }
    friend bool operator==(const SharedValue& a, const T& b) { return a.get() == b; }

private:
    struct Block {
        explicit Block(T held) : value(std::move(held)) {}
        std::atomic<std::size_t> references{1};
        const T value;
    };

    static const T& none() noexcept {
        static const T empty;
        return empty;
    }
    void release() noexcept {
        if (block_ && block_->references.fetch_sub(1, std::memory_order_acq_rel) == 1) delete block_;
    }

    Block* block_ = nullptr;
};

}  // namespace kw
