// Application archives are listed by tar before they are unpacked into a slot. Whatever the
// listing, the member check must not crash, and an archive it accepts has only safe relative
// names, links that are relative, and the program among its regular files.
#include "Foundation/ArchiveEntryChecker.hpp"
#include "Updates/AppArchiveMemberCheck.hpp"

#include "FuzzSupport.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace AppArchiveMemberFuzzer {

KW_FUZZ_TARGET(AppArchiveMemberFuzzer) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    kwfuzz::note("listing", text);
    std::vector<std::string_view> lines;
    for (size_t start = 0; start <= text.size();) {
        const size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    kw::AppArchiveMemberCheck check;
    for (const auto line : lines) check.addLine(line);
    if (check.finish()) return 0;

    bool sawProgram = false;
    for (const auto line : lines) {
        if (line.empty()) continue;
        const auto entry = kw::ArchiveEntryChecker::parseListingLine(line);
        KW_FUZZ_CHECK(entry.has_value());
        KW_FUZZ_CHECK(kw::ArchiveEntryChecker::isSafeRelativePath(entry->path));
        KW_FUZZ_CHECK(entry->type != kw::ArchiveEntry::Type::other);
        if (entry->type == kw::ArchiveEntry::Type::symbolicLink)
            KW_FUZZ_CHECK(!entry->linkTarget.empty() && entry->linkTarget[0] != '/');
        std::string_view name = entry->path;
        while (name.substr(0, 2) == "./") name.remove_prefix(2);
        if (entry->type == kw::ArchiveEntry::Type::regularFile && name == kw::AppArchiveMemberCheck::programPath)
            sawProgram = true;
    }
    KW_FUZZ_CHECK(sawProgram);
    return 0;
}

} // namespace AppArchiveMemberFuzzer
