#pragma once

// An immutable text whose copies share one buffer. For a text that many records repeat word for
// word (the note of every automatic profile): a std::string would hold a copy in each record.

#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace kw {

class SharedText {
public:
    SharedText() = default;
    SharedText(std::string text) : text_(std::make_shared<const std::string>(std::move(text))) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}

    const std::string& str() const { return text_ ? *text_ : empty_(); }
    // Refused on a temporary, whose text may be freed at the end of the line (it was its last
    // copy): `const std::string& read = makeText();` would read freed memory.
    operator const std::string&() const& { return str(); }
    operator const std::string&() const&& = delete;
    operator std::string_view() const { return str(); }

    bool empty() const { return str().empty(); }
    std::size_t size() const { return str().size(); }
    bool starts_with(std::string_view prefix) const { return str().starts_with(prefix); }

    friend bool operator==(const SharedText& a, const SharedText& b) {
        return a.text_ == b.text_ || a.str() == b.str();
    }
    friend bool operator==(const SharedText& a, std::string_view b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

private:
    static const std::string& empty_() {
        static const std::string none;
        return none;
    }
    std::shared_ptr<const std::string> text_;
};

} // namespace kw
