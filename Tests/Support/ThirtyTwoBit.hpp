#pragma once

#include <optional>
#include <string>

namespace kw::test {

// Why this machine cannot run 32-bit Windows programs through Debian's Wine, or none where it can:
// the kernel runs 32-bit code (the product's own probe) and Debian's wine32 is installed. A test
// that needs 32-bit code starts with
//     if (auto why = test::thirtyTwoBitUnavailableReason()) GTEST_SKIP() << *why;
// so it runs wherever the machine can and says why it did not elsewhere; it is never failed for
// want of the machine, and never passes unrun.
std::optional<std::string> thirtyTwoBitUnavailableReason();

// Debian's wine32 loader and the i386 modules of libwine:i386, where the packages put them.
inline constexpr const char* debianWine32Loader = "/usr/lib/wine/wine";
inline constexpr const char* debianWineI386Modules = "/usr/lib/i386-linux-gnu/wine";

// Makes the product believe, for one scope, that this computer's kernel does (or does not) run
// 32-bit code, so that what it does on either kind of machine is tested on any; the probe's own
// answer comes back when the guard goes.
class ThirtyTwoBitCodeAnswer {
public:
    explicit ThirtyTwoBitCodeAnswer(bool runs);
    ~ThirtyTwoBitCodeAnswer();
    ThirtyTwoBitCodeAnswer(const ThirtyTwoBitCodeAnswer&) = delete;
    ThirtyTwoBitCodeAnswer& operator=(const ThirtyTwoBitCodeAnswer&) = delete;
};

} // namespace kw::test
