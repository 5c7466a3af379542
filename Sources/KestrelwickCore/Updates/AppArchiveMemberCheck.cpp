/*
 * Passes tar's listing line by line to the shared checker while noting whether the program
 * appears, so finish() can judge only after the last addLine().
 */
#include "Updates/AppArchiveMemberCheck.hpp"

namespace kw {

std::vector<std::string> AppArchiveMemberCheck::listingArguments(const std::string& archive) {
    std::vector<std::string> arguments = ArchiveEntryChecker::listingArguments();
    arguments.insert(arguments.end(), {"-f", archive});
    return arguments;
}

void AppArchiveMemberCheck::addLine(std::string_view line) {
    if (line.empty()) return;
    if (!checker_.addListingLine(line)) return;
    if (const auto entry = ArchiveEntryChecker::parseListingLine(line)) {
        // "./bin/kestrelwick" is cut to "bin/kestrelwick" before the comparison.
        std::string_view name = entry->path;
        while (name.substr(0, 2) == "./") name.remove_prefix(2);
        // A folder or link under that name does not count as the program.
        if (entry->type == ArchiveEntry::Type::regularFile && name == programPath) sawProgram_ = true;
    }
}

std::optional<std::string> AppArchiveMemberCheck::finish() {
    // An unsafe member is reported ahead of a missing program.
    if (auto unsafe = checker_.finish()) return "unsafe member " + *unsafe;
    if (!sawProgram_) return std::string("the archive does not contain ") + programPath;
    return std::nullopt;
}

} // namespace kw
