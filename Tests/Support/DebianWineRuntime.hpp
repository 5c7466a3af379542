#pragma once

#include "Wine/WineRuntime.hpp"

#include <filesystem>

namespace kw::test {

// A runtime root in the product's layout around Debian's own Wine:
//   <root>/bin/wine              wrapper running /usr/lib/wine/wine64 (with WINELOADER, like Debian's,
//                                and without the menu builder, device drivers or plug and play)
//   <root>/bin/wineserver        wrapper running /usr/lib/wine/wineserver64 -p0, like Debian's
//   <root>/lib/wine/x86_64-unix  -> /usr/lib/x86_64-linux-gnu/wine/x86_64-unix (link)
//   <root>/lib/wine/i386-unix, i386-windows -> Debian's i386 modules, only where wine32 is installed
// so WineRuntime, WineProcess and the capability probe drive the real Wine.
class DebianWineRuntime {
public:
    // True when Debian's wine64 is installed. Wine tests skip without it.
    static bool available();

    // Builds the layout at `root` (created; existing entries are replaced).
    explicit DebianWineRuntime(const std::filesystem::path& root);

    // One root per test state folder, built on first use and shared by every test.
    static const DebianWineRuntime& shared();

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path binDirectory() const { return root_ / "bin"; }
    WineRuntime runtime() const;

private:
    struct Existing {};
    DebianWineRuntime(const std::filesystem::path& root, Existing) : root_(root) {}

    std::filesystem::path root_;
};

} // namespace kw::test
