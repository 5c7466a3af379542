#pragma once

#include "Support/TempDir.hpp"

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

// Whether the tests run where scripts/test-32bit hands 32-bit programs to a user-mode emulator
// (KW_THIRTY_TWO_BIT_EMULATED=1): there a Wine session's 32-bit half takes minutes to start, and
// a bound on it needs that room.
bool thirtyTwoBitEmulated();

// Makes the product believe, for one scope, that this computer's kernel does (or does not) run
// 32-bit code, and that the system's 32-bit Wine the engine needs is installed (stand-ins of its
// files in a folder of their own) or not (an empty one), so that what it does on either kind of
// machine is tested on any; the probe's own answer and the real files come back when the guard
// goes.
class ThirtyTwoBitCodeAnswer {
public:
    explicit ThirtyTwoBitCodeAnswer(bool runs, bool systemWine = true);
    ~ThirtyTwoBitCodeAnswer();
    ThirtyTwoBitCodeAnswer(const ThirtyTwoBitCodeAnswer&) = delete;
    ThirtyTwoBitCodeAnswer& operator=(const ThirtyTwoBitCodeAnswer&) = delete;

private:
    TempDir systemRoot_{"system-root"};
};

} // namespace kw::test
