#pragma once

#include "Foundation/ArchiveEntryChecker.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

// Judges the members of an application archive from tar's listing, before anything is unpacked
// into a slot: every member must stay inside the slot (the shared archive checker: no absolute
// names, no "..", no link leading out or written through, no devices), and the archive must carry
// the program the slot is started by. Not thread-safe; one per archive.
class AppArchiveMemberCheck {
public:
    // The program inside a slot, relative to the slot.
    static constexpr char programPath[] = "bin/kestrelwick";

    // tar <listingArguments(archive)>: the listing this check reads (compression detected by tar).
    static std::vector<std::string> listingArguments(const std::string& archive);

    void addLine(std::string_view line);
    // After the last line: why the archive is refused (the first unsafe member, or the missing
    // program), none when it may be unpacked.
    std::optional<std::string> finish();

    std::size_t memberCount() const { return checker_.entryCount(); }

private:
    ArchiveEntryChecker checker_;
    bool sawProgram_ = false;
};

} // namespace kw
