// A runtime of scripts for the bottle store's tests, shared by its kill and power-loss sweeps.
#pragma once

#include "Wine/WineRuntime.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kw::test {

inline void writeBottleScript(const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
    std::filesystem::permissions(file, std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::others_read);
}

// A runtime of scripts: `wine wineboot --init` makes a prefix as told by files beside the
// scripts (exit code, output, whether system.reg appears); wineserver does nothing.
struct ScriptRuntime {
    std::filesystem::path root;
    explicit ScriptRuntime(const std::filesystem::path& folder) : root(folder) {
        writeBottleScript(root / "bin/wine", R"SH(#!/bin/sh
state="$(dirname "$0")/../state"
# printf, not echo: the shell's echo would take a Windows path's "\0" for a NUL.
printf '%s\n' "wine $*" >> "$state/calls"
if [ "$1" = "wineboot" ]; then
  mkdir -p "$WINEPREFIX/drive_c"
  [ -f "$state/no-registry" ] || : > "$WINEPREFIX/system.reg"
  if [ -f "$state/hang" ]; then : > "$WINEPREFIX/half-made"; echo $$ > "$state/wineboot.pid"; exec sleep 60; fi
  [ -f "$state/block-metadata" ] && mkdir -p "$WINEPREFIX/kestrelwick.json"
  cat "$state/output" 2>/dev/null
  exit "$(cat "$state/exit" 2>/dev/null || echo 0)"
fi
exit 0
)SH");
        writeBottleScript(root / "bin/wineserver", "#!/bin/sh\nexit 0\n");
        std::filesystem::create_directories(root / "state");
    }
    WineRuntime runtime() const { return WineRuntime{WineRuntime::Kind::wine, root / "bin", root / "bin/wine"}; }
    void set(const std::string& name, const std::string& text) const { std::ofstream(root / "state" / name) << text; }
    std::string calls() const {
        std::ifstream in(root / "state/calls");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

} // namespace kw::test
